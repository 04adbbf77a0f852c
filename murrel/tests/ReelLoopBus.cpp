#include "ReelLoopBus.h"

#include <algorithm>
#include <stdexcept>

namespace reeltest {

namespace {

constexpr const char* kRootPath = "/com/velmora/common/Vuzaze1";
constexpr const char* kReelInterface = "com.velmora.common.Vuzaze1.reel";

void Check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(r));
}

std::string ChangedNames(sd_bus_message* m) {
    std::string names;
    Check(sd_bus_message_skip(m, "s"), "skip interface");
    Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}"), "enter changes");
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        Check(sd_bus_message_read(m, "s", &name), "read name");
        Check(sd_bus_message_skip(m, "v"), "skip value");
        Check(sd_bus_message_exit_container(m), "exit entry");
        if (!names.empty()) names += ",";
        names += name;
    }
    return names;
}

std::string SignalText(sd_bus_message* m) {
    const std::string member = sd_bus_message_get_member(m);
    if (member == "PropertiesChanged")
        return member + " " + sd_bus_message_get_path(m) + " " + ChangedNames(m);
    if (member == "InterfacesAdded" || member == "InterfacesRemoved") {
        const char* path = nullptr;
        Check(sd_bus_message_read(m, "o", &path), "read object path");
        return member + " " + path;
    }
    return member + " " + sd_bus_message_get_path(m);
}

}  // namespace

LoopBus::LoopBus() : ObjectBus(kRootPath) {
    WatchSignals([this](sd_bus_message* m) { signals_.push_back(SignalText(m)); });
}

LoopBus::Reply LoopBus::Get(const std::string& path, const std::string& name) {
    return ObjectBus::Get(path, kReelInterface, name);
}

std::string LoopBus::Set(const std::string& path, const std::string& name,
                         const testbench::TypedValue& value) {
    return ObjectBus::Set(path, kReelInterface, name, value);
}

std::vector<std::string> LoopBus::TakeSignals() {
    RoundTrip();
    std::vector<std::string> taken;
    taken.swap(signals_);
    return taken;
}

size_t LoopBus::CountSignal(const std::string& signal) const {
    return static_cast<size_t>(std::count(signals_.begin(), signals_.end(), signal));
}

}  // namespace reeltest
