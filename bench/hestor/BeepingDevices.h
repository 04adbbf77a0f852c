#pragma once

#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "DeviceFakes.h"
#include "DeviceManager.h"

namespace hestorbench {

constexpr uint32_t kDuration = 50, kPeriod = 100, kBeeps = 1;

// An in-process device manager on fake GPIO lines and a fake key source, on a loop of the bench,
// that beeps on every press with the numbers above.
class BeepingDevices {
public:
    BeepingDevices() {
        if (sd_event_new(loop_.out()) < 0) throw std::runtime_error("no loop");
        gpio_.chip = false;  // the bench has no audio lines to switch, and runs no mixer
        auto settings = std::make_shared<Settingsd::SettingsDaemonDbusHandler>(loop_.get());
        ControllerDaemon::DeviceHardware hardware;
        hardware.gpio = std::make_shared<hestortest::FakeGpio>(gpio_);
        hardware.keys = std::make_unique<hestortest::FakeSource>(keys_);
        devices_ =
            std::make_unique<ControllerDaemon::DeviceManager>(loop_.get(), settings, std::move(hardware));
        sdbus_utils::TypedPropertyMap beep = {
            {"enabled", {"b", true}},
            {"duration", {"u", kDuration}},
            {"period", {"u", kPeriod}},
            {"beeps", {"u", kBeeps}},
        };
        devices_->KeyBeepSettingsChanged(beep);
    }

    sd_event* Loop() { return loop_.get(); }
    hestortest::FakeQueue& Keys() { return keys_; }
    // What the board was sent for each beep.
    static std::string BeepWrite() {
        return "buz:" + std::to_string(kDuration) + "," + std::to_string(kPeriod) + "," +
               std::to_string(kBeeps);
    }

private:
    base::Event loop_;
    hestortest::GpioState gpio_;
    hestortest::FakeQueue keys_;
    std::unique_ptr<ControllerDaemon::DeviceManager> devices_;
};

}  // namespace hestorbench
