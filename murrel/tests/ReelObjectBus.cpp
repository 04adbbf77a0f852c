/*
 * Turns raw bus signals into Signal records and wraps ObjectBus calls so each answers with plain
 * text: the value, "", or "error <name>: <message>". BusPair collects signals as they arrive.
 * TakeSignals drains them after a round trip, while WaitForSignal runs the loop until one matches
 * but leaves them in place. CountWith builds counter text by editing the line-by-line count
 * attribute the simulated board starts with.
 */
#include "ReelObjectBus.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "testing/SignalRecorder.h"

namespace reelobject {

namespace {

// The kit's record as the reel tests read it: of an InterfacesAdded only the reel interface's
// properties.
Signal ReelSignal(const testbench::RecordedSignal& record) {
    // Properties start empty and are filled below. A PropertiesChanged keeps every property it
    // carries; other members keep only those of the reel interface.
    Signal signal{record.member, record.path, record.object, record.interfaces, {}};
    for (const testbench::RecordedProperty& property : record.properties) {
        if (record.member == "PropertiesChanged" || property.interface == kReelInterface)
            signal.properties[property.name] = property.value;
    }
    return signal;
}

}  // namespace

std::vector<std::string> Briefs(const std::vector<Signal>& signals) {
    std::vector<std::string> briefs;
    for (const Signal& s : signals) briefs.push_back(s.Brief());
    return briefs;
}

BusPair::BusPair() : ObjectBus(kRoot) {
    WatchSignals([this](sd_bus_message* m) { signals_.push_back(ReelSignal(testbench::RecordSignal(m))); });
}

bool BusPair::WaitForSignal(const std::string& brief, testbench::Bound bound) {
    return RunUntil(
        [&] {
            // The predicate is checked against everything collected so far, including signals that
            // arrived before this call.
            return std::any_of(signals_.begin(), signals_.end(),
                               [&](const Signal& s) { return s.Brief() == brief; });
        },
        bound);
}

std::string BusPair::Get(const std::string& path, const std::string& name) {
    const Reply reply = ObjectBus::Get(path, kReelInterface, name);
    // A failed Get becomes text, so tests can compare errors with StartsWith instead of checking a
    // separate flag.
    return reply.Ok() ? reply.value.text : "error " + reply.error;
}

std::string BusPair::Set(const std::string& path, const std::string& name,
                         const testbench::TypedValue& value) {
    const std::string error = ObjectBus::Set(path, kReelInterface, name, value);
    // An empty error passes through unchanged, so success is "".
    return error.empty() ? error : "error " + error;
}

std::string BusPair::CallWithInt(const std::string& path, const std::string& member, int32_t argument) {
    base::Message m = NewCall(path, kReelInterface, member.c_str());
    // The call carries exactly one int32 argument, typed "i".
    sd_bus_message_append(m.get(), "i", argument);
    const Reply reply = Call(std::move(m));
    return reply.Ok() ? "" : "error " + reply.error;
}

std::vector<Signal> BusPair::TakeSignals() {
    // Without this round trip, signals the service has sent but the client has not yet read would
    // be missed and show up in a later call.
    RoundTrip();
    std::vector<Signal> taken;
    taken.swap(signals_);
    return taken;
}

// Example: with a default line "reel_conn:1", CountWith("reel_conn:", "0") gives the same text
// with that line as "reel_conn:0". A key with an empty value drops its line. Keys that match no
// line add nothing. If the defaults hold no count attribute, the result is "".
std::string CountWith(const std::map<std::string, std::string>& values) {
    std::string count;
    for (const auto& [name, text] : testbench::SimBoard::DefaultAttributes()) {
        // The last count entry in the defaults wins if there is more than one.
        if (name == "count") count = text;
    }
    std::istringstream lines(count);
    std::string line;
    std::string text;
    while (std::getline(lines, line)) {
        // The key includes its colon, so tests pass keys like "vs1:". For a line with no colon,
        // find returns npos and npos + 1 wraps to 0, giving an empty key.
        const std::string key = line.substr(0, line.find(':') + 1);
        auto replaced = values.find(key);
        if (replaced != values.end()) {
            // An empty value means "leave the line out", which is how tests make a field
            // unreadable.
            if (replaced->second.empty()) continue;
            line = key + replaced->second;
        }
        // Every kept line ends in "\n", including the last one.
        text += line + "\n";
    }
    return text;
}

}  // namespace reelobject
