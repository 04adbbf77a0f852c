#include "Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

FILE* progressFile = nullptr;

}  // namespace

bool Progress::openFile(const std::string& path) {
    closeFile();
    progressFile = std::fopen(path.c_str(), "w");
    return progressFile != nullptr;
}

bool Progress::hasFile() {
    return progressFile != nullptr;
}

void Progress::closeFile() {
    if (progressFile == nullptr) return;
    std::fclose(progressFile);
    progressFile = nullptr;
}

void Progress::report(int percent) {
    const int clamped = std::clamp(percent, 0, 100);
    if (progressFile == nullptr) {
        std::printf("Progress: %i\n", clamped);
        return;
    }
    std::fprintf(progressFile, "%i\n", clamped);
    std::fflush(progressFile);
    fsync(fileno(progressFile));
}

ProgressScale::ProgressScale(int first, uint64_t steps) : first_(std::clamp(first, 0, 100)), steps_(steps) {}

int ProgressScale::after(uint64_t done) const {
    if (done >= steps_) return 100;
    // Keep span * done inside 64 bits; halving both sides barely moves the ratio at that size.
    uint64_t steps = steps_;
    while (done > UINT64_MAX / 100) {
        done >>= 1;
        steps >>= 1;
    }
    const uint64_t span = static_cast<uint64_t>(100 - first_);
    return first_ + static_cast<int>(span * done / steps);
}
