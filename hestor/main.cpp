// hestor: the controller daemon, serving com.velmora.common.Controller1 on the user bus.
//
// READY=1 is sent only when the daemon serves: its name owned (the controller does that as it is
// built), the listener connected and the start-up done. Otherwise it logs why and ends with status
// 1 without READY=1, so that the start fails and the service manager starts it again. hestor
// installs no signal source: the service manager's SIGTERM ends it, which systemd counts as a
// clean stop.
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "Controller.h"
#include "ControllerDbusListener.h"
#include "SoundManager.h"
#include "base/FloodLog.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "korrin/Calls.h"

namespace {

int Run() {
    ControllerDaemon::SoundManager::PresetCaptureGain();
    Log(LOG_INFO, "syslog controller daemon started");

    base::Event loop;
    int r = sd_event_default(loop.out());
    Korrin::NeighbourWatch neighbours(r >= 0 ? loop.get() : nullptr);
    if (r < 0) {
        Log(LOG_INFO, "Failed to create event loop");
        loop.reset();
    }
    // The log lines that neighbours' signals can repeat, throttled on this loop.
    base::FloodLog floodLog(loop.get());
    base::FloodLog::Scope floodScope(floodLog);
    auto listener = std::make_unique<ControllerDaemon::ControllerDbusListener>(loop.get());

    Log(LOG_INFO, "The controller is enabled");
    std::unique_ptr<ControllerDaemon::Controller> controller;
    {
        Korrin::EventDeadline startUp(Korrin::kStartUpBoundUsec);
        controller = std::make_unique<ControllerDaemon::Controller>(*listener, loop.get());
        if (r >= 0 && !controller->GetBus()) {
            Log(LOG_ERR, "The controller does not serve com.velmora.common.Controller1, exiting");
            r = -ENOTCONN;
        }
        if (r >= 0) {
            r = controller->Init();
            if (r < 0) Log(LOG_INFO, "Failed to start Controller");
        }
    }

    // The listener's connection is opened only now: start-up may wait its bound for neighbours
    // that do not answer, and a connection opened before that would sit with its bus greeting
    // unread until sd-bus gave it up and dropped the connection, which ends the loop as a lost
    // bus.
    bool connected = false;
    if (loop) {
        const int c = listener->Connect();
        if (c < 0) {
            Log(LOG_INFO, "Failed to start listener");
            if (r >= 0) r = c;
        } else {
            connected = true;
        }
    }

    if (r >= 0) {
        sd_notify(0, "READY=1");
        // The loop keeps the service manager's watchdog, when the unit has one.
        if (sd_event_set_watchdog(loop.get(), true) < 0) Log(LOG_ERR, "Failed to keep the watchdog");
        r = sd_event_loop(loop.get());
        if (r < 0) Log(LOG_INFO, "Failed to start main event loop");
    }

    Log(LOG_INFO, "Exiting..\n");
    if (connected) listener->Disconnect();
    loop.reset();
    controller.reset();
    listener.reset();
    return r < 0 ? 1 : 0;
}

}  // namespace

int main() {
    try {
        return Run();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "hestor: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "hestor: unknown exception");
    }
    return 1;
}
