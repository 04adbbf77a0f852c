#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// Whether the camera at an address ("host:port") answers HTTP. A request that ran out its bound
// marks the address as not answering: its requests then fail at once without going out, so a
// camera that accepts and says nothing costs one bound, not one per request. After a pause (1 s,
// then doubled up to 30 s) the next request goes out as a probe; the first real answer lets
// requests through again. One log line per change. Any thread.
class CameraAnswers {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kFirstPause{1};
    static constexpr std::chrono::seconds kLongestPause{30};
    // Addresses remembered at most; past them a silent one is not remembered (it costs its bound).
    static constexpr size_t kMaxAddresses = 16;

    explicit CameraAnswers(Clock now = [] { return std::chrono::steady_clock::now(); });

    // The memory of the process's camera requests.
    static CameraAnswers& Shared();

    // True when a request to `address` may go out now: it answers, or its probe is due (this
    // request is the probe; the others fail at once until it has ended).
    bool MayAsk(const std::string& address);
    // How a request that went out ended: `answered` false when it ran out its bound.
    void Note(const std::string& address, bool answered);
    bool Answering(const std::string& address) const;

private:
    struct Silence {
        std::chrono::steady_clock::duration pause;
        std::chrono::steady_clock::time_point nextProbe;
        bool probing = false;
    };

    Clock now_;
    mutable std::mutex mutex_;
    std::map<std::string, Silence> silent_;
};
