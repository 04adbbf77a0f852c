#include "BluezFake.h"

#include <gtest/gtest.h>

#include <thread>

#include "korrin/Calls.h"

namespace pellan_test {

// A BlueZ of its own: none that a test before left hung is remembered as not answering.
BluezFake::BluezFake(const std::string& parameters) : testbench::FakeBluez(parameters) {
    Korrin::ForgetSilentServices();
}

SleepRecorder::SleepRecorder(int realDivisor) {
    previous_ = Pellan::SetSleeper([this, realDivisor](std::chrono::milliseconds duration) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(duration);
        }
        if (realDivisor > 0) std::this_thread::sleep_for(duration / realDivisor);
    });
}

SleepRecorder::~SleepRecorder() {
    Pellan::SetSleeper(std::move(previous_));
}

std::vector<std::chrono::milliseconds> SleepRecorder::Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

void SleepRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.clear();
}

}  // namespace pellan_test
