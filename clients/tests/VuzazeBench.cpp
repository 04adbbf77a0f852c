/*
 * These are the shared helpers for tests of the board daemon's client. StandIn drives a
 * testbench::StandIn serving kService through its control methods and turns the calls it recorded
 * into texts. SignalSender emits any signal from its own user-bus connection and returns only
 * after the bus daemon has routed it, so a test can pump its loop right away. Introspection
 * results are flattened into an interface-to-member map for signature checks. MurrelOnBoard starts
 * the built murrel binary on a SimBoard and waits for its bus name. SignalLog connects to a client
 * instance's signals and records each one as a text line that Has and Count search.
 */
#include "VuzazeBench.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "testing/Introspection.h"

namespace vuzaze_test {

// The bench is named "vuzaze" and serves kService at one fixed object path, configured by
// parametersJson.
StandIn::StandIn(const std::string& parametersJson)
    : bench_("vuzaze", kService, "/com/velmora/common/Vuzaze1", parametersJson) {}

void StandIn::SetValues(const std::string& path, const std::string& valuesJson) {
    // The lambda appends the control call's arguments: the object path, then the JSON text, as
    // "ss".
    bench_.Control("SetValues", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", path.c_str(), valuesJson.c_str());
    });
}

void StandIn::SetReelConnected(bool connected) {
    bench_.Control("SetReelConnected", [&](sd_bus_message* m) {
        // sd-bus reads a "b" argument from its varargs as an int, hence the cast.
        return sd_bus_message_append(m, "b", static_cast<int>(connected));
    });
}

void StandIn::Reply(const std::string& path, const std::string& interface, const std::string& method,
                    const std::string& in, const std::string& out, const std::string& code) {
    bench_.Reply(path, interface, method, in, out, code);
}

// One inner vector per recorded call, in the order bench_ returns them, each argument as its
// WireValue text.
std::vector<std::vector<std::string>> StandIn::Calls(const std::string& path, const std::string& method) {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : bench_.Calls(path, method)) {
        std::vector<std::string> args;
        for (const testbench::WireValue& arg : call) args.push_back(arg.text);
        calls.push_back(args);
    }
    return calls;
}

SignalSender::SignalSender(bool ownsName) {
    if (sd_bus_open_user(bus_.out()) < 0) throw std::runtime_error("cannot open the user bus");
    // With ownsName false the sender keeps only its unique name, which lets a test send signals
    // from a connection other than the service.
    if (ownsName && sd_bus_request_name(bus_.get(), kService, 0) < 0)
        throw std::runtime_error("cannot own the name");
}

void SignalSender::Send(const std::string& path, const std::string& interface, const std::string& member,
                        const std::function<int(sd_bus_message*)>& append) {
    // Each step runs only if every step before it succeeded, and any negative result throws with
    // the member's name.
    base::Message m;
    int r = sd_bus_message_new_signal(bus_.get(), m.out(), path.c_str(), interface.c_str(), member.c_str());
    if (r >= 0) r = append(m.get());
    if (r >= 0) r = sd_bus_send(bus_.get(), m.get(), nullptr);
    if (r < 0) throw std::runtime_error("cannot send " + member);
    // A reply of the bus daemon comes after it has routed everything sent before the call.
    base::Message reply;
    // The reply is discarded; only its arrival matters. The empty type string sends GetId with no
    // arguments.
    r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", nullptr, reply.out(), "");
    if (r < 0) throw std::runtime_error("the bus daemon did not answer");
}

int AppendPropertiesChanged(sd_bus_message* m, const std::string& interface,
                            const std::function<int(sd_bus_message*)>& entries) {
    // A PropertiesChanged body has the signature "sa{sv}as". `entries` writes {sv} pairs into the
    // open array, and "as" with a count of 0 appends the empty invalidated list.
    int r = sd_bus_message_append(m, "s", interface.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = entries(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_append(m, "as", 0);
    return r;
}

// A member name repeated within one interface overwrites the earlier entry. For example, a method
// taking "s" and returning "b" becomes "s->b", and a signal with a string and a boolean becomes
// "sb".
Introspection Introspect(sd_bus* bus, const std::string& service, const std::string& path) {
    Introspection result;
    for (const testbench::IntrospectedInterface& interface :
         testbench::Introspect(bus, service, path).interfaces) {
        auto& members = result[interface.name];
        for (const testbench::IntrospectedMember& m : interface.members) {
            Member& member = members[m.name];
            member.kind = m.kind;
            if (m.kind == "property") {
                member.signature = m.type;
                member.access = m.access;
            } else if (m.kind == "method") {
                member.signature = m.Types("in") + "->" + m.Types("out");
            } else {
                for (const testbench::IntrospectedArgument& argument : m.arguments)
                    member.signature += argument.type;
            }
        }
    }
    return result;
}

std::string MurrelBinary() {
    // The path is built from a directory fixed at compile time by a build macro.
    std::string path = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";
    // access with X_OK requires the file to exist and be executable; otherwise the result is an
    // empty path.
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

MurrelOnBoard::MurrelOnBoard(const std::function<void(testbench::SimBoard&)>& prepare) {
    // `prepare` runs before the daemon starts, so the daemon sees the board's changes at startup.
    if (prepare) prepare(board_);
    testbench::DaemonOptions options;
    options.binary = MurrelBinary();
    options.root = board_.Root();
    daemon_ = std::make_unique<testbench::DaemonRunner>(options);
    // Both waits must succeed. On failure the daemon's output goes into the exception text.
    if (!daemon_->WaitReady() || !daemon_->WaitBusName(kService))
        throw std::runtime_error("murrel did not start:\n" + daemon_->Output());
}

bool MurrelOnBoard::Serves(const std::string& path, const std::string& interface) {
    // Each call opens its own connection to the session bus given by the environment.
    const base::Bus bus(testbench::OpenBusAt(getenv("DBUS_SESSION_BUS_ADDRESS")));
    // An object that does not exist yields an empty Introspection, so the count is 0 and the
    // result is false.
    return Introspect(bus.get(), kService, path).count(interface) > 0;
}

std::string Result(int r, const std::string& value) {
    // Result(-5, "x") gives "fail x"; any r of 0 or more gives "ok x".
    return (r < 0 ? "fail " : "ok ") + value;
}

std::string Describe(const sdbus_utils::TypedPropertyMap& map) {
    std::string text;
    for (const auto& [name, typed] : map)
        text += (text.empty() ? "" : ",") + name + "=" + typed.first + (typed.second.has_value() ? "" : "?");
    return text;
}

std::string Describe(const std::vector<std::string>& list) {
    std::string text;
    // {"a", "b"} becomes "[a,b]", and an empty list becomes "[]".
    for (const auto& s : list) text += (text.empty() ? "" : ",") + s;
    return "[" + text + "]";
}

// Every lambda captures `this`, so the log has to stay alive for as long as the client can fire
// its signals.
SignalLog::SignalLog(Vuzazed::VuzazeDaemonDbusHandler& client) {
    client.VideoStatusChangedSignal.connect(
        [this](int s) { events.push_back("video:" + std::to_string(s)); });
    client.KeyPressSignal.connect([this](int k, int t, int s) {
        events.push_back("key:" + std::to_string(k) + "," + std::to_string(t) + "," + std::to_string(s));
    });
    // The label is captured by value, so each of the four property-map signals keeps its own
    // prefix.
    auto typed = [this](sigc::signal<void, sdbus_utils::TypedPropertyMap&>& signal,
                        const std::string& label) {
        signal.connect([this, label](sdbus_utils::TypedPropertyMap& map) {
            events.push_back(label + ":" + Describe(map));
        });
    };
    typed(client.ReelPropertiesChangedSignal, "reel");
    typed(client.ReelDistancePropertiesChangedSignal, "distance");
    typed(client.PowerPropertiesChangedSignal, "power");
    typed(client.CoolingPropertiesChangedSignal, "cooling");
    client.ObjectChangedSignal.connect([this](const std::string& path, bool added) {
        events.push_back("object:" + path + (added ? ",added" : ",removed"));
    });
    client.ControlPropertiesChangedSignal.connect(
        [this](const std::string& path, sdbus_utils::PropertyMap& map) {
            std::string names;
            // Only the property names are logged, comma-joined in the map's iteration order; the
            // values are not.
            for (const auto& entry : map) names += (names.empty() ? "" : ",") + entry.first;
            events.push_back("control:" + path + ":" + names);
        });
}

bool SignalLog::Has(const std::string& event) const {
    // Has needs an exact match of the whole event text.
    for (const auto& e : events)
        if (e == event) return true;
    return false;
}

size_t SignalLog::Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& e : events)
        if (e.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

}  // namespace vuzaze_test
