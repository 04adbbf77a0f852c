/*
 * Opens a user-bus connection of its own at construction; a failure is only logged and the object
 * is still built.
 */
#include "DbusInterface.h"

#include "base/Log.h"
#include "korrin/OpenBus.h"

namespace ControllerDaemon {

DbusInterface::DbusInterface(void* owner) : owner_(owner) {
    if (Korrin::OpenUserBus(bus_) < 0) Log(LOG_ERR, "failed to open user bus");
}

DbusInterface::~DbusInterface() = default;

}  // namespace ControllerDaemon
