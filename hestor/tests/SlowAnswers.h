#pragma once

#include <systemd/sd-bus.h>

#include <stdexcept>
#include <string>

#include "base/Handles.h"
#include "testing/DbusMock.h"

namespace hestortest {

// From now on the mock's neighbour answers every call `ms` milliseconds late, each on its own
// (0: at once again): slow_answers.py beside this file, added to the mock whose main object is at
// `mainPath`. `folder` is the source folder of the tests (VELMORA_SOURCE_DIR "/hestor/tests").
inline void SlowAnswers(const testbench::DbusMock& mock, const std::string& mainPath, int ms,
                        const std::string& folder) {
    const std::string templ = folder + "/slow_answers.py";
    base::Error error;
    const int r =
        sd_bus_call_method(mock.Bus(), mock.BusName().c_str(), mainPath.c_str(), "org.freedesktop.DBus.Mock",
                           "AddTemplate", error.get(), nullptr, "sa{sv}", templ.c_str(), 1, "ms", "i", ms);
    if (r < 0) throw std::runtime_error(mock.BusName() + ": slow answers not added: " + error.Message());
}

}  // namespace hestortest
