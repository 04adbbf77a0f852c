#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/DbusMock.h"
#include "testing/TypedValue.h"

namespace testbench {

// How a test's settings daemon differs from the default table of testing/dbusmock/settings.py,
// which holds every section and key the unit's daemons read, with their exact types.
class SettingsOverrides {
public:
    // Serve `value` (with its own type, which may be the wrong one on purpose) for section/key.
    SettingsOverrides& Set(const std::string& section, const std::string& key, const TypedValue& value);
    // The section has no such key.
    SettingsOverrides& Remove(const std::string& section, const std::string& key);
    // The section has no object at all.
    SettingsOverrides& Drop(const std::string& section);

    std::string Json() const;

private:
    std::map<std::string, std::map<std::string, TypedValue>> set_;
    std::map<std::string, std::set<std::string>> remove_;
    std::set<std::string> drop_;
};

// The settings daemon com.velmora.common.Settings1 on the test's user bus.
class FakeSettings {
public:
    static constexpr const char* kBusName = "com.velmora.common.Settings1";
    static constexpr const char* kRootPath = "/com/velmora/common/Settings1";
    static constexpr const char* kInterface = "com.velmora.common.Settings1";

    explicit FakeSettings(const SettingsOverrides& overrides = {});

    static std::string SectionPath(const std::string& section) {
        return std::string(kRootPath) + "/" + section;
    }

    // Stores the values on the section object and emits one PropertiesChanged there with all of
    // them, typed as given. Throws when the section has no object.
    void Change(const std::string& section, const TypedValues& values);

    // What a client reads now; nullopt when the section or key is missing.
    std::optional<WireValue> Read(const std::string& section, const std::string& key) const;

    DbusMock& Mock() { return mock_; }

private:
    DbusMock mock_;
};

}  // namespace testbench
