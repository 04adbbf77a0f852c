/*
 * Records the D-Bus signals sent by one connection and turns them into comparable text. Each
 * recorder opens its own user-bus connection with a match on that sender. OnSignal converts each
 * signal into a RecordedSignal and keeps it if the filter allows; the record holds the header
 * fields, a flat text of the arguments, and, for the standard property and object-manager signals,
 * the interfaces, object and properties they concern. Collect sends a marker signal from the
 * emitter and waits for it to come back. Until waits for one chosen signal, and both return and
 * drop everything up to their stopping point. Signals arrive only while Collect, Until or Take
 * process the connection.
 */
#include "testing/SignalRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "testing/WireValue.h"

namespace testbench {

namespace {

constexpr const char* kMarkerInterface = "com.velmora.test.Marker";

void FormatValue(sd_bus_message* m, char type, const char* contents, std::string& out);

// Reads the remaining arguments at the current level and joins them with commas: a string "x"
// followed by an int32 7 gives "x,7".
std::string FormatAll(sd_bus_message* m) {
    std::string out;
    char type;
    const char* contents;
    bool first = true;
    while (sd_bus_message_peek_type(m, &type, &contents) > 0) {
        if (!first) out += ",";
        first = false;
        FormatValue(m, type, contents, out);
    }
    return out;
}

template <typename T>
std::string ReadBasic(sd_bus_message* m, char type) {
    T value{};
    if (sd_bus_message_read_basic(m, type, &value) < 0) throw std::runtime_error("cannot read a value");
    // Text comes from std::to_string, so a double prints with six decimals (1.5 gives "1.500000")
    // and a byte prints as its number.
    return std::to_string(value);
}

void FormatValue(sd_bus_message* m, char type, const char* contents, std::string& out) {
    switch (type) {
        case SD_BUS_TYPE_ARRAY:
        case SD_BUS_TYPE_STRUCT:
        case SD_BUS_TYPE_VARIANT:
        case SD_BUS_TYPE_DICT_ENTRY: {
            if (sd_bus_message_enter_container(m, type, contents) < 0)
                throw std::runtime_error("cannot enter");
            std::string inner = FormatAll(m);
            sd_bus_message_exit_container(m);
            // An "a{si}" holding a -> 1 and b -> 2 gives "[a=1,b=2]"; a struct of "x" and 7 gives
            // "(x,7)"; a variant shows only its content.
            if (type == SD_BUS_TYPE_ARRAY) {
                out += "[" + inner + "]";
            } else if (type == SD_BUS_TYPE_STRUCT) {
                out += "(" + inner + ")";
            } else if (type == SD_BUS_TYPE_DICT_ENTRY) {
                const size_t comma = inner.find(',');
                // Turns the first comma of "key,value" into '='.
                if (comma != std::string::npos) inner[comma] = '=';
                out += inner;
            } else {
                out += inner;
            }
            return;
        }
        case SD_BUS_TYPE_STRING:
        case SD_BUS_TYPE_OBJECT_PATH:
        case SD_BUS_TYPE_SIGNATURE: {
            const char* s = nullptr;
            if (sd_bus_message_read_basic(m, type, &s) < 0) throw std::runtime_error("cannot read a text");
            out += s;
            return;
        }
        case SD_BUS_TYPE_BYTE:
            out += ReadBasic<uint8_t>(m, type);
            return;
        case SD_BUS_TYPE_BOOLEAN:
            out += ReadBasic<int>(m, type);
            return;
        case SD_BUS_TYPE_INT16:
            out += ReadBasic<int16_t>(m, type);
            return;
        case SD_BUS_TYPE_UINT16:
            out += ReadBasic<uint16_t>(m, type);
            return;
        case SD_BUS_TYPE_INT32:
            out += ReadBasic<int32_t>(m, type);
            return;
        case SD_BUS_TYPE_UINT32:
            out += ReadBasic<uint32_t>(m, type);
            return;
        case SD_BUS_TYPE_INT64:
            out += ReadBasic<int64_t>(m, type);
            return;
        case SD_BUS_TYPE_UINT64:
            out += ReadBasic<uint64_t>(m, type);
            return;
        case SD_BUS_TYPE_DOUBLE:
            out += ReadBasic<double>(m, type);
            return;
        default:
            // Types not listed here, such as unix fds, throw; RecordSignal and ObjectBus catch the
            // exception and keep a fallback text.
            throw std::runtime_error(std::string("unexpected type ") + type);
    }
}

std::string OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// An "a{sv}" of `interface` into `out`; what cannot be read ends the walk.
void ReadProperties(sd_bus_message* m, const std::string& interface, std::vector<RecordedProperty>& out) {
    // <= 0 also stops quietly when the next argument is not an "a{sv}".
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        WireValue value;
        // Each property keeps the text form ReadWireValue produces for its value.
        if (sd_bus_message_read(m, "s", &name) <= 0 || ReadWireValue(m, value) <= 0) return;
        out.push_back({interface, name, value.text});
        if (sd_bus_message_exit_container(m) < 0) return;
    }
    // Leaves the array so the caller can go on to the next argument.
    sd_bus_message_exit_container(m);
}

void ReadSubject(sd_bus_message* m, RecordedSignal& signal) {
    const char* text = nullptr;
    // The signature is checked as well as the member. A same-named signal with other arguments
    // keeps only its header fields and argument text, and its object stays at the path.
    if (signal.member == "PropertiesChanged" && signal.signature == "sa{sv}as") {
        if (sd_bus_message_read(m, "s", &text) <= 0) return;
        signal.interfaces.push_back(text);
        ReadProperties(m, text, signal.properties);
    } else if (signal.member == "InterfacesAdded" && signal.signature == "oa{sa{sv}}") {
        if (sd_bus_message_read(m, "o", &text) <= 0) return;
        signal.object = text;
        // Each interface entry is read like a PropertiesChanged body: its name, then its a{sv}.
        if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}") <= 0) return;
        while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}") > 0) {
            if (sd_bus_message_read(m, "s", &text) <= 0) return;
            signal.interfaces.push_back(text);
            ReadProperties(m, text, signal.properties);
            if (sd_bus_message_exit_container(m) < 0) return;
        }
    } else if (signal.member == "InterfacesRemoved" && signal.signature == "oas") {
        if (sd_bus_message_read(m, "o", &text) <= 0) return;
        signal.object = text;
        if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") <= 0) return;
        while (sd_bus_message_read(m, "s", &text) > 0) signal.interfaces.push_back(text);
    }
}

}  // namespace

// Formats from the message's current read position onward.
std::string FormatArguments(sd_bus_message* message) {
    return FormatAll(message);
}

SignalRecorder::SignalRecorder(const std::string& sender, Filter keep) : keep_(std::move(keep)) {
    Open(sender);
}

// Only this constructor sets emitter_, which Collect needs in order to send the marker.
SignalRecorder::SignalRecorder(sd_bus* emitter, Filter keep) : emitter_(emitter), keep_(std::move(keep)) {
    const char* sender = nullptr;
    if (sd_bus_get_unique_name(emitter_, &sender) < 0) throw std::runtime_error("emitter has no name");
    Open(sender);
}

void SignalRecorder::Open(const std::string& sender) {
    if (sd_bus_open_user(bus_.out()) < 0)
        throw std::runtime_error("SignalRecorder: cannot open the user bus");
    // The match filters by sender only, so any path, interface and member is accepted.
    if (sd_bus_match_signal(bus_.get(), slot_.out(), sender.c_str(), nullptr, nullptr, nullptr, OnSignal,
                            this) < 0)
        throw std::runtime_error("SignalRecorder: cannot watch " + sender);
}

// Builds a RecordedSignal from a message's header fields, its argument text and, where the member
// and signature match, its subject.
RecordedSignal RecordSignal(sd_bus_message* message) {
    RecordedSignal signal;
    signal.interface = OrEmpty(sd_bus_message_get_interface(message));
    signal.path = OrEmpty(sd_bus_message_get_path(message));
    signal.member = OrEmpty(sd_bus_message_get_member(message));
    signal.signature = OrEmpty(sd_bus_message_get_signature(message, 1));
    // Rewinds so formatting starts at the first argument even if the message was partly read
    // before.
    sd_bus_message_rewind(message, 1);
    try {
        signal.arguments = FormatArguments(message);
    } catch (const std::exception& e) {
        // A formatting failure is kept as "<reason>", so the signal is still recorded.
        signal.arguments = std::string("<") + e.what() + ">";
    }
    // object defaults to the path; ReadSubject replaces it for InterfacesAdded and
    // InterfacesRemoved.
    signal.object = signal.path;
    if (sd_bus_message_rewind(message, 1) >= 0) ReadSubject(message, signal);
    // Leaves the message rewound for any later reader.
    sd_bus_message_rewind(message, 1);
    return signal;
}

int SignalRecorder::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SignalRecorder*>(userdata);
    if (!sd_bus_message_is_signal(message, nullptr, nullptr)) return 0;
    if (OrEmpty(sd_bus_message_get_interface(message)) == std::string(kMarkerInterface)) {
        // Only the first marker counts. marker_ becomes the number of signals recorded before it,
        // which is the end index Collect uses; markers themselves are never recorded.
        if (self->marker_ < 0) self->marker_ = static_cast<long>(self->seen_.size());
        return 0;
    }
    RecordedSignal signal = RecordSignal(message);
    // The filter runs after conversion; with no filter, every signal is kept.
    if (!self->keep_ || self->keep_(signal)) self->seen_.push_back(std::move(signal));
    return 0;
}

void SignalRecorder::ProcessFor(int64_t microseconds) {
    // sd_bus_process handles at most one message per call and returns 0 when none is ready; only
    // then does it block, for up to the given time.
    if (sd_bus_process(bus_.get(), nullptr) == 0)
        sd_bus_wait(bus_.get(), static_cast<uint64_t>(microseconds));
}

std::vector<std::string> SignalRecorder::Collect(Bound bound) {
    if (emitter_ == nullptr) throw std::logic_error("SignalRecorder: Collect needs the emitter");
    marker_ = -1;
    if (sd_bus_emit_signal(emitter_, "/com/velmora/test", kMarkerInterface, "Marker", "") < 0 ||
        sd_bus_flush(emitter_) < 0) {
        throw std::runtime_error("SignalRecorder: cannot send the marker");
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (marker_ < 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("SignalRecorder: the marker never came back");
        ProcessFor(100000);
    }
    // With three signals seen before the marker, marker_ is 3 and exactly those three are
    // returned; anything recorded after the marker stays for the next call.
    const auto end = seen_.begin() + marker_;
    marker_ = -1;
    std::vector<std::string> texts;
    for (auto it = seen_.begin(); it != end; ++it) texts.push_back(it->Text());
    seen_.erase(seen_.begin(), end);
    return texts;
}

std::vector<std::string> SignalRecorder::Until(const std::string& last, Bound bound) {
    try {
        // Matches by full text form; a timeout is rethrown with the awaited text in the message.
        return Until([&](const RecordedSignal& s) { return s.Text() == last; }, bound);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("SignalRecorder: the signal " + last + " never came");
    }
}

std::vector<std::string> SignalRecorder::Until(const Filter& last, Bound bound) {
    auto find = [&] { return std::find_if(seen_.begin(), seen_.end(), last); };
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (find() == seen_.end()) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("SignalRecorder: the awaited signal never came");
        // Waits in 50 ms steps, so the deadline can be overrun by about that much.
        ProcessFor(50000);
    }
    // The first matching signal and all before it are returned and removed. Later ones stay: with
    // A, B, C seen and B awaited, A and B are returned and C is left.
    const auto end = find() + 1;
    std::vector<std::string> texts;
    for (auto it = seen_.begin(); it != end; ++it) texts.push_back(it->Text());
    seen_.erase(seen_.begin(), end);
    return texts;
}

std::vector<RecordedSignal> SignalRecorder::Take() {
    // Processes only what is already readable, without waiting, then hands over the whole list and
    // leaves it empty.
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
    std::vector<RecordedSignal> taken;
    taken.swap(seen_);
    return taken;
}

}  // namespace testbench
