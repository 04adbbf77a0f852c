/*
 * Turns D-Bus introspection XML into interfaces, their methods, properties and signals, and each
 * member's arguments and annotations. A small tag scanner splits the text into tags with their
 * attributes; it skips text between tags, comments and declarations. ReadIntrospection walks those
 * tags while tracking the current interface and member, so arguments and annotations attach only
 * inside an open member of an open interface. Introspect fetches the XML from a service's object.
 * On failure it returns an empty result carrying the D-Bus error name or an errno text.
 */
#include "testing/Introspection.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "base/Handles.h"

namespace testbench {
namespace {

// One tag of the XML: its element, its attributes, whether it closes (</x>) or closes itself (<x/>).
struct Tag {
    std::string element;
    std::map<std::string, std::string> attributes;
    bool closing = false;
    bool selfClosing = false;
};

// The attributes name="value" of a tag's text after its element.
std::map<std::string, std::string> Attributes(const std::string& text) {
    std::map<std::string, std::string> attributes;
    size_t at = 0;
    while (true) {
        const size_t equals = text.find("=\"", at);
        if (equals == std::string::npos) break;
        // The attribute name runs back from =" to the nearest whitespace. In ` name="Foo"
        // type="s"`, the first pass yields name -> Foo and resumes after Foo's closing quote, and
        // the second yields type -> s.
        size_t start = text.find_last_of(" \t\n", equals);
        start = start == std::string::npos ? 0 : start + 1;
        const size_t end = text.find('"', equals + 2);
        if (end == std::string::npos) break;
        // When an attribute repeats, the last value wins.
        attributes[text.substr(start, equals - start)] = text.substr(equals + 2, end - equals - 2);
        at = end + 1;
    }
    return attributes;
}

std::vector<Tag> Tags(const std::string& xml) {
    std::vector<Tag> tags;
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        const size_t end = xml.find('>', at);
        if (end == std::string::npos) break;
        std::string text = xml.substr(at + 1, end - at - 1);
        at = end + 1;
        // Skips <!...> comments and doctypes, and <?...?> declarations.
        if (text.empty() || text[0] == '!' || text[0] == '?') continue;
        Tag tag;
        tag.closing = text[0] == '/';
        if (tag.closing) text.erase(0, 1);
        // For <arg type="s"/>, the tag becomes element arg, self-closing, with attribute type ->
        // s.
        tag.selfClosing = !text.empty() && text.back() == '/';
        if (tag.selfClosing) text.pop_back();
        const size_t space = text.find_first_of(" \t\n");
        // With no whitespace, substr(0, npos) keeps the whole remaining text as the element name.
        tag.element = text.substr(0, space);
        if (space != std::string::npos) tag.attributes = Attributes(text.substr(space));
        tags.push_back(std::move(tag));
    }
    return tags;
}

}  // namespace

std::string IntrospectedMember::Types(const std::string& direction) const {
    std::string types;
    for (const IntrospectedArgument& argument : arguments)
        if (argument.direction == direction) types += argument.type;
    return types;
}

std::string IntrospectedMember::Annotation(const std::string& name) const {
    for (const auto& [key, value] : annotations)
        if (key == name) return value;
    // An absent annotation and one with an empty value both give "".
    return "";
}

const IntrospectedInterface* Introspection::Find(const std::string& name) const {
    for (const IntrospectedInterface& interface : interfaces)
        if (interface.name == name) return &interface;
    return nullptr;
}

Introspection ReadIntrospection(const std::string& xml) {
    Introspection result;
    result.xml = xml;
    IntrospectedInterface* interface = nullptr;
    IntrospectedMember* member = nullptr;
    for (Tag& tag : Tags(xml)) {
        const bool isMember = tag.element == "method" || tag.element == "property" || tag.element == "signal";
        if (tag.element == "interface") {
            member = nullptr;
            interface = nullptr;
            // Any interface tag clears both cursors, so tags after </interface> cannot attach to
            // the interface before it.
            if (tag.closing) continue;
            // A missing name attribute is read through operator[] and becomes an empty name.
            result.interfaces.push_back({tag.attributes["name"], {}});
            // Both cursors are re-pointed right after each push_back into the vector they point
            // into, so neither is used across a reallocation.
            if (!tag.selfClosing) interface = &result.interfaces.back();
        } else if (isMember && interface) {
            // A closing </method>, </property> or </signal> ends the member, so later args are
            // ignored until the next member opens.
            if (tag.closing) {
                member = nullptr;
                continue;
            }
            interface->members.push_back({tag.element,
                                          tag.attributes["name"],
                                          tag.attributes["type"],
                                          tag.attributes["access"],
                                          {},
                                          {}});
            // A self-closing member such as <property .../> takes no children.
            member = tag.selfClosing ? nullptr : &interface->members.back();
        } else if (tag.element == "arg" && member) {
            member->arguments.push_back({tag.attributes["type"], tag.attributes["direction"]});
        } else if (tag.element == "annotation" && member) {
            member->annotations.emplace_back(tag.attributes["name"], tag.attributes["value"]);
        }
    }
    return result;
}

Introspection Introspect(sd_bus* bus, const std::string& service, const std::string& path) {
    base::Error error;
    base::Message reply;
    const char* xml = nullptr;
    int r = sd_bus_call_method(bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Introspectable",
                               "Introspect", error.get(), reply.out(), "");
    if (r >= 0) r = sd_bus_message_read(reply.get(), "s", &xml);
    if (r >= 0 && xml != nullptr) return ReadIntrospection(xml);
    Introspection failed;
    // A D-Bus error is reported by its name. Otherwise a negative r gives its errno text, and a
    // null string with r >= 0 gives the text for EIO.
    failed.error = error.IsSet() ? error.Name() : std::strerror(r < 0 ? -r : EIO);
    return failed;
}

}  // namespace testbench
