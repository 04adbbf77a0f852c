// pellan: the unit's Bluetooth LE daemon, serving com.velmora.common.Bluetooth1 on the user bus.
//
// Everything is built by a one-shot timer on the loop: the service is offered at once and READY=1
// follows only once it serves; a service that cannot start (no bus, the name taken) ends the
// daemon with kExitNoService and no READY=1, so the service manager starts it again. Then the controller hci0
// is made sure of (its units restarted through the system bus when it is missing, the waits for it timers on
// the loop); the radio comes up when BlueZ and its adapter are there, at start or whenever they appear later.
// pellan installs no signal source: the service manager's SIGTERM ends it.
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>

#include <exception>
#include <memory>

#include "BluetoothController.h"
#include "BluetoothDbusServer.h"
#include "BluezWatch.h"
#include "StartUp.h"
#include "base/FloodLog.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "korrin/Calls.h"

namespace {

constexpr int kExitOk = 0;
// The loop ended in error (the bus was lost): systemd restarts the unit.
constexpr int kExitLoopFailed = 5;
// The service could not start: nothing is served, so the daemon does not stay.
constexpr int kExitNoService = 6;

std::shared_ptr<BluetoothController> controller;
std::shared_ptr<BluetoothDbusServer> server;
std::unique_ptr<BluezWatch> bluez;
std::unique_ptr<Pellan::Sequencer> startSteps;

base::EventSource initRetry;
bool initFailureLogged = false;
// BlueZ can be on the bus and not answer (hung, or still starting): no signal tells when it does.
constexpr uint64_t kInitRetryUsec = 5ULL * 1000 * 1000;

void InitRadio(sd_event* loop);

int OnInitRetry(sd_event_source* source, uint64_t, void*) {
    InitRadio(sd_event_source_get_event(source));
    return 0;
}

// Brings the radio up when BlueZ is there and it is not up yet; tries again while it fails.
void InitRadio(sd_event* loop) {
    if (!controller || !bluez) return;
    controller->SetBluezPresent(bluez->Present());
    if (controller->IsInitialised() || !bluez->Present()) {
        initFailureLogged = false;
        return;
    }
    if (controller->Init()) {
        Log(LOG_INFO, "Bluetooth Controller initialised");
        return;
    }
    if (!initFailureLogged)
        Log(LOG_ERR, "Bluetooth Controller failed to initialise, waiting for BlueZ and its adapter");
    initFailureLogged = true;
    uint64_t now = 0;
    sd_event_now(loop, CLOCK_MONOTONIC, &now);
    int r = initRetry ? sd_event_source_set_time(initRetry.get(), now + kInitRetryUsec)
                      : sd_event_add_time(loop, initRetry.out(), CLOCK_MONOTONIC, now + kInitRetryUsec, 0,
                                          OnInitRetry, nullptr);
    if (r >= 0) r = sd_event_source_set_enabled(initRetry.get(), SD_EVENT_ONESHOT);
    if (r < 0) Log(LOG_ERR, "Could not arm the retry of the radio's start: %d", r);
}

// BlueZ got or lost its name, or announced its adapter. One that comes back brings the adapter up
// as it keeps it, not as the settings want it: they are applied again, as at start.
void OnBluezChanged(sd_event* loop) {
    if (controller && bluez && controller->IsInitialised() && bluez->Present()) {
        Log(LOG_INFO, "BlueZ or its adapter is back: applying the settings");
        controller->SetBluezPresent(true);
        controller->ApplySettings();
        return;
    }
    InitRadio(loop);
}

int OnStartUp(sd_event_source* source, uint64_t, void*) {
    Log(LOG_INFO, "Initialising bluetooth daemon...");
    sd_event* loop = sd_event_source_get_event(source);
    try {
        {
            Korrin::EventDeadline startUp(Korrin::kStartUpBoundUsec);
            controller = std::make_shared<BluetoothController>(loop);
        }
        server = std::make_shared<BluetoothDbusServer>(controller, loop);
        if (server->Run() < 0) {
            Log(LOG_ERR, "Bluetooth daemon does not serve com.velmora.common.Bluetooth1, exiting");
            return sd_event_exit(loop, kExitNoService);
        }
        bluez = std::make_unique<BluezWatch>(loop, [loop] { OnBluezChanged(loop); });
        bluez->Start();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Bluetooth daemon start-up failed, exiting: %s", e.what());
        return sd_event_exit(loop, kExitNoService);
    }
    sd_notify(0, "READY=1");
    startSteps = std::make_unique<Pellan::Sequencer>(loop);
    // After a restart BlueZ comes back with its adapter: the watch sees it.
    Utils::EnsureHci(*startSteps, 0, [loop](bool restarted) {
        if (restarted) InitRadio(loop);
    });
    return 0;
}

int Run() {
    base::Event loop;
    if (sd_event_default(loop.out()) < 0) return kExitOk;
    Korrin::NeighbourWatch neighbours(loop.get());
    // The log lines that neighbours' signals and clients' calls can repeat, throttled on this loop.
    base::FloodLog floodLog(loop.get());
    base::FloodLog::Scope floodScope(floodLog);
    if (sd_event_add_time(loop.get(), nullptr, CLOCK_MONOTONIC, 0, 0, OnStartUp, nullptr) < 0) {
        Log(LOG_ERR, "Failed to add the start-up timer");
        return kExitLoopFailed;
    }
    // The loop keeps the service manager's watchdog, when the unit has one.
    if (sd_event_set_watchdog(loop.get(), true) < 0) Log(LOG_ERR, "Failed to keep the watchdog");
    const int r = sd_event_loop(loop.get());
    if (r < 0) {
        Log(LOG_INFO, "Failed to start main event loop");
        return kExitLoopFailed;
    }
    return r;  // kExitOk, or kExitNoService from the start-up
}

}  // namespace

int main() {
    try {
        return Run();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "pellan: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "pellan: unknown exception");
    }
    return kExitLoopFailed;
}
