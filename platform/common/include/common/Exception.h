#pragma once

#include <exception>
#include <string>

namespace lc {

// How the board library reports a failure of a call that has no result to carry it.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace lc
