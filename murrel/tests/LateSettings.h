#pragma once

#include <string>

#include "testing/DbusMock.h"
#include "testing/FakeSettings.h"

namespace murreltest {

// The bench's settings daemon, answering each read of a setting only after a delay
// (late_settings.py beside this file): a daemon that answers every call, each late. Changes go
// through ChangeSettings as with testbench::FakeSettings.
class LateSettings {
public:
    // `templateDir` is the folder of late_settings.py.
    LateSettings(const std::string& templateDir, int delayMs,
                 const testbench::SettingsOverrides& overrides = {});

    // From now on each read answers after `ms` (0 at once).
    void SetReadDelay(int ms);

    testbench::DbusMock& Mock() { return mock_; }

private:
    testbench::DbusMock mock_;
};

}  // namespace murreltest
