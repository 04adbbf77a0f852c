#pragma once

#include <string>

#include "testing/ArmFrames.h"
#include "testing/Wait.h"

namespace testbench {

// A device node of the board driver played by a FIFO that the bench holds open for reading and
// writing, so that a daemon's reader never sees a hang-up until the test asks for one, and a
// daemon's writer never blocks on a missing reader.
class DeviceFifo {
public:
    // Creates the FIFO (replacing what is at `path`) and opens it.
    explicit DeviceFifo(const std::string& path);
    ~DeviceFifo();
    DeviceFifo(const DeviceFifo&) = delete;
    DeviceFifo& operator=(const DeviceFifo&) = delete;

    const std::string& Path() const { return path_; }
    bool IsOpen() const { return fd_ >= 0; }

    // Writes all of `bytes` as one write where the FIFO takes it (up to 4096 bytes go in one
    // piece; the unit reads at most 1024 per readiness, so keep a message that must arrive whole
    // below that). Throws when the FIFO is closed or stays full for `bound`.
    void Write(const arm::Bytes& bytes, Bound bound = Bound(5000));
    // For a device the unit writes to (/dev/arm-test): everything written and not yet taken.
    arm::Bytes Drain();
    // Closes the bench's end: a reader sees a hang-up once it has read what is left.
    void HangUp();
    // Opens the bench's end again after HangUp.
    void Reopen();

private:
    std::string path_;
    int fd_ = -1;
};

// A serial line of the board played by a pseudo-terminal pair in raw mode: the program opens the
// slave through `path` (a link to it), the bench holds the master and the slave open, so the line
// never hangs up while the bench lives.
class DevicePty {
public:
    // Creates the pair and the link at `path` (replacing what is there).
    explicit DevicePty(const std::string& path);
    ~DevicePty();
    DevicePty(const DevicePty&) = delete;
    DevicePty& operator=(const DevicePty&) = delete;

    const std::string& Path() const { return path_; }

    // Sends `bytes` down the line, as the board would; throws when they do not go out in `bound`.
    void Write(const arm::Bytes& bytes, Bound bound = Bound(5000));
    // What the program sent up the line and the bench has not taken yet.
    arm::Bytes Drain();

private:
    std::string path_;
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace testbench
