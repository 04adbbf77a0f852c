/*
 * Builds the video client's test bench: a D-Bus mock of the video daemon started from the bench's
 * "video" template under the daemon's service name, controls that drive it, an event loop bounded
 * in time, a log of the client's signals and a count of open descriptors. SetValues, SetAnswer,
 * Grow and Emit all go through Control, which calls the mock's control interface over the mock's
 * own bus connection and throws on any failure. Reply, Calls and ClearCalls use the mock object
 * directly.
 */
#include "VideoBench.h"

#include <dirent.h>

#include <stdexcept>

#include "clients/VideoContract.h"

namespace video_test {

namespace {

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

testbench::DbusMockOptions StandInOptions(const std::string& parametersJson) {
    testbench::DbusMockOptions options;
    options.busName = Videod::contract::kServiceName;
    options.templ = testbench::BenchTemplate("video");
    options.parametersJson = parametersJson;
    return options;
}

}  // namespace

StandIn::StandIn(const std::string& parametersJson) : mock_(StandInOptions(parametersJson)) {}

// Each step runs only while r is non-negative, so r keeps the first failure, whether from creating
// the call, from `append` or from the call itself. The error and both messages are released before
// anything is thrown, on success and failure alike; `signature` appears only in the exception
// text.
void StandIn::Control(const char* member, const char* signature,
                      const std::function<int(sd_bus_message*)>& append) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(mock_.Bus(), &call, Videod::contract::kServiceName,
                                           Videod::contract::kPath, kMockInterface, member);
    if (r >= 0) r = append(call);
    if (r >= 0) r = sd_bus_call(mock_.Bus(), call, 0, &error, &reply);
    std::string why = error.message ? error.message : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    if (r < 0) throw std::runtime_error(std::string(member) + " (" + signature + ") failed: " + why);
}

void StandIn::SetValues(const std::string& valuesJson) {
    Control("SetValues", "s",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", valuesJson.c_str()); });
}

void StandIn::SetAnswer(const std::string& method, int32_t answer) {
    Control("SetAnswer", "si",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "si", method.c_str(), answer); });
}

void StandIn::Grow(const std::string& member, const std::string& path, bool nearLimit) {
    Control("Grow", "ssb", [&](sd_bus_message* m) {
        // The "b" type takes an int in sd_bus_message_append's variadic list, hence the cast.
        return sd_bus_message_append(m, "ssb", member.c_str(), path.c_str(), static_cast<int>(nearLimit));
    });
}

void StandIn::Emit(const std::string& interface, const std::string& member, const std::string& signature,
                   const std::vector<testbench::TypedValue>& arguments) {
    // The argument is the signal's interface, member and signature, then an array of variants into
    // which each TypedValue appends its own variant, so the mock emits exactly those types.
    // Appending stops at the first failure.
    Control("EmitSignal", "sssav", [&](sd_bus_message* m) {
        int r = sd_bus_message_append(m, "sss", interface.c_str(), member.c_str(), signature.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
        for (const auto& argument : arguments)
            if (r >= 0) r = argument.AppendVariant(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    });
}

void StandIn::Reply(const std::string& method, const std::string& in, const std::string& out,
                    const std::string& code) {
    mock_.AddMethod(Videod::contract::kPath, Videod::contract::kInterface, method, in, out, code);
}

// Flattens each recorded call into one string per argument, such as "u:1280" for an unsigned 1280,
// keeping the order in which the mock returns the calls.
std::vector<std::vector<std::string>> StandIn::Calls(const std::string& method) {
    std::vector<std::vector<std::string>> calls;
    for (const testbench::MockCall& call : mock_.MethodCalls(Videod::contract::kPath, method)) {
        std::vector<std::string> args;
        for (const testbench::WireValue& arg : call.args) args.push_back(arg.signature + ":" + arg.text);
        calls.push_back(args);
    }
    return calls;
}

void StandIn::ClearCalls() {
    mock_.ClearCalls(Videod::contract::kPath);
}

Loop::Loop() {
    if (sd_event_new(&loop_) < 0) throw std::runtime_error("sd_event_new failed");
}

Loop::~Loop() {
    sd_event_unref(loop_);
}

// At most 500 rounds, each waiting up to 10 ms (10 * 1000 microseconds), so about five seconds in
// all; the final done() lets a condition met in the last round still count.
bool Loop::RunUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) sd_event_run(loop_, 10 * 1000);
    return done();
}

SignalLog::SignalLog(Videod::VideoDaemonDbusHandler& client) {
    auto state = [this](sigc::signal<void, int>& signal, const std::string& label) {
        signal.connect([this, label](int value) { events.push_back(label + ":" + std::to_string(value)); });
    };
    state(client.RecordingStateChangedSignal, "recording");
    state(client.DruvetStateChangedSignal, "druvet");
    state(client.AutoLogStateChangedSignal, "autolog");
    state(client.PlaybackStateChangedSignal, "playback");
    auto grew = [this](sigc::signal<void, const std::string&, bool>& signal, const std::string& label) {
        signal.connect([this, label](const std::string& path, bool nearLimit) {
            events.push_back(label + ":" + path + "," + (nearLimit ? "1" : "0"));
        });
    };
    grew(client.VideoGrewSignal, "video-grew");
    grew(client.DruvetGrewSignal, "druvet-grew");
    grew(client.AutoLogGrewSignal, "autolog-grew");
}

bool SignalLog::Has(const std::string& event) const {
    for (const auto& e : events)
        if (e == event) return true;
    return false;
}

// For example stdin, stdout, stderr and the listing's own descriptor give four entries and a
// result of 3; -1 means /proc/self/fd could not be opened.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;  // the directory stream's own
}

}  // namespace video_test
