#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Sleep.h"
#include "testing/FakeBluez.h"

namespace pellan_test {

constexpr const char* kAdapterPath = testbench::FakeBluez::kAdapterPath;

// The bench's BlueZ for a test of pellan, whose calls then remember no BlueZ that a test before
// left hung as not answering.
class BluezFake : public testbench::FakeBluez {
public:
    explicit BluezFake(const std::string& parameters = "{}");
};

// Puts a recorder in place of the daemon's sleep for the test's lifetime. With a divisor, each
// sleep also lasts that fraction of its time, so answers on other threads (a camera's
// notifications) can arrive as they would during the real pause.
class SleepRecorder {
public:
    explicit SleepRecorder(int realDivisor = 0);
    ~SleepRecorder();
    std::vector<std::chrono::milliseconds> Sleeps() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
    Pellan::Sleeper previous_;
};

}  // namespace pellan_test
