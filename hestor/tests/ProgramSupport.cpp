#include "ProgramSupport.h"

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "testing/SignalRecorder.h"
#include "testing/TypedValue.h"

namespace hestortest {

namespace {

int AppendArgument(sd_bus_message* m, char type, const std::string& text) {
    return testbench::TypedValue::FromText(type, text).Append(m);
}

std::string Attribute(const std::string& line, const std::string& name) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex(name + "=\"([^\"]*)\""))) return match[1];
    return "";
}

}  // namespace

SoundStandIns::SoundStandIns() : amixer_(dir_ / "amixer"), aplay_(dir_ / "aplay") {}

SoundStandIns& SharedSoundStandIns() {
    static SoundStandIns standIns;
    return standIns;
}

testbench::DaemonOptions Hestor(SoundStandIns& sound) {
    testbench::DaemonOptions options;
    options.binary = std::string(VELMORA_BINARY_DIR) + "/hestor/hestor";
    const char* path = getenv("PATH");
    options.environment.set["PATH"] = sound.Folder() + ":" + (path ? path : "/usr/bin:/bin");
    return options;
}

std::string CallControl(sd_bus* bus, const std::string& member, const std::string& signature,
                        const std::vector<std::string>& arguments, bool withText) {
    if (signature.size() != arguments.size()) throw std::invalid_argument("one argument per type");
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kControl, member.c_str());
    for (size_t i = 0; r >= 0 && i < signature.size(); ++i)
        r = AppendArgument(call, signature[i], arguments[i]);
    if (r >= 0) r = sd_bus_call(bus, call, 0, &error, &reply);
    std::string text = r < 0 ? std::string("error ") + (error.name ? error.name : std::to_string(r))
                             : testbench::FormatArguments(reply);
    if (r < 0 && withText) text += std::string(": ") + (error.message ? error.message : "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return text;
}

std::vector<IntrospectedMember> Introspect(sd_bus* bus, const std::string& service, const std::string& path,
                                           const std::string& interface) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Introspectable",
                               "Introspect", &error, &reply, "");
    const char* xml = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "s", &xml);
    const std::string text = r >= 0 && xml ? xml : "";
    const std::string failure = error.name ? error.name : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    if (r < 0) throw std::runtime_error("Introspect failed: " + failure);

    // sd-bus writes one element per line.
    std::vector<IntrospectedMember> members;
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    std::string in, out;
    while (std::getline(lines, line)) {
        if (line.find("<interface ") != std::string::npos) {
            inside = Attribute(line, "name") == interface;
            continue;
        }
        if (!inside) continue;
        if (line.find("</interface>") != std::string::npos) break;
        for (const char* kind : {"method", "property", "signal"}) {
            if (line.find(std::string("<") + kind + " ") == std::string::npos) continue;
            const bool method = std::string(kind) == "method";
            members.push_back({kind,
                               Attribute(line, "name"),
                               method ? "->" : Attribute(line, "type"),
                               Attribute(line, "access"),
                               {}});
            in.clear();
            out.clear();
        }
        if (members.empty()) continue;
        IntrospectedMember& current = members.back();
        if (line.find("<arg ") != std::string::npos) {
            (Attribute(line, "direction") == "out" ? out : in) += Attribute(line, "type");
            current.signature = current.kind == "method" ? in + "->" + out : in;
        } else if (line.find("<annotation ") != std::string::npos) {
            current.annotations.push_back(Attribute(line, "name") + "=" + Attribute(line, "value"));
        }
    }
    return members;
}

}  // namespace hestortest
