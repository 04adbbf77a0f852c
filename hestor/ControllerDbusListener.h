#pragma once

#include <systemd/sd-event.h>

#include "korrin/DbusListener.h"

namespace ControllerDaemon {

// The connection main holds on the user bus beside the service's own; nothing is subscribed on
// it.
class ControllerDbusListener : public Korrin::DbusListener {
public:
    explicit ControllerDbusListener(sd_event* loop) : DbusListener(loop) {}
};

}  // namespace ControllerDaemon
