#pragma once

#include <systemd/sd-bus.h>

#include <stdexcept>
#include <string>

#include "base/Handles.h"
#include "testing/DbusMock.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeSettings.h"

// The in-process tests of the capture code steer the bench's stand-ins through their
// org.freedesktop.DBus.Mock controls.
namespace hestortest {

// One control call on the mock's object at `path`; throws when it fails.
template <typename... Args>
void MockControl(const testbench::DbusMock& mock, const std::string& path, const char* member,
                 const char* signature, Args... args) {
    base::Error error;
    const int r =
        sd_bus_call_method(mock.Bus(), mock.BusName().c_str(), path.c_str(), "org.freedesktop.DBus.Mock",
                           member, error.get(), nullptr, signature, args...);
    const std::string why = error.Message();
    if (r < 0) throw std::runtime_error(mock.BusName() + ": " + member + " failed: " + why);
}

// Every neighbour the hestor program calls, each a stand-in of the bench, the board daemon's too
// (testbench::BenchStandIn("vuzaze") with its defaults: with its reel).
struct AllNeighbours {
    testbench::FakeSettings settings;
    testbench::FakeStorage storage;
    testbench::FakeJobs jobs{testbench::FakeStorage::kDeviceId, storage.MountPoint() + "/job-1"};
    testbench::FakeVideo video;
    testbench::FakeSync sync;
    testbench::FakeTimedated timedated;
    testbench::DbusMock board{testbench::BenchStandIn("vuzaze")};
};

}  // namespace hestortest
