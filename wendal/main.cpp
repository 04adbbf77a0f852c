// wendal: the unit's identity as the D-Bus service com.velmora.common.System1 on the user bus.
//
// Start-up takes the bus name before it adds its objects, and every step that fails ends the
// process with a status of its own (README.md). Everything after start-up runs on the one
// sd-event loop: D-Bus calls, the settings signals, the service-key timer and the outside programs
// (the keypad board's tool, ostlock), which the loop watches while they run.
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
#include "korrin/NeighbourReturn.h"
#include "korrin/Service.h"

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

// Each step of the service's start that fails ends the process with a status and line of its own.
struct StartFailure {
    Korrin::Service::Step step;
    int status;
    int priority;
    const char* text;
};
constexpr StartFailure kStartFailures[] = {
    {Korrin::Service::Step::Open, kExitNoBus, LOG_ERR, "Failed to open user bus"},
    {Korrin::Service::Step::Socket, kExitNoBusSocket, LOG_INFO, "Failed to open dbus socket"},
    {Korrin::Service::Step::Attach, kExitNoIoSource, LOG_INFO, "Failed to register io event\n"},
    {Korrin::Service::Step::Name, kExitNoName, LOG_INFO, "Failed to request dbus name"},
};

int StartService(Korrin::Service& service) {
    const int r = service.Start();
    if (r >= 0) return kExitOk;
    for (const StartFailure& failure : kStartFailures) {
        if (failure.step != service.FailedStep()) continue;
        Log(failure.priority, "%s", failure.text);
        return failure.status;
    }
    Log(LOG_ERR, "Failed to add obj manager");
    return r;  // the status is (256 + r) & 0xFF
}

// The loop, ended by SIGTERM and SIGINT: kExitOk or the status of the step that failed.
int OpenLoop(base::Event& loop) {
    if (sd_event_default(loop.out()) < 0) {
        Log(LOG_INFO, "Failed to initialize event loop\n");
        return kExitNoLoop;
    }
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
    return kExitOk;
}

bool Registered(Korrin::DbusObject& object, sd_bus* bus, const char* name) {
    if (object.Register(bus) < 0) {
        Log(LOG_ERR, "%s: Failed to register d-bus object", name);
        return false;
    }
    return true;
}

// The objects below the root. One that cannot be registered is logged and the daemon serves on
// without it (and without the software objects below a missing versions object).
class ChildObjects {
public:
    ChildObjects(sd_bus* bus, sd_event* loop) : peripherals_(loop) {
        peripherals_.changed.connect(sigc::mem_fun(peripherals_, &PeripheralsInterface::Announce));
        Registered(peripherals_, bus, "PeripheralsObject");
        if (Registered(versions_, bus, "VersionsObject")) AddSoftware(bus, loop);
        Registered(display_, bus, "DisplayObject");
    }
    ~ChildObjects() {
        if (running_) running_->TakeUibVersionFrom(nullptr);
    }
    ChildObjects(const ChildObjects&) = delete;
    ChildObjects& operator=(const ChildObjects&) = delete;

private:
    void AddSoftware(sd_bus* bus, sd_event* loop) {
        SystemMounter mounter;
        running_ = MakeRunningSoftware();
        if (Registered(*running_, bus, "RunningSoftwareObject")) AddUibReads(bus, loop);
        fallback_ = MakeFallbackSoftware(mounter);
        Registered(*fallback_, bus, "FallbackSoftwareObject");
    }
    // Without them (no eventfd or object callback to spare) the tool is asked on the loop.
    void AddUibReads(sd_bus* bus, sd_event* loop) {
        try {
            uibReads_ = std::make_unique<UibVersionReads>(bus, loop, Systemd::contract::kRunningPath,
                                                          Systemd::contract::kSoftwareInterface,
                                                          Systemd::contract::kRootPath);
        } catch (const std::exception& e) {
            Log(LOG_ERR, "UibVersion: reads are served on the loop: %s", e.what());
        }
        if (uibReads_ && uibReads_->Start() < 0) {
            Log(LOG_ERR, "UibVersion: reads are served on the loop: they cannot be held");
            uibReads_.reset();
        }
        if (uibReads_) running_->TakeUibVersionFrom(uibReads_.get());
    }

    // Released in the reverse order: the reads before the object they serve.
    PeripheralsInterface peripherals_;
    VersionsInterface versions_;
    std::unique_ptr<SoftwareInterface> running_;
    std::unique_ptr<UibVersionReads> uibReads_;
    std::unique_ptr<SoftwareInterface> fallback_;
    DisplayInterface display_;
};

// From the settings listener on, until the loop ends: kExitOk after a stop signal. `deviceNameRead`
// is the result of start-up's read of the device name.
int Serve(sd_event* loop, sd_bus* bus, InformationInterface& information, int deviceNameRead) {
    Settingsd::SettingsDaemonDbusHandler settings(loop);
    if (const int r = settings.Listen(); r < 0) {
        Log(LOG_INFO, "Failed to connect listener object to dbus: %d", r);
        return kExitNoListener;
    }
    settings.deviceSettingsChanged.connect(
        sigc::mem_fun(information, &InformationInterface::DeviceSettingsChanged));
    // Read once the listener follows the daemon's owner, so no change it announces is missed.
    Korrin::NeighbourReturn settingsReturn(
        loop, bus, Settingsd::SETTINGS_BUS_NAME, [&settings, &information] {
            return !settings.OwnerOf(Settingsd::SETTINGS_BUS_NAME).empty() &&
                   information.ReadMissingDeviceName();
        });
    if (Korrin::Unanswered(deviceNameRead)) {
        Log(LOG_INFO, "The settings daemon did not answer: the device name is read once it does");
        (void)settingsReturn.Start();
    }
    ServiceKeyMonitor monitor(loop, ServiceKeyConfig::Load());
    monitor.changed.connect(sigc::mem_fun(information, &InformationInterface::ServiceModeChanged));
    information.SetMonitor(&monitor);

    Log(LOG_INFO, "Daemon started OK, enter main loop and notify Systemd");
    sd_notify(0, "READY=1");
    // The loop keeps the service manager's watchdog, when the unit has one.
    if (sd_event_set_watchdog(loop, true) < 0) Log(LOG_ERR, "Failed to keep the watchdog");
    const int r = sd_event_loop(loop);
    if (r != 0) Log(LOG_ERR, "The event loop ended with %d, exiting", r);
    information.SetMonitor(nullptr);
    return r == 0 ? kExitOk : kExitNoBus;
}

int Run() {
    base::Event loop;
    if (const int failed = OpenLoop(loop); failed != kExitOk) return failed;
    Korrin::NeighbourWatch neighbours(loop.get());
    Korrin::Service service({Systemd::contract::kServiceName, loop.get(), 0, Systemd::contract::kRootPath});

    // time_t is 32 bits on the unit; the text is made from 64.
    const std::string bootTimestamp = std::to_string(static_cast<int64_t>(time(nullptr)));
    SerialProgrammer programmer(loop.get());
    InformationInterface information(bootTimestamp, programmer);
    int deviceNameRead = 0;
    {
        Korrin::EventDeadline startUp(Korrin::kStartUpBoundUsec);
        deviceNameRead = information.ReadDeviceName();
    }

    if (const int failed = StartService(service); failed != kExitOk) return failed;
    if (information.Register(service.GetBus()) < 0) {
        Log(LOG_INFO, "Failed to register dbus vtable\n");
        return kExitNoVtable;
    }
    ChildObjects children(service.GetBus(), loop.get());
    return Serve(loop.get(), service.GetBus(), information, deviceNameRead);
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
