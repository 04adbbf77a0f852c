// fiorin: joins the unit to a remote camera and switches the video between the local and the
// remote camera, serving com.velmora.common.RemoteCamMonitor1 on the user bus.
//
// Start-up: libcurl's global set-up before any thread, the loop, the service object, the
// application object (whose camera list starts the connection worker), the service, the camera
// list's rebuild and the listeners; what it reads of its neighbours shares one bound. A service
// that cannot start leaves the daemon running without it and READY=1 is still sent; a failed
// initialisation ends the process with status 1 before READY=1. Every bus is attached to the one
// sd-event loop: losing one ends the loop, and fiorin with status 1, so the service manager
// restarts it. fiorin installs no signal source: the service manager's SIGTERM ends it.
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <exception>
#include <optional>

#include "HttpRequest.h"
#include "RemoteCamMonitor.h"
#include "RemoteCamMonitorDbusServer.h"
#include "base/FloodLog.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "korrin/Calls.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

int Run() {
    Log(LOG_INFO, "Remote Camera Daemon started");
    base::Event loop;
    if (sd_event_default(loop.out()) < 0) {
        Log(LOG_ERR, "Failed to create event loop, exiting ...");
        return kExitFailed;
    }
    Korrin::NeighbourWatch neighbours(loop.get());
    RemoteCamMonitorDbusServer server(loop.get());
    // The log lines that neighbours' signals and clients' calls can repeat, throttled on this loop.
    base::FloodLog floodLog(loop.get());
    base::FloodLog::Scope floodScope(floodLog);
    // The reads of the neighbours at start (the camera list's rebuild, which gives the wifi mode
    // too) share one bound in all; what a slow neighbour leaves unread is read once it answers.
    std::optional<Korrin::EventDeadline> startUp(std::in_place, Korrin::kStartUpBoundUsec);
    RemoteCamMonitor monitor(loop.get(), &server);
    // Without its service the daemon still follows the network and switches the video.
    server.Start();
    if (monitor.Init() < 0) {
        server.Stop();
        return kExitFailed;
    }
    startUp.reset();
    Log(LOG_INFO, "Notify SystemD and Enter event loop");
    sd_notify(0, "READY=1");
    // The loop keeps the service manager's watchdog, when the unit has one.
    if (sd_event_set_watchdog(loop.get(), true) < 0) Log(LOG_ERR, "Failed to keep the watchdog");
    const int r = sd_event_loop(loop.get());
    if (r < 0) Log(LOG_ERR, "Failed to enter event loop");
    Log(LOG_INFO, "Exiting...");
    server.Stop();
    sd_event_exit(loop.get(), 0);
    return r < 0 ? kExitFailed : kExitOk;
}

}  // namespace

int main() {
    // libcurl's global state is set up before anything starts a thread.
    if (HttpGlobalInit() < 0) Log(LOG_ERR, "Failed to initialise libcurl");
    try {
        return Run();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "fiorin: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "fiorin: unknown exception");
    }
    return kExitFailed;
}
