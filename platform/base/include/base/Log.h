#pragma once

#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

// Every program logs through this one function. The format is always a literal: outside text
// only ever travels as an argument.
//
// A line goes to the system log's socket (/dev/log under the root prefix) as a datagram, and with
// VELMORA_LOG_STDERR=1 to standard error as well, and never waits for either: a journal that does
// not read, or a pipe that nobody empties, must not stop the thread that logs. A line that cannot
// go at once is lost and counted; the count goes out ahead of the next line that can.
void Log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace base {

// While one of these lives, every logged line is also kept in memory, so a test can assert the
// lines that tell its branches apart. Lines still go to the system log.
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
