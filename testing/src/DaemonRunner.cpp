#include "testing/DaemonRunner.h"

#include <stdexcept>

#include "testing/WireValue.h"

namespace testbench {

DaemonRunner::DaemonRunner(const DaemonOptions& options) : dir_("velmora-daemon") {
    Environment environment = options.environment;
    environment.set["NOTIFY_SOCKET"] = notify_.Path();
    environment.set["VELMORA_LOG_STDERR"] = "1";
    if (!options.root.empty())
        environment.set["VELMORA_ROOT"] = options.root;
    else
        environment.unset.push_back("VELMORA_ROOT");

    for (const char* variable : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
        auto value = environment.Get(variable);
        if (!value || value->empty())
            throw std::runtime_error(std::string("DaemonRunner: ") + variable +
                                     " is not set; start PrivateBuses first");
    }
    userBus_ = *environment.Get("DBUS_SESSION_BUS_ADDRESS");

    std::vector<std::string> argv = {options.binary};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    process_ = std::make_unique<ChildProcess>(argv, environment, dir_ / "output.log");
}

DaemonRunner::~DaemonRunner() = default;

bool DaemonRunner::WaitReady(Bound bound) {
    return notify_.WaitFor("READY=1", bound, [this] { return process_->Running(); });
}

bool DaemonRunner::WaitBusName(const std::string& name, Bound bound) {
    sd_bus* bus = OpenBusAt(userBus_);
    bool owned = WaitUntil(
        bound, [&] { return NameHasOwner(bus, name); }, [this] { return process_->Running(); });
    sd_bus_flush_close_unref(bus);
    return owned;
}

ExitStatus DaemonRunner::Stop(Bound bound) {
    return process_->Terminate(bound);
}

std::string DaemonRunner::Output() const {
    return ReadFile(dir_ / "output.log");
}

}  // namespace testbench
