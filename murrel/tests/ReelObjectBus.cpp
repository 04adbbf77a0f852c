#include "ReelObjectBus.h"

#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "testing/WireValue.h"

namespace reelobject {

namespace {

// An "a{sv}" into name -> value text.
void ReadProperties(sd_bus_message* m, std::map<std::string, std::string>& out) {
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        testbench::WireValue value;
        if (sd_bus_message_read(m, "s", &name) >= 0 && testbench::ReadWireValue(m, value) > 0)
            out[name] = value.text;
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
}

void ReadInterfacesAdded(sd_bus_message* m, Signal& signal) {
    const char* object = nullptr;
    if (sd_bus_message_read(m, "o", &object) < 0) return;
    signal.object = object;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}") < 0) return;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}") > 0) {
        const char* interface = nullptr;
        if (sd_bus_message_read(m, "s", &interface) >= 0) {
            signal.interfaces.push_back(interface);
            if (signal.interfaces.back() == kReelInterface) {
                ReadProperties(m, signal.properties);
            } else {
                sd_bus_message_skip(m, "a{sv}");
            }
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
}

void ReadInterfacesRemoved(sd_bus_message* m, Signal& signal) {
    const char* object = nullptr;
    char** interfaces = nullptr;
    if (sd_bus_message_read(m, "o", &object) < 0) return;
    signal.object = object;
    if (sd_bus_message_read_strv(m, &interfaces) < 0) return;
    for (char** i = interfaces; i && *i; ++i) {
        signal.interfaces.push_back(*i);
        free(*i);
    }
    free(interfaces);
}

void ReadPropertiesChanged(sd_bus_message* m, Signal& signal) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0) return;
    signal.interfaces.push_back(interface);
    ReadProperties(m, signal.properties);
}

}  // namespace

std::vector<std::string> Briefs(const std::vector<Signal>& signals) {
    std::vector<std::string> briefs;
    for (const Signal& s : signals) briefs.push_back(s.Brief());
    return briefs;
}

BusPair::BusPair() : ObjectBus(kRoot) {
    WatchSignals([this](sd_bus_message* m) { signals_.push_back(ReadSignal(m)); });
}

bool BusPair::WaitForSignal(const std::string& brief, testbench::Bound bound) {
    return RunUntil(
        [&] {
            return std::any_of(signals_.begin(), signals_.end(),
                               [&](const Signal& s) { return s.Brief() == brief; });
        },
        bound);
}

std::string BusPair::Get(const std::string& path, const std::string& name) {
    const Reply reply = ObjectBus::Get(path, kReelInterface, name);
    return reply.Ok() ? reply.value.text : "error " + reply.error;
}

std::string BusPair::Set(const std::string& path, const std::string& name,
                         const testbench::TypedValue& value) {
    const std::string error = ObjectBus::Set(path, kReelInterface, name, value);
    return error.empty() ? error : "error " + error;
}

std::string BusPair::CallWithInt(const std::string& path, const std::string& member, int32_t argument) {
    sd_bus_message* m = NewCall(path, kReelInterface, member.c_str());
    sd_bus_message_append(m, "i", argument);
    const Reply reply = Call(m);
    return reply.Ok() ? "" : "error " + reply.error;
}

std::vector<Signal> BusPair::TakeSignals() {
    RoundTrip();
    std::vector<Signal> taken;
    taken.swap(signals_);
    return taken;
}

Signal ReadSignal(sd_bus_message* message) {
    Signal signal;
    signal.member = sd_bus_message_get_member(message);
    signal.sentFrom = sd_bus_message_get_path(message);
    signal.object = signal.sentFrom;
    if (signal.member == "InterfacesAdded") {
        ReadInterfacesAdded(message, signal);
    } else if (signal.member == "InterfacesRemoved") {
        ReadInterfacesRemoved(message, signal);
    } else if (signal.member == "PropertiesChanged") {
        ReadPropertiesChanged(message, signal);
    }
    return signal;
}

std::string CountWith(const std::map<std::string, std::string>& values) {
    std::string count;
    for (const auto& [name, text] : testbench::SimBoard::DefaultAttributes()) {
        if (name == "count") count = text;
    }
    std::istringstream lines(count);
    std::string line;
    std::string text;
    while (std::getline(lines, line)) {
        const std::string key = line.substr(0, line.find(':') + 1);
        auto replaced = values.find(key);
        if (replaced != values.end()) {
            if (replaced->second.empty()) continue;
            line = key + replaced->second;
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace reelobject
