#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lc {

// The register interface of the accessory-authentication coprocessor. Everything the lc calls do
// with it goes through AuthChip::Current(): the unit's I2C bus by default, a fake in tests.
class AuthChip {
public:
    virtual ~AuthChip() = default;

    // Writes `length` bytes to register `reg`; false when the chip did not take them.
    virtual bool Write(uint8_t reg, const uint8_t* data, size_t length) = 0;
    // Reads at most `length` bytes of register `reg`; `got` is how many came. False on failure.
    virtual bool Read(uint8_t reg, uint8_t* data, size_t length, int& got) = 0;

    static AuthChip& Current();

    // The coprocessor on the unit: i2c-dev bus and 7-bit address.
    static constexpr const char* kBusPath = "/dev/i2c-1";
    static constexpr unsigned kAddress = 0x10;

private:
    friend class ScopedAuthChip;
    static AuthChip* current_;
};

// Puts a fake in place of the coprocessor for its lifetime.
class ScopedAuthChip {
public:
    explicit ScopedAuthChip(AuthChip& replacement);
    ~ScopedAuthChip();
    ScopedAuthChip(const ScopedAuthChip&) = delete;
    ScopedAuthChip& operator=(const ScopedAuthChip&) = delete;

private:
    AuthChip* previous_;
};

}  // namespace lc
