#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "testing/DaemonRunner.h"

// Helpers for the tests that run the hestor program itself over private buses.
namespace hestortest {

constexpr const char* kService = "com.velmora.common.Controller1";
constexpr const char* kPath = "/com/velmora/common/Controller1";
constexpr const char* kControl = "com.velmora.common.Controller1.Control";

// The hestor binary of this build.
testbench::DaemonOptions Hestor();

// Calls a Control member with arguments given as text, one per character of `signature` (basic
// types only; booleans as "true"/"false"). The reply's arguments as FormatArguments writes them,
// or "error <name>" when the call fails ("error <name>: <text>" with `withText`).
std::string CallControl(sd_bus* bus, const std::string& member, const std::string& signature,
                        const std::vector<std::string>& arguments = {}, bool withText = false);

// One member of an interface as introspection shows it.
struct IntrospectedMember {
    std::string kind;  // "method", "property" or "signal"
    std::string name;
    std::string signature;                 // method: "in->out"; property and signal: its type
    std::string access;                    // property: "read" or "readwrite"
    std::vector<std::string> annotations;  // "name=value"

    bool operator==(const IntrospectedMember& o) const {
        return kind == o.kind && name == o.name && signature == o.signature && access == o.access &&
               annotations == o.annotations;
    }
};

// The members of `interface` at `path` of `service`, in the order introspection lists them.
std::vector<IntrospectedMember> Introspect(sd_bus* bus, const std::string& service, const std::string& path,
                                           const std::string& interface);

}  // namespace hestortest
