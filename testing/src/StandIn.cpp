#include "testing/StandIn.h"

#include <dirent.h>

#include <stdexcept>

#include "base/Handles.h"

namespace testbench {

namespace {

DbusMockOptions Options(const std::string& templ, const std::string& service,
                        const std::string& parametersJson) {
    DbusMockOptions options;
    options.busName = service;
    options.templ = BenchTemplate(templ);
    options.parametersJson = parametersJson;
    return options;
}

}  // namespace

StandIn::StandIn(const std::string& templ, const std::string& service, const std::string& controlPath,
                 const std::string& parametersJson)
    : controlPath_(controlPath), mock_(Options(templ, service, parametersJson)) {}

void StandIn::Control(const std::string& method, const std::function<int(sd_bus_message*)>& append) {
    base::Message m;
    base::Message reply;
    base::Error error;
    // Each step runs only if the one before succeeded, and a timeout of 0 lets sd-bus use its
    // default; the first negative result throws with the bus error's message.
    int r = sd_bus_message_new_method_call(mock_.Bus(), m.out(), mock_.BusName().c_str(),
                                           controlPath_.c_str(), "org.freedesktop.DBus.Mock", method.c_str());
    if (r >= 0) r = append(m.get());
    if (r >= 0) r = sd_bus_call(mock_.Bus(), m.get(), 0, error.get(), reply.out());
    const std::string why = error.Message();
    if (r < 0) throw std::runtime_error("stand-in control " + method + " failed: " + why);
}

std::vector<std::vector<WireValue>> StandIn::Calls(const std::string& path, const std::string& method) {
    std::vector<std::vector<WireValue>> calls;
    for (const MockCall& call : mock_.MethodCalls(path, method)) calls.push_back(call.args);
    return calls;
}

void StandIn::Reply(const std::string& path, const std::string& interface, const std::string& method,
                    const std::string& in, const std::string& out, const std::string& code) {
    mock_.AddMethod(path, interface, method, in, out, code);
}

Loop::Loop() {
    if (sd_event_new(loop_.out()) < 0) throw std::runtime_error("sd_event_new failed");
}

bool Loop::RunUntil(const std::function<bool()>& done) {
    // At most 500 rounds of up to 10 ms each, so an idle loop gives up after about five seconds.
    for (int i = 0; i < 500 && !done(); ++i) sd_event_run(loop_.get(), 10 * 1000);
    return done();
}

LoopTicks::LoopTicks(sd_event* loop) {
    // The first tick comes 10 ms from now; the timer is enabled as ON rather than one-shot, so it
    // stays armed after firing.
    if (sd_event_add_time_relative(loop, timer_.out(), CLOCK_MONOTONIC, 10000, 0, OnTick, this) < 0 ||
        sd_event_source_set_enabled(timer_.get(), SD_EVENT_ON) < 0)
        throw std::runtime_error("the ticking timer could not be added");
}

int LoopTicks::OnTick(sd_event_source* source, uint64_t usec, void* userdata) {
    ++static_cast<LoopTicks*>(userdata)->count_;
    // The next deadline is 10 ms after this one's, not after the current time.
    sd_event_source_set_time(source, usec + 10000);
    return 0;
}

int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    // Skips "." and ".." and counts every other entry.
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;  // the directory stream's own
}

}  // namespace testbench
