#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/TypedValue.h"

namespace benchkit {

// pellan on the test bench's private buses with what it finds on the unit: hci0's folder, an
// identity, hcitool and hciconfig as the recording stand-ins, the settings daemon's stand-in with
// auto-scan every second and BlueZ's stand-in. Ready and on the bus once made.
struct PellanUnit {
    explicit PellanUnit(const std::string& binary, const char* name = "pellan-bench") {
        testbench::MakeDirs(root / "sys/class/bluetooth/hci0");
        testbench::WriteFile(root / "etc/velmora/identity", "serial_number=161-000001\nmodel=TESK\n");
        testbench::DaemonOptions options;
        options.binary = binary;
        options.root = root.Path();
        options.environment.set["PATH"] = tools.Path() + ":/usr/bin:/bin";
        pellan = std::make_unique<testbench::DaemonRunner>(options);
        if (!pellan->WaitReady(testbench::Bound(20000)) ||
            !pellan->WaitBusName("com.velmora.common.Bluetooth1"))
            throw std::runtime_error(std::string(name) + ": pellan did not get ready:\n" + pellan->Output());
    }

    testbench::PrivateBuses buses;
    testbench::TempDir root{"pellan-bench-root"};
    testbench::TempDir tools{"pellan-bench-tools"};
    testbench::FakeProgram hcitool{root / "usr/bin/hcitool"};
    testbench::FakeProgram hciconfig{tools / "hciconfig"};
    testbench::FakeSettings settings{testbench::SettingsOverrides().Set("bluetooth", "autoScanRateSecs",
                                                                        testbench::TypedValue::UInt32(1))};
    testbench::DbusMock bluez{testbench::BluezStandIn()};
    std::unique_ptr<testbench::DaemonRunner> pellan;
};

}  // namespace benchkit
