/*
 * Puts the reel service's objects on a test bus rooted at the service's root path. Each signal the
 * service sends becomes one line of text, collected until TakeSignals hands it out. Get and Set
 * are fixed to the reel interface, so tests pass only the path and the property name.
 */
#include "ReelLoopBus.h"

#include <algorithm>

#include "testing/SignalRecorder.h"

namespace reeltest {

namespace {

constexpr const char* kRootPath = "/com/velmora/common/Vuzaze1";
constexpr const char* kReelInterface = "com.velmora.common.Vuzaze1.reel";

// A PropertiesChanged on /x that carries Mode then Total becomes "PropertiesChanged /x
// Mode,Total", with names in message order. Any other member becomes "<member> <object>", with no
// property list.
std::string SignalText(const testbench::RecordedSignal& signal) {
    const std::string text = signal.member + " " + signal.object;
    if (signal.member != "PropertiesChanged") return text;
    std::string names;
    for (const testbench::RecordedProperty& property : signal.properties)
        names += (names.empty() ? "" : ",") + property.name;
    return text + " " + names;
}

}  // namespace

LoopBus::LoopBus() : ObjectBus(kRootPath) {
    // Runs for each signal as it arrives on the bus; it appends to signals_ without any filtering.
    WatchSignals([this](sd_bus_message* m) { signals_.push_back(SignalText(testbench::RecordSignal(m))); });
}

LoopBus::Reply LoopBus::Get(const std::string& path, const std::string& name) {
    return ObjectBus::Get(path, kReelInterface, name);
}

std::string LoopBus::Set(const std::string& path, const std::string& name,
                         const testbench::TypedValue& value) {
    return ObjectBus::Set(path, kReelInterface, name, value);
}

// The round trip lets every signal sent before this call arrive first. The swap leaves signals_
// empty, so the next call returns only newer signals.
std::vector<std::string> LoopBus::TakeSignals() {
    RoundTrip();
    std::vector<std::string> taken;
    taken.swap(signals_);
    return taken;
}

// Counts only what has already arrived and not been taken, since it does no round trip.
size_t LoopBus::CountSignal(const std::string& signal) const {
    return static_cast<size_t>(std::count(signals_.begin(), signals_.end(), signal));
}

}  // namespace reeltest
