#include "VideoBench.h"

#include "clients/VideoContract.h"

namespace video_test {

StandIn::StandIn(const std::string& parametersJson)
    : bench_("video", Videod::contract::kServiceName, Videod::contract::kPath, parametersJson) {}

void StandIn::SetValues(const std::string& valuesJson) {
    bench_.Control("SetValues",
                   [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", valuesJson.c_str()); });
}

void StandIn::SetAnswer(const std::string& method, int32_t answer) {
    bench_.Control("SetAnswer",
                   [&](sd_bus_message* m) { return sd_bus_message_append(m, "si", method.c_str(), answer); });
}

void StandIn::Grow(const std::string& member, const std::string& path, bool nearLimit) {
    bench_.Control("Grow", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ssb", member.c_str(), path.c_str(), static_cast<int>(nearLimit));
    });
}

void StandIn::Emit(const std::string& interface, const std::string& member, const std::string& signature,
                   const std::vector<testbench::TypedValue>& arguments) {
    bench_.Control("EmitSignal", [&](sd_bus_message* m) {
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
    bench_.Reply(Videod::contract::kPath, Videod::contract::kInterface, method, in, out, code);
}

std::vector<std::vector<std::string>> StandIn::Calls(const std::string& method) {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : bench_.Calls(Videod::contract::kPath, method)) {
        std::vector<std::string> args;
        for (const testbench::WireValue& arg : call) args.push_back(arg.signature + ":" + arg.text);
        calls.push_back(args);
    }
    return calls;
}

void StandIn::ClearCalls() {
    bench_.Mock().ClearCalls(Videod::contract::kPath);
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

}  // namespace video_test
