#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "testing/ArmFrames.h"
#include "testing/TempDir.h"

namespace murreltest {

using Bytes = testbench::arm::Bytes;

// A VELMORA_ROOT tree of board attributes for one test: plain files, so what a write leaves is
// what the test reads back.
class BoardTree {
public:
    BoardTree();
    ~BoardTree();
    BoardTree(const BoardTree&) = delete;
    BoardTree& operator=(const BoardTree&) = delete;

    // Sets an attribute of /sys/arm0 (name without the folder).
    void Set(const std::string& name, const std::string& text);
    std::string Get(const std::string& name) const;
    bool Has(const std::string& name) const;
    std::string Path(const std::string& unitPath) const { return root_.Path() + unitPath; }

private:
    testbench::TempDir root_;
};

// /dev/arm-comms played in memory: each request written makes the answer scripted for its
// command the next thing the answer descriptor delivers.
class FakeArmComms final : public Vuzazed::DeviceIo {
public:
    struct Answer {
        int wait = 1;       // what WaitReadable gives: > 0 readable, 0 timed out, < 0 failed
        bool fail = false;  // the read fails
        Bytes bytes;
    };

    std::map<uint8_t, Answer> answers;  // by command
    bool failAnswerOpen = false;
    bool failRequestOpen = false;
    bool failWrite = false;
    std::vector<Bytes> requests;

    // Makes `answer` what the answer descriptor gives now, without a request.
    void Deliver(Answer answer) { pending_ = std::move(answer); }
    size_t OpenDescriptors() const { return open_.size(); }

    int Open(const std::string& unitPath, int flags) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    ssize_t Write(int fd, const void* data, size_t size) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, long argument) override;
    int WaitReadable(int fd, int timeoutMs) override;

private:
    static constexpr int kAnswerFd = 40;
    int nextRequestFd_ = 50;
    std::vector<int> open_;
    Answer pending_{0, false, {}};
};

}  // namespace murreltest
