/*
 * Runs python-dbusmock as a child process to stand in for a D-Bus service, and talks to it through
 * the mock's control interface. BenchStandIn maps a template name to its bus, its bus name and a
 * template file in the bench folder. The constructor reads the matching bus address, starts the
 * mock and blocks until the name is owned and a Ping is answered; otherwise it throws with the
 * mock's log. After that, bus_ carries every control call: Calls and MethodCalls fetch the call
 * log, which ReadCalls decodes, ClearCalls empties it, and AddMethod and AnswerLate extend the
 * running mock. Stop releases the connection before terminating the child.
 */
#include "testing/DbusMock.h"

#include <stdexcept>

#include "base/Handles.h"

#ifndef VELMORA_TESTING_DIR
#error "VELMORA_TESTING_DIR must name the bench's source folder"
#endif

namespace testbench {

namespace {

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// Owns the reply and error of one synchronous call; Error formats the D-Bus error name and message
// for exception text.
struct Reply {
    std::string Error() const { return std::string(error.Name()) + ": " + error.Message(); }
    base::Message message;
    base::Error error;
};

}  // namespace

// Example: "camd" gives VELMORA_TESTING_DIR followed by "/dbusmock/camd.py".
std::string BenchTemplate(const std::string& name) {
    return std::string(VELMORA_TESTING_DIR) + "/dbusmock/" + name + ".py";
}

DbusMockOptions BenchStandIn(const std::string& name, const std::string& parametersJson) {
    // The bus and the name each template declares (SYSTEM_BUS, BUS_NAME).
    struct Declared {
        const char* templ;
        MockBus bus;
        const char* busName;
    };
    static constexpr Declared kDeclared[] = {
        {"bluetooth", MockBus::User, "com.velmora.common.Bluetooth1"},
        {"bluez", MockBus::System, "org.bluez"},
        {"camd", MockBus::User, "com.velmora.common.Camd1"},
        {"controller", MockBus::User, "com.velmora.common.Controller1"},
        {"jobs", MockBus::User, "com.velmora.common.JobsManagerDaemon1"},
        {"network", MockBus::User, "com.velmora.Network1"},
        {"neighbour", MockBus::User, "com.velmora.test.Neighbour"},
        {"networkd", MockBus::System, "org.freedesktop.network1"},
        {"settings", MockBus::User, "com.velmora.common.Settings1"},
        {"storage", MockBus::User, "com.velmora.common.StorageDaemon1"},
        {"sync", MockBus::User, "com.velmora.common.SyncDaemon1"},
        {"systemd_units", MockBus::System, "org.freedesktop.systemd1"},
        {"video", MockBus::User, "com.velmora.common.Video1"},
        {"vuzaze", MockBus::User, "com.velmora.common.Vuzaze1"},
    };
    // Exact name match over the table; a name not listed throws below.
    for (const Declared& declared : kDeclared) {
        if (name != declared.templ) continue;
        DbusMockOptions options;
        options.bus = declared.bus;
        options.busName = declared.busName;
        options.templ = BenchTemplate(name);
        options.parametersJson = parametersJson;
        return options;
    }
    throw std::invalid_argument("BenchStandIn: no template " + name + " in the bench");
}

DbusMockOptions BluezStandIn(const std::string& parametersJson) {
    return BenchStandIn("bluez", parametersJson);
}

DbusMock::DbusMock(const DbusMockOptions& options) : options_(options), dir_("velmora-mock") {
    // User selects the session bus address and System the system bus address, read from this
    // process's own environment.
    const char* variable =
        options.bus == MockBus::User ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
    const char* address = getenv(variable);
    if (address == nullptr || *address == '\0')
        throw std::runtime_error(std::string("DbusMock: ") + variable +
                                 " is not set; start PrivateBuses first");
    address_ = address;
    // A bus name is needed even with a template, because construction waits for that name's owner.
    if (options.busName.empty()) throw std::invalid_argument("DbusMock: no bus name to wait for");

    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock",
                                     options.bus == MockBus::User ? "--session" : "--system"};
    // With a template, name, path and interface come from the template, and parameters are passed
    // only alongside it; without one, dbusmock gets name, object path and interface directly.
    if (!options.templ.empty()) {
        argv.insert(argv.end(), {"--template", options.templ});
        if (!options.parametersJson.empty())
            argv.insert(argv.end(), {"--parameters", options.parametersJson});
    } else {
        argv.insert(argv.end(), {options.busName, options.objectPath, options.interface});
    }
    // Unbuffered, so that Output() shows what happened up to a failure.
    Environment environment;
    environment.set["PYTHONUNBUFFERED"] = "1";
    process_ = std::make_unique<ChildProcess>(argv, environment, dir_ / "output.log");
    bus_ = OpenBusAt(address_);

    // Up to 15000 units of Bound for the name; the second predicate ends the wait early if python
    // exits.
    bool owned = WaitUntil(
        Bound(15000), [this] { return NameHasOwner(bus_.get(), options_.busName); },
        [this] { return process_->Running(); });
    // dbusmock takes its name before it loads the template and answers nothing until its main
    // loop runs: a Ping that comes back means the template loaded.
    if (owned) {
        Reply ping;
        if (sd_bus_call_method(bus_.get(), options_.busName.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                               ping.error.get(), ping.message.out(), "") < 0) {
            // Lets the failing mock exit so the message below can report its exit status rather
            // than a missing name.
            process_->WaitExit(Bound(5000));
            owned = false;
        }
    }
    if (!owned) {
        // When not Running, Status() holds a value, so the dereference has one to read.
        std::string why = process_->Running() ? "did not take " + options_.busName
                                              : "ended (" + process_->Status()->Describe() + ")";
        // Read before Stop, which terminates the child.
        std::string output = Output();
        Stop();
        throw std::runtime_error("dbusmock " + why + ":\n" + output);
    }
}

DbusMock::~DbusMock() {
    Stop();
}

void DbusMock::Stop() {
    // Drops the connection first, then terminates only a child still running; this runs from the
    // destructor and from a failed constructor.
    bus_.reset();
    if (process_ && process_->Running()) process_->Terminate(Bound(5000));
}

std::string DbusMock::Output() const {
    return ReadFile(dir_ / "output.log");
}

// GetCalls entries are (timestamp, method, args) and GetMethodCalls entries (timestamp, args), so
// the method is filled from name in the second case; the timestamp is read and discarded.
std::vector<MockCall> DbusMock::ReadCalls(sd_bus_message* reply, bool withName,
                                          const std::string& name) const {
    std::vector<MockCall> calls;
    const char* entry = withName ? "tsav" : "tav";
    if (sd_bus_message_enter_container(reply, 'a', withName ? "(tsav)" : "(tav)") < 0)
        throw std::runtime_error("DbusMock: unexpected call log");
    while (sd_bus_message_enter_container(reply, 'r', entry) > 0) {
        MockCall call;
        uint64_t stamp = 0;
        sd_bus_message_read_basic(reply, 't', &stamp);
        if (withName) {
            const char* method = nullptr;
            sd_bus_message_read_basic(reply, 's', &method);
            call.method = method ? method : "";
        } else {
            call.method = name;
        }
        sd_bus_message_enter_container(reply, 'a', "v");
        WireValue arg;
        while (ReadWireValue(reply, arg) > 0) call.args.push_back(arg);
        // The first exit leaves the argument array, the second the entry struct; the exit after
        // the loop leaves the outer array.
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        calls.push_back(call);
    }
    sd_bus_message_exit_container(reply);
    return calls;
}

std::vector<MockCall> DbusMock::Calls(const std::string& path) const {
    Reply reply;
    if (sd_bus_call_method(bus_.get(), options_.busName.c_str(), path.c_str(), kMockInterface, "GetCalls",
                           reply.error.get(), reply.message.out(), "") < 0)
        throw std::runtime_error("DbusMock: GetCalls on " + path + " failed: " + reply.Error());
    // Empty name: every entry carries its own method name.
    return ReadCalls(reply.message.get(), true, "");
}

std::vector<MockCall> DbusMock::MethodCalls(const std::string& path, const std::string& method) const {
    Reply reply;
    if (sd_bus_call_method(bus_.get(), options_.busName.c_str(), path.c_str(), kMockInterface,
                           "GetMethodCalls", reply.error.get(), reply.message.out(), "s", method.c_str()) < 0)
        throw std::runtime_error("DbusMock: GetMethodCalls on " + path + " failed: " + reply.Error());
    return ReadCalls(reply.message.get(), false, method);
}

void DbusMock::ClearCalls(const std::string& path) const {
    Reply reply;
    if (sd_bus_call_method(bus_.get(), options_.busName.c_str(), path.c_str(), kMockInterface, "ClearCalls",
                           reply.error.get(), reply.message.out(), "") < 0)
        throw std::runtime_error("DbusMock: ClearCalls on " + path + " failed: " + reply.Error());
}

void DbusMock::AddMethod(const std::string& path, const std::string& interface, const std::string& name,
                         const std::string& inSignature, const std::string& outSignature,
                         const std::string& code) const {
    Reply reply;
    if (sd_bus_call_method(bus_.get(), options_.busName.c_str(), path.c_str(), kMockInterface, "AddMethod",
                           reply.error.get(), reply.message.out(), "sssss", interface.c_str(), name.c_str(),
                           inSignature.c_str(), outSignature.c_str(), code.c_str()) < 0)
        throw std::runtime_error("DbusMock: AddMethod " + name + " failed: " + reply.Error());
}

// Loads the slow_answers template into the running mock at mainPath; the a{sv} parameter is passed
// as a count of 1, then key "ms", variant type "i" and the value.
void DbusMock::AnswerLate(const std::string& mainPath, int ms) const {
    const std::string templ = BenchTemplate("slow_answers");
    Reply reply;
    if (sd_bus_call_method(bus_.get(), options_.busName.c_str(), mainPath.c_str(), kMockInterface,
                           "AddTemplate", reply.error.get(), reply.message.out(), "sa{sv}", templ.c_str(), 1,
                           "ms", "i", ms) < 0)
        throw std::runtime_error("DbusMock: " + options_.busName + " does not answer late: " + reply.Error());
}

}  // namespace testbench
