#include "base/Log.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/SystemPaths.h"

extern char* program_invocation_short_name;

namespace {

std::mutex gCaptureMutex;
int gCaptureDepth = 0;
std::vector<base::LogCapture::Line> gCaptured;

// A line on standard error is written whole or not at all: a pipe takes up to this many bytes in
// one write once poll says it has room, and never blocks for them.
constexpr size_t kStderrLineBytes = PIPE_BUF;

// The simulator and whole-program tests have no syslog to read; VELMORA_LOG_STDERR=1 copies each
// line to standard error as well.
bool CopyToStderr() {
    static const bool enabled = [] {
        const char* v = std::getenv("VELMORA_LOG_STDERR");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return enabled;
}

// One place lines go to. A reader that does not keep up (a journal that is stuck, a pipe that
// nobody reads) must not stop the thread that logs: a line that cannot go at once is counted, and
// the count goes out ahead of the next line that can.
class Sink {
public:
    virtual ~Sink() = default;

    // Called with the sink's lock held.
    void Write(int priority, const std::string& text) {
        if (lost_ > 0) {
            char note[96];
            std::snprintf(note, sizeof note, "%llu log lines were lost: the log did not take them",
                          static_cast<unsigned long long>(lost_));
            const Sent sent = Send(LOG_WARNING, note);
            if (sent != Sent::Yes) {
                if (sent == Sent::Lost) ++lost_;
                return;
            }
            lost_ = 0;
        }
        if (Send(priority, text) == Sent::Lost) ++lost_;
    }

    std::mutex mutex;

protected:
    enum class Sent {
        Yes,
        Lost,     // the reader did not take it at once
        Nowhere,  // there is no reader to tell later
    };
    // Never waits for the reader.
    virtual Sent Send(int priority, const std::string& text) = 0;

private:
    uint64_t lost_ = 0;
};

// Datagrams to the system log's socket, as syslog(3) sends them without openlog, but never
// waiting: the socket's queue is short (10 datagrams by default) and a journal that does not read
// it would otherwise hold every daemon's loop in the kernel.
class SyslogSink : public Sink {
public:
    ~SyslogSink() override { Disconnect(); }

protected:
    Sent Send(int priority, const std::string& text) override {
        if (!Connect()) return Sent::Nowhere;
        if ((priority & LOG_FACMASK) == 0) priority |= LOG_USER;
        char stamp[32] = "";
        const time_t now = time(nullptr);
        struct tm local {};
        if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%h %e %T ", &local);
        std::string datagram =
            "<" + std::to_string(priority) + ">" + stamp + program_invocation_short_name + ": " + text;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
                return Sent::Yes;
            // The journal went away and came back on a new socket: connect again once.
            if (errno != ECONNREFUSED && errno != ENOTCONN) return Sent::Lost;
            Disconnect();
            if (!Connect()) return Sent::Nowhere;
        }
        return Sent::Lost;
    }

private:
    // The socket's path comes through the root prefix, so a test points it at a socket of its own.
    bool Connect() {
        const std::string path = base::SystemPath("/dev/log");
        if (fd_ >= 0 && path == path_) return true;
        Disconnect();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return false;
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            Disconnect();
            return false;
        }
        path_ = path;
        return true;
    }

    void Disconnect() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        path_.clear();
    }

    int fd_ = -1;
    std::string path_;
};

// Standard error, which may be a pipe that nobody reads. The descriptor is shared with whoever
// started us, so it is not switched to non-blocking; a line is written only when poll says the
// pipe has room for it, and it is clipped to what a pipe takes in one piece.
class StderrSink : public Sink {
protected:
    Sent Send(int priority, const std::string& text) override {
        pollfd fd{STDERR_FILENO, POLLOUT, 0};
        if (poll(&fd, 1, 0) < 0) return Sent::Lost;
        // A pipe whose reader has gone would answer the write with SIGPIPE.
        if ((fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Sent::Nowhere;
        if ((fd.revents & POLLOUT) == 0) return Sent::Lost;
        char prefix[16];
        const int prefixLength = std::snprintf(prefix, sizeof prefix, "<%d>", LOG_PRI(priority));
        std::string line(prefix, static_cast<size_t>(prefixLength));
        line.append(text, 0, kStderrLineBytes - line.size() - 1);
        if (line.back() != '\n') line += '\n';
        for (;;) {
            const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
            if (n >= 0) return static_cast<size_t>(n) == line.size() ? Sent::Yes : Sent::Lost;
            if (errno != EINTR) return Sent::Lost;
        }
    }
};

// Never destroyed: threads may log while the process exits.
SyslogSink& Syslog() {
    static SyslogSink* sink = new SyslogSink;
    return *sink;
}

StderrSink& Stderr() {
    static StderrSink* sink = new StderrSink;
    return *sink;
}

void WriteTo(Sink& sink, int priority, const std::string& text) {
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.Write(priority, text);
}

std::string Format(const char* format, va_list args) {
    char stackBuffer[1024];
    va_list measure;
    va_copy(measure, args);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, measure);
    va_end(measure);
    if (needed < 0) return {};
    if (static_cast<size_t>(needed) < sizeof stackBuffer)
        return std::string(stackBuffer, static_cast<size_t>(needed));
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

}  // namespace

void Log(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);

    WriteTo(Syslog(), priority, text);
    if (CopyToStderr()) WriteTo(Stderr(), priority, text);

    std::lock_guard<std::mutex> lock(gCaptureMutex);
    if (gCaptureDepth > 0) gCaptured.push_back({LOG_PRI(priority), text});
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
