#include "Progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

FILE* progressFile = nullptr;

// As fopen creates a file: what the umask allows of read and write for everyone.
constexpr mode_t kFileMode = 0666;

}  // namespace

bool Progress::openFile(const std::string& path) {
    closeFile();
    // As the image output: a link at the name is not followed (its target would be emptied), the
    // open does not wait for a FIFO's reader, and only a regular file is written to.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd < 0) return false;
    struct stat info {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    progressFile = fdopen(fd, "w");
    if (progressFile == nullptr) ::close(fd);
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
