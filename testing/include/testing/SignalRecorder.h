#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "testing/Wait.h"

namespace testbench {

// The arguments of a message, from the current position, as one text: basic values as text
// (booleans 1/0), arrays as [..], structs as (..), dictionary entries as key=value, separated by
// commas. A test compares a call's reply or a signal with it in one line.
std::string FormatArguments(sd_bus_message* message);

// One property an object-manager or property signal carries, its value as WireValue writes it.
struct RecordedProperty {
    std::string interface;
    std::string name;
    std::string value;
};

// One signal as a client received it.
struct RecordedSignal {
    std::string path;
    std::string interface;
    std::string member;
    std::string signature;
    std::string arguments;  // as FormatArguments writes them
    // What an InterfacesAdded, InterfacesRemoved or PropertiesChanged says, read from its
    // arguments: the object it is about (`path` for the others), the interfaces it names (added,
    // removed, or the one whose properties changed) and the values it carries, in the order sent.
    std::string object;
    std::vector<std::string> interfaces;
    std::vector<RecordedProperty> properties;

    // "Member(arg,arg,...)": the form tests compare.
    std::string Text() const { return member + "(" + arguments + ")"; }
};

// The signal in `message`, read from its start, as a recorder keeps it. For a client that watches
// signals on a connection of its own (an ObjectBus's WatchSignals).
RecordedSignal RecordSignal(sd_bus_message* message);

// Records the signals one sender sends, on a client connection of its own to the user bus (so it
// sees what any client would). Every wait is bounded: a signal that never comes throws.
class SignalRecorder {
public:
    using Filter = std::function<bool(const RecordedSignal&)>;

    // The signals of `sender` (a unique or well-known name) that pass `keep` (all when empty).
    explicit SignalRecorder(const std::string& sender, Filter keep = {});
    // The signals of the connection `emitter`; Collect() can then mark where "now" is.
    explicit SignalRecorder(sd_bus* emitter, Filter keep = {});
    SignalRecorder(const SignalRecorder&) = delete;
    SignalRecorder& operator=(const SignalRecorder&) = delete;

    // Sends a marker from the emitter and returns, as Text(), every signal that arrived before
    // it: a connection keeps its messages in order, so nothing emitted earlier is still on its
    // way. Only with an emitter.
    std::vector<std::string> Collect(Bound bound = Bound(10000));
    // Every signal, as Text(), up to and including the first one that reads `last`; throws when
    // it does not come within `bound`. The signals after it stay for the next call.
    std::vector<std::string> Until(const std::string& last, Bound bound = Bound(10000));
    // The same up to the first signal that `last` accepts (one whose arguments the test cannot
    // spell out in full, such as an InterfacesAdded with every property).
    std::vector<std::string> Until(const Filter& last, Bound bound = Bound(10000));
    // What has arrived so far and not been taken, in full; takes it.
    std::vector<RecordedSignal> Take();

private:
    static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void Open(const std::string& sender);
    void ProcessFor(int64_t microseconds);

    sd_bus* emitter_ = nullptr;
    Filter keep_;
    base::Bus bus_;
    base::Slot slot_;  // after its connection, so it goes first
    std::vector<RecordedSignal> seen_;
    long marker_ = -1;  // how many signals came before the marker, once it is in
};

}  // namespace testbench
