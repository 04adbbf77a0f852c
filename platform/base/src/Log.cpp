#include "base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex gCaptureMutex;
int gCaptureDepth = 0;
std::vector<base::LogCapture::Line> gCaptured;

// The simulator and whole-program tests have no syslog to read; VELMORA_LOG_STDERR=1 copies each
// line to standard error as well.
bool CopyToStderr() {
    static const bool enabled = [] {
        const char* v = std::getenv("VELMORA_LOG_STDERR");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return enabled;
}

}  // namespace

void Log(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    vsyslog(priority, format, args);
    va_end(args);

    bool capture;
    {
        std::lock_guard<std::mutex> lock(gCaptureMutex);
        capture = gCaptureDepth > 0;
    }
    if (capture || CopyToStderr()) {
        char stackBuffer[1024];
        va_list measure;
        va_copy(measure, copy);
        int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, measure);
        va_end(measure);
        std::string text;
        if (needed >= 0 && static_cast<size_t>(needed) < sizeof stackBuffer) {
            text.assign(stackBuffer, static_cast<size_t>(needed));
        } else if (needed >= 0) {
            text.resize(static_cast<size_t>(needed) + 1);
            std::vsnprintf(text.data(), text.size(), format, copy);
            text.resize(static_cast<size_t>(needed));
        }
        if (CopyToStderr()) {
            std::fprintf(stderr, "<%d>%s%s", LOG_PRI(priority), text.c_str(),
                         (!text.empty() && text.back() == '\n') ? "" : "\n");
        }
        if (capture) {
            std::lock_guard<std::mutex> lock(gCaptureMutex);
            gCaptured.push_back({LOG_PRI(priority), std::move(text)});
        }
    }
    va_end(copy);
}

namespace base {

LogCapture::LogCapture() {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    if (gCaptureDepth++ == 0) gCaptured.clear();
}

LogCapture::~LogCapture() {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    if (--gCaptureDepth == 0) gCaptured.clear();
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    return gCaptured;
}

bool LogCapture::Contains(const std::string& fragment) const {
    return Count(fragment) > 0;
}

size_t LogCapture::Count(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    size_t n = 0;
    for (const auto& line : gCaptured)
        if (line.text.find(fragment) != std::string::npos) ++n;
    return n;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    gCaptured.clear();
}

}  // namespace base
