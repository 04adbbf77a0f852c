#pragma once

#include <exception>
#include <string>

// The error of the firmware paths. Its text names where it was raised, so a technician's report
// of a failed conversion points at the check that refused the file.
class AppException : public std::exception {
public:
    AppException(const std::string& message, int line, const std::string& source);

    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};
