#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <string>

#include "base/Handles.h"

namespace Korrin {

// The start every service makes, in this order: a user-bus connection (its own, or one opened
// elsewhere), attached to the loop (losing the bus then ends the loop, see AttachToLoop), an
// object manager when a path is given, and the bus name. Objects are registered by the owner once
// Start succeeded; nothing is dispatched before the loop runs, so no call can find them missing.
//
// Start reports the step that failed (FailedStep), so each program answers it with its own exit
// status and texts; a failure leaves nothing attached, registered or open.
class Service {
public:
    enum class Step { None, Open, Socket, Attach, ObjectManager, Name };

    struct Options {
        std::string name;
        sd_event* loop = nullptr;       // null: the connection is attached to nothing
        uint64_t nameFlags = 0;         // SD_BUS_NAME_ALLOW_REPLACEMENT, SD_BUS_NAME_REPLACE_EXISTING
        std::string objectManagerPath;  // empty: no object manager
    };

    explicit Service(Options options);
    ~Service() { Stop(); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Opens a user-bus connection of its own and goes through the steps. 0 or the failed step's
    // negative errno; -EALREADY when started.
    int Start();
    // The same on a connection someone else opened and closes (a reference is held).
    int Start(sd_bus* opened);
    // Takes the connection off the loop and drops it (closing it when it is the service's own).
    // Safe when not started.
    void Stop();

    Step FailedStep() const { return failed_; }
    sd_bus* GetBus() const { return owned_ ? owned_.get() : borrowed_.get(); }
    const std::string& Name() const { return options_.name; }

private:
    int Steps();

    Options options_;
    base::Bus owned_;
    base::BusRef borrowed_;
    base::Slot lost_;
    base::Slot objectManager_;
    Step failed_ = Step::None;
};

}  // namespace Korrin
