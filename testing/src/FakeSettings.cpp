/*
 * Builds the override set a mock settings service starts from, then drives that mock over D-Bus.
 * SettingsOverrides collects keys to set, keys to remove and whole sections to drop through
 * chainable calls, and Json serialises all three into one object. FakeSettings hands that JSON to
 * BenchStandIn when it is constructed. It then changes a section through the mock's ChangeSettings
 * method and reads single keys back as properties on the section's object path.
 */
#include "testing/FakeSettings.h"

#include <stdexcept>

#include "base/Handles.h"

namespace testbench {

SettingsOverrides& SettingsOverrides::Set(const std::string& section, const std::string& key,
                                          const TypedValue& value) {
    // insert_or_assign makes a later Set of the same key replace the earlier value instead of
    // being ignored.
    set_[section].insert_or_assign(key, value);
    return *this;
}

SettingsOverrides& SettingsOverrides::Remove(const std::string& section, const std::string& key) {
    remove_[section].insert(key);
    return *this;
}

SettingsOverrides& SettingsOverrides::Drop(const std::string& section) {
    drop_.insert(section);
    return *this;
}

std::string SettingsOverrides::Json() const {
    auto list = [](const std::set<std::string>& names) {
        std::string out = "[";
        // The separator test works because out holds only "[" before the first name; drop_ and
        // each remove_ entry are std::set, so names come out sorted and without duplicates.
        for (const auto& n : names) out += (out.size() > 1 ? ", " : "") + JsonString(n);
        return out + "]";
    };
    std::string set = "{";
    for (const auto& [section, keys] : set_) {
        set += (set.size() > 1 ? ", " : "") + JsonString(section) + ": {";
        bool first = true;
        for (const auto& [key, value] : keys) {
            set += (first ? "" : ", ") + JsonString(key) + ": " + value.Json();
            first = false;
        }
        set += "}";
    }
    set += "}";
    std::string remove = "{";
    for (const auto& [section, keys] : remove_)
        remove += (remove.size() > 1 ? ", " : "") + JsonString(section) + ": " + list(keys);
    remove += "}";
    // Set("a", "k", v) alone gives {"set": {"a": {"k": <v as JSON>}}, "remove": {}, "drop": []}.
    return "{\"set\": " + set + ", \"remove\": " + remove + ", \"drop\": " + list(drop_) + "}";
}

FakeSettings::FakeSettings(const SettingsOverrides& overrides)
    : mock_(BenchStandIn("settings", overrides.Json())) {}

void FakeSettings::Change(const std::string& section, const TypedValues& values) {
    base::Message message;
    base::Message reply;
    base::Error error;
    int r = sd_bus_message_new_method_call(mock_.Bus(), message.out(), kBusName, kRootPath,
                                           "org.freedesktop.DBus.Mock", "ChangeSettings");
    sd_bus_message* call = message.get();
    if (r >= 0) r = sd_bus_message_append(call, "s", section.c_str());
    if (r >= 0) r = AppendTypedValues(call, values);
    // Each step runs only if the one before succeeded, so r ends up holding the first failure.
    if (r >= 0) r = sd_bus_call(mock_.Bus(), call, 0, error.get(), reply.out());
    // The error text is read even on success; it only reaches the exception when r is negative.
    const std::string why = error.Message();
    if (r < 0) throw std::runtime_error("FakeSettings: change of " + section + " failed: " + why);
}

std::optional<WireValue> FakeSettings::Read(const std::string& section, const std::string& key) const {
    return GetWireProperty(mock_.Bus(), kBusName, SectionPath(section), kInterface, key);
}

}  // namespace testbench
