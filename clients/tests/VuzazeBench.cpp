#include "VuzazeBench.h"

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace vuzaze_test {

namespace {

std::map<std::string, std::string> Attributes(const std::string& text) {
    std::map<std::string, std::string> attributes;
    static const std::regex attribute(R"re((\w+)="([^"]*)")re");
    for (std::sregex_iterator i(text.begin(), text.end(), attribute), end; i != end; ++i)
        attributes[(*i)[1]] = (*i)[2];
    return attributes;
}

}  // namespace

StandIn::StandIn(const std::string& parametersJson)
    : bench_("vuzaze", kService, "/com/velmora/common/Vuzaze1", parametersJson) {}

void StandIn::SetValues(const std::string& path, const std::string& valuesJson) {
    bench_.Control("SetValues", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", path.c_str(), valuesJson.c_str());
    });
}

void StandIn::SetReelConnected(bool connected) {
    bench_.Control("SetReelConnected", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "b", static_cast<int>(connected));
    });
}

void StandIn::Reply(const std::string& path, const std::string& interface, const std::string& method,
                    const std::string& in, const std::string& out, const std::string& code) {
    bench_.Reply(path, interface, method, in, out, code);
}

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
    if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("cannot open the user bus");
    if (ownsName && sd_bus_request_name(bus_, kService, 0) < 0)
        throw std::runtime_error("cannot own the name");
}

SignalSender::~SignalSender() {
    sd_bus_flush_close_unref(bus_);
}

void SignalSender::Send(const std::string& path, const std::string& interface, const std::string& member,
                        const std::function<int(sd_bus_message*)>& append) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, path.c_str(), interface.c_str(), member.c_str());
    if (r >= 0) r = append(m);
    if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
    if (r < 0) throw std::runtime_error("cannot send " + member);
    // A reply of the bus daemon comes after it has routed everything sent before the call.
    sd_bus_message* reply = nullptr;
    r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetId", nullptr, &reply, "");
    sd_bus_message_unref(reply);
    if (r < 0) throw std::runtime_error("the bus daemon did not answer");
}

int AppendPropertiesChanged(sd_bus_message* m, const std::string& interface,
                            const std::function<int(sd_bus_message*)>& entries) {
    int r = sd_bus_message_append(m, "s", interface.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = entries(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_append(m, "as", 0);
    return r;
}

Introspection Introspect(sd_bus* bus, const std::string& service, const std::string& path) {
    Introspection result;
    sd_bus_message* reply = nullptr;
    const char* xml = nullptr;
    int r = sd_bus_call_method(bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Introspectable",
                               "Introspect", nullptr, &reply, "");
    if (r >= 0) r = sd_bus_message_read(reply, "s", &xml);
    std::string text = r >= 0 && xml ? xml : "";
    sd_bus_message_unref(reply);

    static const std::regex tag(R"re(<(/?)(interface|method|property|signal|arg)\b([^>]*?)(/?)>)re");
    std::string interface;
    Member* member = nullptr;
    std::string in, out;
    for (std::sregex_iterator i(text.begin(), text.end(), tag), end; i != end; ++i) {
        bool closing = (*i)[1].length() > 0;
        bool selfClosing = (*i)[4].length() > 0;
        std::string name = (*i)[2];
        auto attributes = Attributes((*i)[3]);
        if (name == "interface") {
            interface = closing ? "" : attributes["name"];
        } else if (name == "arg" && member) {
            if (member->kind == "signal")
                member->signature += attributes["type"];
            else if (attributes["direction"] == "out")
                out += attributes["type"];
            else
                in += attributes["type"];
        } else if (name != "arg") {
            if (closing) {
                if (member && member->kind == "method") member->signature = in + "->" + out;
                member = nullptr;
                continue;
            }
            Member& m = result[interface][attributes["name"]];
            m.kind = name;
            if (name == "property") {
                m.signature = attributes["type"];
                m.access = attributes["access"];
            }
            member = &m;
            in.clear();
            out.clear();
            if (selfClosing) {
                if (name == "method") m.signature = "->";
                member = nullptr;
            }
        }
    }
    return result;
}

std::string MurrelBinary() {
    std::string path = std::string(VELMORA_BINARY_DIR) + "/murrel/murrel";
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

MurrelOnBoard::MurrelOnBoard(const std::function<void(testbench::SimBoard&)>& prepare) {
    if (prepare) prepare(board_);
    testbench::DaemonOptions options;
    options.binary = MurrelBinary();
    options.root = board_.Root();
    daemon_ = std::make_unique<testbench::DaemonRunner>(options);
    if (!daemon_->WaitReady() || !daemon_->WaitBusName(kService))
        throw std::runtime_error("murrel did not start:\n" + daemon_->Output());
}

bool MurrelOnBoard::Serves(const std::string& path, const std::string& interface) {
    sd_bus* bus = testbench::OpenBusAt(getenv("DBUS_SESSION_BUS_ADDRESS"));
    bool served = Introspect(bus, kService, path).count(interface) > 0;
    sd_bus_flush_close_unref(bus);
    return served;
}

std::string Result(int r, const std::string& value) {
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
    for (const auto& s : list) text += (text.empty() ? "" : ",") + s;
    return "[" + text + "]";
}

SignalLog::SignalLog(Vuzazed::VuzazeDaemonDbusHandler& client) {
    client.VideoStatusChangedSignal.connect(
        [this](int s) { events.push_back("video:" + std::to_string(s)); });
    client.KeyPressSignal.connect([this](int k, int t, int s) {
        events.push_back("key:" + std::to_string(k) + "," + std::to_string(t) + "," + std::to_string(s));
    });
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
            for (const auto& entry : map) names += (names.empty() ? "" : ",") + entry.first;
            events.push_back("control:" + path + ":" + names);
        });
}

bool SignalLog::Has(const std::string& event) const {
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
