#include "testing/FakeNeighbours.h"

#include <stdexcept>

#include "base/Handles.h"

namespace testbench {

namespace {

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// A comma precedes every entry but the first, since a size above 1 means something follows the
// brace: {A, B} gives "{" + A-entry + ", " + B-entry + "}".
std::string ValuesJson(const TypedValues& values) {
    std::string json = "{";
    for (const auto& [name, value] : values)
        json += (json.size() > 1 ? ", " : "") + JsonString(name) + ": " + value.Json();
    return json + "}";
}

// One control call on the mock's org.freedesktop.DBus.Mock; the reply's text argument, if any.
template <typename... Args>
std::string Control(const DbusMock& mock, const char* path, const char* member, const char* signature,
                    Args... args) {
    base::Message reply;
    base::Error error;
    int r = sd_bus_call_method(mock.Bus(), mock.BusName().c_str(), path, kMockInterface, member, error.get(),
                               reply.out(), signature, args...);
    std::string text;
    const char* out = nullptr;
    // peek_type is positive only if the reply has an argument; a reply with none, or whose first
    // argument is not a string, leaves text empty.
    if (r >= 0 && sd_bus_message_peek_type(reply.get(), nullptr, nullptr) > 0 &&
        sd_bus_message_read_basic(reply.get(), 's', &out) > 0 && out)
        text = out;
    // Taken before the check so a failed call reports the mock's own message.
    const std::string why = error.Message();
    if (r < 0) throw std::runtime_error(mock.BusName() + ": " + member + " failed: " + why);
    return text;
}

}  // namespace

// Parameters declare one device with id kDeviceId whose MountPoint property is mount_'s path.
FakeStorage::FakeStorage()
    : mount_("velmora-storage"),
      mock_(BenchStandIn("storage", "{\"devices\": [{\"id\": " + JsonString(kDeviceId) +
                                        ", \"set\": {\"MountPoint\": " +
                                        TypedValue::String(mount_.Path()).Json() + "}}]}")) {}

void FakeStorage::RemoveDevice(const std::string& id) {
    Control(mock_, kRootPath, "RemoveDevice", "s", id.c_str());
}

void FakeStorage::SetValues(const std::string& path, const TypedValues& values) {
    Control(mock_, kRootPath, "SetValues", "ss", path.c_str(), ValuesJson(values).c_str());
}

FakeJobs::FakeJobs(const std::string& deviceId, const std::string& folder)
    : folder_(folder),
      mock_(BenchStandIn("jobs", "{\"job\": {\"id\": " + JsonString(kJobId) + ", \"device\": " +
                                     JsonString(deviceId) + ", \"folder\": " + JsonString(folder) + "}}")) {}

void FakeJobs::Refuse(const std::string& member, int32_t code) {
    Control(mock_, kPath, "Refuse", "si", member.c_str(), code);
}

std::string FakeJobs::MediaItems() const {
    return Control(mock_, kPath, "MediaItems", "");
}

FakeVideo::FakeVideo() : mock_(BenchStandIn("video", "{\"act\": true}")) {}

void FakeVideo::SetAnswer(const std::string& method, int32_t answer) {
    Control(mock_, kPath, "SetAnswer", "si", method.c_str(), answer);
}

void FakeVideo::SetDelay(const std::string& method, double seconds) {
    Control(mock_, kPath, "SetDelay", "sd", method.c_str(), seconds);
}

void FakeVideo::Grow(const std::string& member, const std::string& file, bool nearLimit) {
    // The bool is widened to int because "b" reads an int.
    Control(mock_, kPath, "Grow", "ssb", member.c_str(), file.c_str(), static_cast<int>(nearLimit));
}

void FakeVideo::SetValues(const TypedValues& values) {
    Control(mock_, kPath, "SetValues", "s", ValuesJson(values).c_str());
}

WireValue FakeVideo::Read(const std::string& name) const {
    std::string error;
    auto value = GetWireProperty(mock_.Bus(), kBusName, kPath, kInterface, name, &error);
    if (!value) throw std::runtime_error("FakeVideo: " + name + ": " + error);
    return *value;
}

FakeSync::FakeSync() : mock_(BenchStandIn("sync", "")) {}

void FakeSync::SetActive(bool active) {
    // Sync has no separate setter; the generic SetValues sets HasActiveSyncs.
    Control(mock_, kPath, "SetValues", "s",
            ValuesJson({{"HasActiveSyncs", TypedValue::Bool(active)}}).c_str());
}

namespace {

// timedated is not in BenchStandIn's table, so the options are built here, with templ a bare name
// rather than a BenchTemplate path.
DbusMockOptions TimedatedOptions(const std::string& zone) {
    DbusMockOptions options;
    options.bus = MockBus::System;
    options.busName = FakeTimedated::kBusName;
    options.templ = "timedated";
    options.parametersJson = "{\"Timezone\": " + JsonString(zone) + ", \"NTP\": true}";
    return options;
}

}  // namespace

FakeTimedated::FakeTimedated(const std::string& zone) : mock_(TimedatedOptions(zone)) {}

std::string FakeTimedated::Zone() const {
    std::string error;
    auto value = GetWireProperty(mock_.Bus(), kBusName, kPath, kInterface, "Timezone", &error);
    if (!value) throw std::runtime_error("FakeTimedated: Timezone: " + error);
    return value->text;
}

std::vector<std::string> FakeTimedated::Calls(const std::string& method) const {
    std::vector<std::string> calls;
    for (const MockCall& call : mock_.MethodCalls(kPath, method)) {
        std::string text;
        // Each call's arguments become one comma-joined string: texts "a" and "b" give "a,b".
        for (const WireValue& arg : call.args) text += (text.empty() ? "" : ",") + arg.text;
        calls.push_back(text);
    }
    return calls;
}

}  // namespace testbench
