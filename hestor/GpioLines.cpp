/*
 * Backs the Gpio, GpioChip and GpioLine interfaces with libgpiod. SystemGpio hands out a factory
 * that opens chips by name, and each chip hands out lines by offset. A line must be requested as
 * an output before it will set or read a level.
 */
#include "GpioLines.h"

#include <gpiod.h>

namespace ControllerDaemon {
namespace {

class LibgpiodLine : public GpioLine {
public:
    explicit LibgpiodLine(gpiod_line* line) : line_(line) {}
    ~LibgpiodLine() override { Release(); }

    int RequestOutput(const std::string& consumer, int initialValue) override {
        if (!line_) return -1;
        const int r = gpiod_line_request_output(line_, consumer.c_str(), initialValue);
        // requested_ is set only on success, so SetValue and GetValue keep refusing with -1 after
        // a failed request.
        if (r == 0) requested_ = true;
        return r;
    }
    int SetValue(int value) override { return requested_ ? gpiod_line_set_value(line_, value) : -1; }
    int GetValue() override { return requested_ ? gpiod_line_get_value(line_) : -1; }
    // The destructor also calls this. Clearing line_ makes a later RequestOutput return -1, so a
    // released line refuses every operation.
    void Release() override {
        if (requested_) gpiod_line_release(line_);
        requested_ = false;
        line_ = nullptr;
    }

private:
    gpiod_line* line_;  // owned by the chip
    bool requested_ = false;
};

class LibgpiodChip : public GpioChip {
public:
    explicit LibgpiodChip(gpiod_chip* chip) : chip_(chip) {}
    ~LibgpiodChip() override { gpiod_chip_close(chip_); }
    LibgpiodChip(const LibgpiodChip&) = delete;
    LibgpiodChip& operator=(const LibgpiodChip&) = delete;

    std::unique_ptr<GpioLine> GetLine(unsigned offset) override {
        gpiod_line* line = gpiod_chip_get_line(chip_, offset);
        if (!line) return nullptr;
        return std::make_unique<LibgpiodLine>(line);
    }

private:
    gpiod_chip* chip_;
};

class Libgpiod : public Gpio {
public:
    std::unique_ptr<GpioChip> OpenChip(const std::string& name) override {
        gpiod_chip* chip = gpiod_chip_open_by_name(name.c_str());
        if (!chip) return nullptr;
        return std::make_unique<LibgpiodChip>(chip);
    }
};

}  // namespace

std::shared_ptr<Gpio> SystemGpio() {
    return std::make_shared<Libgpiod>();
}

}  // namespace ControllerDaemon
