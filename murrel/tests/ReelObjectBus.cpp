#include "ReelObjectBus.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "testing/WireValue.h"

namespace reelobject {

namespace {

std::string ErrorText(const sd_bus_error* error) {
    return std::string("error ") + (error->name ? error->name : "?") + ": " +
           (error->message ? error->message : "");
}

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

ServiceClient::ServiceClient(const std::string& service) : service_(service) {
    if (sd_bus_open_user(&bus_) < 0 ||
        sd_bus_match_signal(bus_, &match_, service_.c_str(), nullptr, nullptr, nullptr, OnSignal, this) < 0) {
        throw std::runtime_error("ServiceClient: cannot watch " + service_);
    }
}

ServiceClient::~ServiceClient() {
    sd_bus_slot_unref(match_);
    sd_bus_flush_close_unref(bus_);
}

std::string ServiceClient::Get(const std::string& path, const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string text;
    if (sd_bus_call_method(bus_, service_.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           &error, &reply, "ss", kReelInterface, name.c_str()) < 0) {
        text = ErrorText(&error);
    } else {
        testbench::WireValue value;
        if (testbench::ReadWireValue(reply, value) > 0) text = value.text;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return text;
}

bool ServiceClient::Seen(const std::string& brief) const {
    return std::any_of(signals_.begin(), signals_.end(), [&](const Signal& s) { return s.Brief() == brief; });
}

bool ServiceClient::WaitForSignal(const std::string& brief, testbench::Bound bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!Seen(brief)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (sd_bus_process(bus_, nullptr) == 0) sd_bus_wait(bus_, 50000);
    }
    return true;
}

std::vector<Signal> ServiceClient::TakeSignals() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    std::vector<Signal> taken;
    taken.swap(signals_);
    return taken;
}

int ServiceClient::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    if (!sd_bus_message_is_signal(message, nullptr, nullptr)) return 0;
    static_cast<ServiceClient*>(userdata)->signals_.push_back(ReadSignal(message));
    return 0;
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
