/*
 * Sends register reads and writes to the authentication coprocessor, either over I2C or through a
 * replacement that a ScopedAuthChip installs. Current() returns the installed replacement, or else
 * a single function-local I2C unit. Each I2C transfer opens the bus node, selects the device with
 * I2C_SLAVE, runs its step up to five times and closes the node again.
 */
#include "common/AuthChip.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "base/SystemPaths.h"

namespace lc {

namespace {

// The coprocessor does not answer while it works on a request (it leaves its address
// unacknowledged), so a transfer is tried a few times before it counts as failed.
constexpr int kAttempts = 5;
constexpr useconds_t kRetryPauseUs = 500;

class I2cAuthChip : public AuthChip {
public:
    bool Write(uint8_t reg, const uint8_t* data, size_t length) override {
        // The register number and the data go out in one write of 1 + length bytes.
        std::vector<uint8_t> message{reg};
        message.insert(message.end(), data, data + length);
        return Transfer([&](int fd) {
            return ::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
        });
    }

    bool Read(uint8_t reg, uint8_t* data, size_t length, int& got) override {
        got = 0;
        return Transfer([&](int fd) {
            // Every attempt writes the register number again before reading. A read shorter than
            // length still succeeds, with got set to the count.
            if (::write(fd, &reg, 1) != 1) return false;
            const ssize_t n = ::read(fd, data, length);
            if (n < 0) return false;
            got = static_cast<int>(n);
            return true;
        });
    }

private:
    template <typename Step>
    static bool Transfer(Step&& step) {
        const int fd = ::open(base::SystemPath(kBusPath).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        bool done = false;
        // If the device cannot be selected, no attempt is made and the call returns false once the
        // node is closed.
        if (::ioctl(fd, I2C_SLAVE, static_cast<long>(kAddress)) == 0) {
            for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
                // The pause comes only between attempts: at most four pauses, 2 ms in all.
                if (attempt > 0) usleep(kRetryPauseUs);
                done = step(fd);
            }
        }
        ::close(fd);
        return done;
    }
};

I2cAuthChip& Unit() {
    static I2cAuthChip chip;
    return chip;
}

}  // namespace

AuthChip* AuthChip::current_ = nullptr;

AuthChip& AuthChip::Current() {
    return current_ != nullptr ? *current_ : Unit();
}

// previous_ holds whatever was installed before, so nested scopes restore the earlier chips in
// reverse order.
ScopedAuthChip::ScopedAuthChip(AuthChip& replacement) : previous_(AuthChip::current_) {
    AuthChip::current_ = &replacement;
}

ScopedAuthChip::~ScopedAuthChip() {
    AuthChip::current_ = previous_;
}

}  // namespace lc
