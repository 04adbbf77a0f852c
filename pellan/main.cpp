// pellan: the unit's Bluetooth LE daemon, serving com.velmora.common.Bluetooth1 on the user bus.
//
// The controller hci0 is made sure of before the loop runs (its units restarted through the
// system bus when it is missing); everything else is built by a one-shot timer on the loop, 2 s
// after a restart so BlueZ has its adapter. READY=1 is sent in every case, also when the
// controller could not initialise and no service is offered. pellan installs no signal source:
// the service manager's SIGTERM ends it.
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>

#include <exception>
#include <memory>

#include "BluetoothController.h"
#include "BluetoothDbusServer.h"
#include "StartUp.h"
#include "base/Log.h"
#include "korrin/Calls.h"
#include "korrin/Handles.h"

namespace {

constexpr int kExitOk = 0;
// The loop ended in error (the bus was lost): systemd restarts the unit.
constexpr int kExitLoopFailed = 5;

std::shared_ptr<BluetoothController> controller;
std::shared_ptr<BluetoothDbusServer> server;

int OnStartUp(sd_event_source* source, uint64_t, void*) {
    Log(LOG_INFO, "Initialising bluetooth daemon...");
    sd_event* loop = sd_event_source_get_event(source);
    try {
        controller = std::make_shared<BluetoothController>(loop);
        server = std::make_shared<BluetoothDbusServer>(controller, loop);
        controller->Init();
        if (controller->IsInitialised())
            server->Run();
        else
            Log(LOG_ERR, "Bluetooth Controller failed to initialise, disabling dbus interface");
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Bluetooth daemon start-up failed: %s", e.what());
    }
    sd_notify(0, "READY=1");
    return 0;
}

int Run() {
    Korrin::Event loop;
    if (sd_event_default(loop.out()) < 0) return kExitOk;
    Korrin::NeighbourWatch neighbours(loop.get());
    uint64_t start = 0;
    if (Utils::EnsureHci(0)) {
        uint64_t now = 0;
        sd_event_now(loop.get(), CLOCK_MONOTONIC, &now);
        start = now + 2000000;
    }
    if (sd_event_add_time(loop.get(), nullptr, CLOCK_MONOTONIC, start, 0, OnStartUp, nullptr) < 0) {
        Log(LOG_ERR, "Failed to add the start-up timer");
        return kExitLoopFailed;
    }
    const int r = sd_event_loop(loop.get());
    if (r < 0) {
        Log(LOG_INFO, "Failed to start main event loop");
        return kExitLoopFailed;
    }
    return kExitOk;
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
