// The reference for murrel's start-up: the least a notify-type D-Bus service does. Takes a bus
// name on the user bus, attaches the bus to the default sd-event loop, reports READY=1 and runs
// until SIGTERM or SIGINT.
#include <signal.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>

#include "korrin/OpenBus.h"

namespace {

int OnSignal(sd_event_source* source, const struct signalfd_siginfo*, void*) {
    return sd_event_exit(sd_event_source_get_event(source), 0);
}

}  // namespace

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) < 0) return 22;

    base::Event loop;
    base::Bus bus;
    int r = sd_event_default(loop.out());
    if (r >= 0) r = sd_event_add_signal(loop.get(), nullptr, SIGTERM, OnSignal, nullptr);
    if (r >= 0) r = sd_event_add_signal(loop.get(), nullptr, SIGINT, OnSignal, nullptr);
    if (r >= 0) r = Korrin::OpenUserBus(bus);
    if (r >= 0) r = sd_bus_request_name(bus.get(), "com.velmora.bench.Minimal1", 0);
    if (r >= 0) r = sd_bus_attach_event(bus.get(), loop.get(), SD_EVENT_PRIORITY_NORMAL);
    if (r >= 0) r = sd_notify(0, "READY=1");
    if (r >= 0) r = sd_event_loop(loop.get());
    return r < 0 ? 5 : 0;
}
