/*
 * Plays the far end of the satellite-controller link for a test. A background thread drains the
 * pty, cuts the bytes into requests, records each one under the mutex, and writes back whatever
 * the Answer function returns for it. The constructor starts that thread at once, and the
 * destructor stops it and joins it, so a responder must outlive the program run it serves.
 * Requests() copies the record under the same mutex, so a test can read it while the thread is
 * still running.
 */
#include "PicResponder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "testing/TempDir.h"

namespace jaspettest {

namespace arm = testbench::arm;

namespace {

// Takes the whole requests at the front of `pending`, leaving a partial one.
std::vector<PicRequest> TakeRequests(arm::Bytes& pending) {
    // There are two frame shapes: "gps" followed by command and length (a 5-byte header, reported
    // as device 5), or three bytes followed by device, command and length (a 6-byte header). For
    // example, a 6-byte header with length 2 needs 8 bytes; with only 7 buffered, the frame stays
    // in pending until the next drain.
    std::vector<PicRequest> requests;
    size_t at = 0;
    while (true) {
        const size_t left = pending.size() - at;
        if (left < 5) break;
        const bool gps = pending[at] == 'g' && pending[at + 1] == 'p' && pending[at + 2] == 's';
        const size_t header = gps ? 5 : 6;
        if (left < header) break;
        const size_t length = pending[at + header - 1];
        if (left < header + length) break;
        PicRequest request;
        request.device = gps ? 5 : pending[at + 3];
        request.command = pending[at + header - 2];
        request.payload.assign(pending.begin() + static_cast<long>(at + header),
                               pending.begin() + static_cast<long>(at + header + length));
        requests.push_back(request);
        at += header + length;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
    return requests;
}

std::string CommsPath(const std::string& root) {
    testbench::MakeDirs(root + "/dev");
    return root + "/dev/arm-comms";
}

}  // namespace

PicResponder::PicResponder(const std::string& root, Answer answer)
    : pty_(CommsPath(root)), answer_(std::move(answer)) {
    thread_ = std::thread([this] { Serve(); });
}

PicResponder::~PicResponder() {
    stop_ = true;
    thread_.join();
}

void PicResponder::Serve() {
    arm::Bytes pending;
    while (!stop_) {
        const arm::Bytes got = pty_.Drain();
        pending.insert(pending.end(), got.begin(), got.end());
        for (const PicRequest& request : TakeRequests(pending)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            for (const arm::Bytes& message : answer_(request)) pty_.Write(message);
        }
        // The loop polls every millisecond and checks stop_ once per pass, so the destructor's
        // join waits at most one pass plus any answer being written.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PicResponder::Send(const arm::Bytes& bytes) {
    pty_.Write(bytes);
    // The pty hands bytes on in the background: wait until a reader of the link would see them.
    const int fd = open(pty_.Path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    pollfd readable{fd, POLLIN, 0};
    // Waits up to 5 s for the bytes to become readable; if the open fails, Send returns right
    // after the write.
    if (fd >= 0) poll(&readable, 1, 5000);
    if (fd >= 0) close(fd);
}

std::vector<PicRequest> PicResponder::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

arm::Bytes PicResponder::Response(const arm::Bytes& data) {
    return arm::PicResponseMessage({arm::DataRecord{static_cast<int32_t>(data.size()), data}});
}

std::vector<arm::Bytes> PicResponder::Acknowledge(const PicRequest&) {
    return {Response({0})};
}

PicResponder::Answer PicResponder::GpsBoard(uint8_t mode, uint32_t version) {
    return [mode, version](const PicRequest& request) -> std::vector<arm::Bytes> {
        if (request.command == 6) return {Response({mode})};
        if (request.command == 7) {
            // The version goes out high byte first, so 0x01020304 gives the bytes 1, 2, 3, 4.
            return {Response({static_cast<uint8_t>(version >> 24), static_cast<uint8_t>(version >> 16),
                              static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version)})};
        }
        return Acknowledge(request);
    };
}

}  // namespace jaspettest
