/*
 * Starts a D-Bus mock of the settings daemon from late_settings.py, with the test's settings
 * overrides and the read delay passed to it as one JSON object. SetReadDelay later changes that
 * delay by calling the mock's own method over its bus.
 */
#include "LateSettings.h"

#include <stdexcept>
#include <string>

#include "base/Handles.h"

namespace murreltest {

namespace {

testbench::DbusMockOptions LateOptions(const std::string& templateDir, int delayMs,
                                       const testbench::SettingsOverrides& overrides) {
    testbench::DbusMockOptions options;
    options.busName = testbench::FakeSettings::kBusName;
    options.templ = templateDir + "/late_settings.py";
    // The overrides are one JSON object: the delay joins its members.
    options.parametersJson = overrides.Json().insert(1, "\"readDelayMs\": " + std::to_string(delayMs) + ", ");
    return options;
}

}  // namespace

LateSettings::LateSettings(const std::string& templateDir, int delayMs,
                           const testbench::SettingsOverrides& overrides)
    : mock_(LateOptions(templateDir, delayMs, overrides)) {}

void LateSettings::SetReadDelay(int ms) {
    base::Error error;
    const int r =
        sd_bus_call_method(mock_.Bus(), testbench::FakeSettings::kBusName, testbench::FakeSettings::kRootPath,
                           "org.freedesktop.DBus.Mock", "SetReadDelay", error.get(), nullptr, "i", ms);
    // A failed call throws, with the bus error's message.
    if (r < 0) throw std::runtime_error(std::string("LateSettings: SetReadDelay failed: ") + error.Message());
}

}  // namespace murreltest
