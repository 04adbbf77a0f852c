// wendal: the unit's identity as the D-Bus service com.velmora.common.System1 on the user bus.
//
// Start-up takes the bus name before it adds its objects, and every step that fails ends the
// process with a status of its own (README.md). Everything after start-up runs on the one
// sd-event loop: D-Bus calls, the settings signals and the service-key timer; only the keypad
// board's tool, which can take seconds, runs on a worker thread (UibVersionReads).
#include <signal.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "InformationInterface.h"
#include "PeripheralsInterface.h"
#include "SerialNumber.h"
#include "ServiceKeyConfig.h"
#include "ServiceKeyMonitor.h"
#include "SoftwareInfo.h"
#include "UibVersionReads.h"
#include "VersionsInterface.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "korrin/Calls.h"
#include "korrin/DbusConnector.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoLoop = 1;
constexpr int kExitNoSignalSet = 2;
constexpr int kExitNoSignalMask = 3;
constexpr int kExitNoSignalSources = 4;
constexpr int kExitNoBus = 5;  // also when the bus goes away later
constexpr int kExitNoBusSocket = 6;
constexpr int kExitNoIoSource = 7;
constexpr int kExitNoVtable = 8;
constexpr int kExitNoName = 9;
constexpr int kExitNoListener = 10;

int Run() {
    base::Event loop;
    if (sd_event_default(loop.out()) < 0) {
        Log(LOG_INFO, "Failed to initialize event loop\n");
        return kExitNoLoop;
    }
    Korrin::NeighbourWatch neighbours(loop.get());
    sigset_t stop;
    if (sigemptyset(&stop) < 0 || sigaddset(&stop, SIGTERM) < 0 || sigaddset(&stop, SIGINT) < 0) {
        Log(LOG_ERR, "Failed to clear sigset\n");
        return kExitNoSignalSet;
    }
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) < 0) {
        Log(LOG_ERR, "Failed to block SIGTERM\n");
        return kExitNoSignalMask;
    }
    // Without a handler sd-event ends the loop with the user data as its code: 0.
    for (int signal : {SIGTERM, SIGINT}) {
        if (sd_event_add_signal(loop.get(), nullptr, signal, nullptr, nullptr) < 0) {
            Log(LOG_ERR, "Failed to register process signal handler\n");
            return kExitNoSignalSources;
        }
    }

    // time_t is 32 bits on the unit; the text is made from 64.
    const std::string bootTimestamp = std::to_string(static_cast<int64_t>(time(nullptr)));
    SerialProgrammer programmer(loop.get());
    auto information = std::make_unique<InformationInterface>(bootTimestamp, programmer);
    information->ReadDeviceName();

    base::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) {
        Log(LOG_ERR, "Failed to open user bus");
        return kExitNoBus;
    }
    if (sd_bus_get_fd(bus.get()) < 0) {
        Log(LOG_INFO, "Failed to open dbus socket");
        return kExitNoBusSocket;
    }
    // Attached for reading, writing and the bus's own timeouts; a lost bus ends the loop.
    base::Slot lost;
    if (Korrin::AttachToLoop(bus.get(), loop.get(), lost) < 0) {
        Log(LOG_INFO, "Failed to register io event\n");
        return kExitNoIoSource;
    }
    if (sd_bus_request_name(bus.get(), wendal_contract::kServiceName, 0) < 0) {
        Log(LOG_INFO, "Failed to request dbus name");
        return kExitNoName;
    }
    base::Slot objectManager;
    int r = sd_bus_add_object_manager(bus.get(), objectManager.out(), wendal_contract::kRootPath);
    if (r < 0) {
        Log(LOG_ERR, "Failed to add obj manager");
        return r;  // the status is (256 + r) & 0xFF
    }
    if (information->Register(bus.get()) < 0) {
        Log(LOG_INFO, "Failed to register dbus vtable\n");
        return kExitNoVtable;
    }
    // The child objects: a failure is logged and the daemon serves on without that object.
    auto registered = [](Korrin::DbusObject& object, sd_bus* on, const char* name) {
        if (object.Register(on) < 0) {
            Log(LOG_ERR, "%s: Failed to register d-bus object", name);
            return false;
        }
        return true;
    };
    auto peripherals = std::make_unique<PeripheralsInterface>(loop.get());
    peripherals->changed.connect(sigc::mem_fun(*peripherals, &PeripheralsInterface::Announce));
    registered(*peripherals, bus.get(), "PeripheralsObject");
    auto versions = std::make_unique<VersionsInterface>();
    std::unique_ptr<SoftwareInterface> running, fallback;
    std::unique_ptr<UibVersionReads> uibReads;
    if (registered(*versions, bus.get(), "VersionsObject")) {
        SystemMounter mounter;
        running = MakeRunningSoftware();
        if (registered(*running, bus.get(), "RunningSoftwareObject")) {
            // Without it (no eventfd or filter to spare) the tool is asked on the loop.
            try {
                uibReads =
                    std::make_unique<UibVersionReads>(bus.get(), loop.get(), wendal_contract::kRunningPath,
                                                      wendal_contract::kSoftwareInterface);
            } catch (const std::exception& e) {
                Log(LOG_ERR, "UibVersion: reads are served on the loop: %s", e.what());
            }
            if (uibReads && uibReads->Start() < 0) {
                Log(LOG_ERR, "UibVersion: reads are served on the loop: no message filter");
                uibReads.reset();
            }
            if (uibReads) running->TakeUibVersionFrom(uibReads.get());
        }
        fallback = MakeFallbackSoftware(mounter);
        registered(*fallback, bus.get(), "FallbackSoftwareObject");
    }
    auto display = std::make_unique<DisplayInterface>();
    registered(*display, bus.get(), "DisplayObject");

    auto settings = std::make_unique<Settingsd::SettingsDaemonDbusHandler>(loop.get());
    r = settings->Listen();
    if (r < 0) {
        Log(LOG_INFO, "Failed to connect listener object to dbus: %d", r);
        return kExitNoListener;
    }
    settings->deviceSettingsChanged.connect(
        sigc::mem_fun(*information, &InformationInterface::DeviceSettingsChanged));

    auto monitor = std::make_unique<ServiceKeyMonitor>(loop.get(), ServiceKeyConfig::Load());
    monitor->changed.connect(sigc::mem_fun(*information, &InformationInterface::ServiceModeChanged));
    information->SetMonitor(monitor.get());

    Log(LOG_INFO, "Daemon started OK, enter main loop and notify Systemd");
    sd_notify(0, "READY=1");
    r = sd_event_loop(loop.get());
    if (r != 0) Log(LOG_ERR, "The event loop ended with %d, exiting", r);

    information->SetMonitor(nullptr);
    monitor.reset();
    display.reset();
    fallback.reset();
    if (running) running->TakeUibVersionFrom(nullptr);
    uibReads.reset();
    running.reset();
    versions.reset();
    peripherals.reset();
    information->Unregister();
    objectManager.reset();
    lost.reset();
    bus.reset();
    settings.reset();
    information.reset();
    return r == 0 ? kExitOk : kExitNoBus;
}

}  // namespace

int main(int, char**) {
    try {
        return Run();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "wendal: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "wendal: unknown exception");
    }
    return kExitNoBus;
}
