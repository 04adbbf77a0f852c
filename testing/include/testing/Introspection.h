#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <utility>
#include <vector>

namespace testbench {

// One <arg> of a member: its type and, for a method, "in" or "out" ("" when not written, as for
// a signal's).
struct IntrospectedArgument {
    std::string type;
    std::string direction;
};

// One method, property or signal as introspection lists it.
struct IntrospectedMember {
    std::string kind;  // "method", "property" or "signal"
    std::string name;
    std::string type;    // property only
    std::string access;  // property only: "read", "readwrite", ...
    std::vector<IntrospectedArgument> arguments;
    std::vector<std::pair<std::string, std::string>> annotations;  // name, value

    // The types of the arguments of one direction, one after the other ("" for those without).
    std::string Types(const std::string& direction) const;
    // The value of an annotation, or "" when the member has none of that name.
    std::string Annotation(const std::string& name) const;
};

struct IntrospectedInterface {
    std::string name;
    std::vector<IntrospectedMember> members;  // in the order they are listed
};

// What an object says of itself: the XML as it came, and its interfaces read from it.
struct Introspection {
    std::string xml;
    std::vector<IntrospectedInterface> interfaces;
    std::string error;  // the D-Bus error name (or errno text) of a call that failed, else ""

    // The interface of that name, or null.
    const IntrospectedInterface* Find(const std::string& name) const;
};

// The interfaces of introspection XML; elements it does not know (node, ...) are stepped over.
Introspection ReadIntrospection(const std::string& xml);

// Calls Introspect on `path` of `service` over `bus` and reads the answer. A failed call gives an
// Introspection with only `error` set.
Introspection Introspect(sd_bus* bus, const std::string& service, const std::string& path);

}  // namespace testbench
