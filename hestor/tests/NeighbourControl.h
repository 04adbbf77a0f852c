#pragma once

#include <systemd/sd-bus.h>

#include <stdexcept>
#include <string>

#include "testing/DbusMock.h"

// The in-process tests of the capture code steer the bench's stand-ins through their
// org.freedesktop.DBus.Mock controls.
namespace hestortest {

// One control call on the mock's object at `path`; throws when it fails.
template <typename... Args>
void MockControl(const testbench::DbusMock& mock, const std::string& path, const char* member,
                 const char* signature, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(mock.Bus(), mock.BusName().c_str(), path.c_str(), "org.freedesktop.DBus.Mock",
                           member, &error, nullptr, signature, args...);
    const std::string why = error.message ? error.message : "";
    sd_bus_error_free(&error);
    if (r < 0) throw std::runtime_error(mock.BusName() + ": " + member + " failed: " + why);
}

// The board daemon's stand-in (testing/dbusmock/vuzaze.py) with its reel.
inline testbench::DbusMockOptions VuzazeStandIn() {
    testbench::DbusMockOptions options;
    options.busName = "com.velmora.common.Vuzaze1";
    options.templ = testbench::BenchTemplate("vuzaze");
    options.parametersJson = "{}";
    return options;
}

}  // namespace hestortest
