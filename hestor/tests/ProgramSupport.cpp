#include "ProgramSupport.h"

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "base/Handles.h"
#include "testing/Introspection.h"
#include "testing/SignalRecorder.h"
#include "testing/TypedValue.h"

namespace hestortest {

namespace {

int AppendArgument(sd_bus_message* m, char type, const std::string& text) {
    return testbench::TypedValue::FromText(type, text).Append(m);
}

}  // namespace

SoundStandIns::SoundStandIns() : amixer_(dir_ / "amixer"), aplay_(dir_ / "aplay") {}

// A function-local static is built on first use and lives until the program exits, so every hestor
// started with the default shares one folder and one record of calls.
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
    base::Message call;
    base::Message reply;
    base::Error error;
    int r = sd_bus_message_new_method_call(bus, call.out(), kService, kPath, kControl, member.c_str());
    // The loop stops at the first failed append, and the negative r then skips the call.
    for (size_t i = 0; r >= 0 && i < signature.size(); ++i)
        r = AppendArgument(call.get(), signature[i], arguments[i]);
    if (r >= 0) r = sd_bus_call(bus, call.get(), 0, error.get(), reply.out());
    // The D-Bus error name comes first; a failure that set no error, such as one while building
    // the message, shows the negative return value instead.
    std::string text = r < 0 ? std::string("error ") + (error.IsSet() ? error.Name() : std::to_string(r))
                             : testbench::FormatArguments(reply.get());
    if (r < 0 && withText) text += std::string(": ") + error.Message();
    return text;
}

std::vector<IntrospectedMember> Introspect(sd_bus* bus, const std::string& service, const std::string& path,
                                           const std::string& interface) {
    const testbench::Introspection introspection = testbench::Introspect(bus, service, path);
    if (!introspection.error.empty()) throw std::runtime_error("Introspect failed: " + introspection.error);
    std::vector<IntrospectedMember> members;
    const testbench::IntrospectedInterface* found = introspection.Find(interface);
    // An interface that is absent gives an empty list, not an exception.
    if (found == nullptr) return members;
    for (const testbench::IntrospectedMember& m : found->members) {
        IntrospectedMember member{m.kind, m.name, m.type, m.access, {}};
        std::string in;
        for (const testbench::IntrospectedArgument& argument : m.arguments)
            if (argument.direction != "out") in += argument.type;
        // A method becomes "in->out", as in "uuu->sis". A signal with arguments overwrites its
        // type with those arguments, and a property keeps the type from introspection.
        if (m.kind == "method")
            member.signature = in + "->" + m.Types("out");
        else if (!m.arguments.empty())
            member.signature = in;
        for (const auto& [name, value] : m.annotations) member.annotations.push_back(name + "=" + value);
        members.push_back(std::move(member));
    }
    return members;
}

}  // namespace hestortest
