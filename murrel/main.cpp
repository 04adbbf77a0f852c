// murrel: the Vuzuru board as the D-Bus service com.velmora.common.Vuzaze1 on the user bus.
//
// Start-up applies the board's ATEX mode and GPS power from the settings, puts the settings
// listener in place and registers every object before the bus name is requested, so nothing is
// answered on D-Bus before the board is set up. What start-up reads from the settings daemon and
// the board shares one bound; what a slow or absent one left undone the loop does once it answers.
// Everything after start-up runs on the one sd-event loop.
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <exception>
#include <optional>

#include "DBusEventsHandler.h"
#include "DBusEventsSource.h"
#include "DeviceEventsHandler.h"
#include "DeviceEventsSource.h"
#include "StartupSettings.h"
#include "base/FloodLog.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "common/VuzazeDevice.h"
#include "korrin/Calls.h"
#include "korrin/NeighbourReturn.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoSignalMask = 22;
constexpr int kExitStartupFailed = 5;
constexpr const char* kArmEventsPath = "/dev/arm-events";

// SIGTERM and SIGINT end the loop with the code held in the source's user data (0).
int OnSignal(sd_event_source* source, const struct signalfd_siginfo*, void* userdata) {
    Log(LOG_DEBUG, "TODO: Handle Signals Here\n");
    return sd_event_exit(sd_event_source_get_event(source),
                         static_cast<int>(reinterpret_cast<intptr_t>(userdata)));
}

bool BlockStopSignals() {
    sigset_t set;
    if (sigemptyset(&set) < 0 || sigaddset(&set, SIGTERM) < 0 || sigaddset(&set, SIGINT) < 0) {
        Log(LOG_ERR, "Failed to clear sigset\n");
        return false;
    }
    if (sigprocmask(SIG_BLOCK, &set, nullptr) < 0) {
        Log(LOG_ERR, "Failed to block SIGTERM\n");
        return false;
    }
    return true;
}

bool AddStopSignalSources(sd_event* loop) {
    for (int signal : {SIGTERM, SIGINT}) {
        if (sd_event_add_signal(loop, nullptr, signal, OnSignal, nullptr) < 0) {
            Log(LOG_ERR, "Failed to register signal handler\n");
            return false;
        }
    }
    return true;
}

// The board keeps whatever ATEX mode and GPS power it has when a setting cannot be read, until the
// settings daemon answers it.
void ApplyStartupSettings(Vuzazed::StartupSettings& reads) {
    reads.Read(Vuzazed::DBusEventsHandler::ReelSettings(), "int main(int, char**)");
    reads.Read(Vuzazed::DBusEventsHandler::GpsSettings(), "int main(int, char**)");
}

// Everything from the settings listener on; the objects live on this frame until the loop ends
// and go in the reverse order of their creation. `startUp` holds the start-up's bound, which ends
// before READY=1.
int Serve(sd_event* loop, Vuzazed::StartupSettings& reads, std::optional<Korrin::EventDeadline>& startUp) {
    Settingsd::SettingsDaemonDbusHandler settings(loop);
    if (settings.Listen() < 0) {
        Log(LOG_ERR, "%s: Failed to register SettingsDaemon d-bus listener", "int main(int, char**)");
        return kExitStartupFailed;
    }

    Log(LOG_INFO, "Starting D-Bus events handler");
    Vuzazed::DBusEventsHandler busHandler;
    busHandler.ReadStartupSettingsThrough(&reads);
    if (busHandler.Connect(loop) != 0) {
        Log(LOG_ERR, "Failed to connect to the dbus\n");
        return kExitStartupFailed;
    }
    settings.reelSettingsChanged.connect(
        sigc::mem_fun(busHandler, &Vuzazed::DBusEventsHandler::ReelSettingsChanged));
    settings.gpsSettingsChanged.connect(
        sigc::mem_fun(busHandler, &Vuzazed::DBusEventsHandler::GpsSettingsChanged));
    settings.coolingSettingsChanged.connect(
        sigc::mem_fun(busHandler, &Vuzazed::DBusEventsHandler::CoolingSettingsChanged));

    Vuzazed::DBusEventsSource busSource(loop, busHandler.GetBus());
    if (!busSource.attach(Vuzazed::DBusEventsHandler::ProcessBus, &busHandler)) {
        Log(LOG_ERR, "Failed to add dbus events source\n");
        return kExitStartupFailed;
    }

    Vuzazed::DeviceEventsHandler deviceHandler(busHandler.GetBus(), &busHandler);
    Vuzazed::DeviceEventsSource deviceSource(loop, kArmEventsPath);
    deviceSource.FollowBus(busHandler.GetBus());
    if (!deviceSource.attach(Vuzazed::DeviceEventsHandler::ParseEvents, &deviceHandler)) {
        Log(LOG_ERR, "Failed to add device events source (%s)\n", kArmEventsPath);
        return kExitStartupFailed;
    }

    // Past its bound the reads left took the way of an absent neighbour; the loop does what they
    // left undone once the neighbour answers.
    startUp.reset();
    sd_notify(0, "READY=1");
    // On the listener's connection, which sd-bus keeps processing when a call reads past its answer.
    if (reads.Follow(settings.GetBus(), loop) < 0) Log(LOG_ERR, "Failed to follow the start-up's settings");
    // What the objects' start could not do on the board in the start-up's time, done by the loop;
    // a board that has no time for it again (a new attribute hangs) is asked again a second later.
    // A hung attribute can take an event's bound: the callers waiting go first.
    Korrin::LoopRetry catchUp(
        loop, "murrel: catching up with the board",
        [&]() -> std::optional<uint64_t> {
            const bool objects = busHandler.CatchUp();
            if (deviceHandler.CatchUp() && objects) return std::nullopt;
            return Korrin::kLookUsec;
        },
        SD_EVENT_PRIORITY_IDLE);
    if (catchUp.Start(0) < 0) Log(LOG_ERR, "Failed to catch up with the board");

    // The loop ends with 0 from the signal handler. A lost bus connection (-ENOTCONN) or a dead
    // event device (kEventLoopFailure) ends it with a failure, and systemd restarts the daemon.
    // The loop keeps the service manager's watchdog, when the unit has one.
    if (sd_event_set_watchdog(loop, true) < 0) Log(LOG_ERR, "Failed to keep the watchdog");
    const int r = sd_event_loop(loop);
    if (r < 0) {
        Log(LOG_INFO, "Failed to start main event loop, exiting ...\n");
        return kExitStartupFailed;
    }
    return r == 0 ? kExitOk : kExitStartupFailed;
}

int Run() {
    Log(LOG_INFO, "Vuzuru Daemon starting ...");
    if (!BlockStopSignals()) return kExitNoSignalMask;

    base::Event loop;
    if (sd_event_default(loop.out()) < 0) {
        Log(LOG_ERR, "Failed to create event\n");
        return kExitStartupFailed;
    }
    Korrin::NeighbourWatch neighbours(loop.get());
    // The board can repeat its event lines and the board library its character lines at any rate.
    base::FloodLog floodLog(loop.get());
    base::FloodLog::Scope floodScope(floodLog);
    if (!AddStopSignalSources(loop.get())) return kExitStartupFailed;
    Vuzazed::StartupSettings reads;
    std::optional<Korrin::EventDeadline> startUp(std::in_place, Korrin::kStartUpBoundUsec);
    ApplyStartupSettings(reads);
    return Serve(loop.get(), reads, startUp);
}

}  // namespace

int main(int, char**) {
    try {
        return Run();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "murrel: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "murrel: unknown exception");
    }
    return kExitStartupFailed;
}
