#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "base/Log.h"
#include "clients/ControllerContract.h"
#include "korrin/Members.h"

namespace ControllerDaemon {

// Sends one of the "is" signals (a number and its text) from the controller's object. Nothing
// waits for a signal, so a failure is only logged.
inline void EmitCodedSignal(sd_bus* bus, const Korrin::Signal<int32_t, std::string>& signal, int32_t number,
                            const std::string& text) {
    const int r =
        signal.Emit(bus, Controllerd::contract::kPath, Controllerd::contract::kInterface, number, text);
    if (r < 0) Log(LOG_INFO, "Failed to emit signal, error code: %d\n", r);
}

}  // namespace ControllerDaemon
