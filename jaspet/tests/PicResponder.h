#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/ArmFrames.h"
#include "testing/DeviceFifo.h"

namespace jaspettest {

// One request a program wrote to /dev/arm-comms, read from the wire format alone.
struct PicRequest {
    int device = 0;  // 5 for the GPS board's "gps" requests
    int command = 0;
    testbench::arm::Bytes payload;

    bool operator==(const PicRequest& o) const {
        return device == o.device && command == o.command && payload == o.payload;
    }
};

inline void PrintTo(const PicRequest& r, std::ostream* os) {
    *os << "device " << r.device << " command " << r.command << " [" << r.payload.size() << " bytes]";
}

// A satellite-controller link for a test: /dev/arm-comms under `root` is a raw pty whose far end
// a thread of the test serves. Every request the program writes is kept, and `answer` gives what
// goes back for it, message by message (each written on its own; none: silence).
class PicResponder {
public:
    using Answer = std::function<std::vector<testbench::arm::Bytes>(const PicRequest&)>;

    PicResponder(const std::string& root, Answer answer = Acknowledge);
    ~PicResponder();
    PicResponder(const PicResponder&) = delete;
    PicResponder& operator=(const PicResponder&) = delete;

    std::vector<PicRequest> Requests() const;
    // Bytes for the program to find on the link before it starts; back once they can be read.
    void Send(const testbench::arm::Bytes& bytes);

    // An ARM_COMM_PIC_RESPONSE message with one record holding `data`.
    static testbench::arm::Bytes Response(const testbench::arm::Bytes& data);
    // Every request answered with the result byte 0.
    static std::vector<testbench::arm::Bytes> Acknowledge(const PicRequest&);
    // Like Acknowledge, and the GPS board's mode and version queries answered with these.
    static Answer GpsBoard(uint8_t mode, uint32_t version);

private:
    void Serve();

    testbench::DevicePty pty_;
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<PicRequest> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace jaspettest
