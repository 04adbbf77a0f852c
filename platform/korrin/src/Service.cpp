/*
 * Brings up a bus service in a fixed order of steps and remembers which step failed. Start opens
 * the user bus or borrows a given one. Steps then checks the socket, attaches to the event loop if
 * one is given, adds an object manager if a path is set, and requests the name. On any failure
 * Stop undoes everything, and failed_ keeps the step that failed.
 */
#include "korrin/Service.h"

#include <cerrno>
#include <utility>

#include "korrin/DbusConnector.h"

namespace Korrin {

Service::Service(Options options) : options_(std::move(options)) {}

int Service::Start() {
    // Holding a bus means Start already succeeded, so a second Start is refused rather than
    // restarting the service.
    if (GetBus()) return -EALREADY;
    failed_ = Step::Open;
    const int r = OpenUserBus(owned_);
    return r < 0 ? r : Steps();
}

int Service::Start(sd_bus* opened) {
    if (GetBus()) return -EALREADY;
    // failed_ is set before the attempt, so an early return reports the open step.
    failed_ = Step::Open;
    if (!opened) return -EINVAL;
    borrowed_.reset(sd_bus_ref(opened));
    return Steps();
}

int Service::Steps() {
    sd_bus* bus = GetBus();
    int r = sd_bus_get_fd(bus);
    if (r < 0) {
        failed_ = Step::Socket;
    } else if (options_.loop && (r = AttachToLoop(bus, options_.loop, lost_)) < 0) {
        failed_ = Step::Attach;
    } else if (!options_.objectManagerPath.empty() &&
               (r = sd_bus_add_object_manager(bus, objectManager_.out(),
                                              options_.objectManagerPath.c_str())) < 0) {
        failed_ = Step::ObjectManager;
    } else if ((r = sd_bus_request_name(bus, options_.name.c_str(), options_.nameFlags)) < 0) {
        failed_ = Step::Name;
    } else {
        failed_ = Step::None;
        return 0;
    }
    // The failing step is saved and restored around Stop.
    const Step failed = failed_;
    Stop();
    failed_ = failed;
    return r;
}

void Service::Stop() {
    // The object manager and lost_ are released before the bus is detached and dropped.
    objectManager_.reset();
    lost_.reset();
    if (sd_bus* bus = GetBus()) sd_bus_detach_event(bus);
    owned_.reset();
    borrowed_.reset();
}

}  // namespace Korrin
