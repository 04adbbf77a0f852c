#include "CamCoolTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "testing/PrivateBus.h"

namespace camcooltest {

namespace {

// One pair of private buses for the whole test program: no test here touches the machine's own.
class PrivateBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { buses_ = std::make_unique<testbench::PrivateBuses>(); }
    void TearDown() override { buses_.reset(); }

private:
    std::unique_ptr<testbench::PrivateBuses> buses_;
};

[[maybe_unused]] ::testing::Environment* const kBuses =
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

}  // namespace

int RecordingDevices::Open(const std::string& unitPath, int flags) {
    const int accessMode = flags & O_ACCMODE;
    opens.push_back(unitPath + (accessMode == O_RDWR ? " rw" : accessMode == O_WRONLY ? " w" : " r"));
    if (failOpens.count(opensSeen_++) != 0) {
        errno = ENOENT;
        return -1;
    }
    descriptors_.emplace_back(nextFd_, unitPath);
    ++openNow;
    return nextFd_++;
}

ssize_t RecordingDevices::Read(int, void*, size_t) {
    errno = EIO;
    return -1;
}

namespace {

uint32_t LittleEndian(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

ssize_t RecordingDevices::Write(int, const void* data, size_t size) {
    if (failWrites.count(writesSeen_++) != 0) {
        errno = EIO;
        return -1;
    }
    static const uint8_t kHead[] = {0xFE, 0xED, 0xBE, 0xEF, 1, 0, 0, 0};
    static const uint8_t kTail[] = {0xDE, 0xAD, 0xC0, 0xDE};
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size != 20 || std::memcmp(bytes, kHead, sizeof kHead) != 0 ||
        std::memcmp(bytes + 16, kTail, 4) != 0) {
        malformedPacket = true;
    } else {
        packets.push_back({LittleEndian(bytes + 8), LittleEndian(bytes + 12)});
    }
    return static_cast<ssize_t>(size);
}

int RecordingDevices::Close(int fd) {
    auto it =
        std::find_if(descriptors_.begin(), descriptors_.end(), [fd](const auto& d) { return d.first == fd; });
    if (it == descriptors_.end()) {
        errno = EBADF;
        return -1;
    }
    descriptors_.erase(it);
    --openNow;
    return 0;
}

int RecordingDevices::Ioctl(int fd, unsigned long request, long argument) {
    auto it =
        std::find_if(descriptors_.begin(), descriptors_.end(), [fd](const auto& d) { return d.first == fd; });
    if (it == descriptors_.end()) {
        errno = EBADF;
        return -1;
    }
    ioctls.push_back({it->second, request, argument});
    return 0;
}

int RecordingDevices::WaitReadable(int, int) {
    errno = EBADF;
    return -1;
}

void RecordingDevices::Clear() {
    packets.clear();
    ioctls.clear();
    opens.clear();
    malformedPacket = false;
}

void PrintTo(const RecordingDevices::Packet& p, std::ostream* out) {
    *out << std::hex << "release 0x" << p.release << " press 0x" << p.press << std::dec;
}

void PrintTo(const RecordingDevices::IoctlCall& c, std::ostream* out) {
    *out << c.device << std::hex << " 0x" << c.request << std::dec << "(" << c.argument << ")";
}

}  // namespace camcooltest
