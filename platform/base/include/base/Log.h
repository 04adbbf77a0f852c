#pragma once

#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

// Every program logs through this one function. The format is always a literal: outside text
// only ever travels as an argument.
void Log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace base {

// While one of these lives, every logged line is also kept in memory, so a test can assert the
// lines that tell its branches apart. Lines still go to syslog.
class LogCapture {
public:
    struct Line {
        int priority;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const;
    // True when some captured line contains `fragment`.
    bool Contains(const std::string& fragment) const;
    // How many captured lines contain `fragment`.
    size_t Count(const std::string& fragment) const;
    void Clear();
};

}  // namespace base
