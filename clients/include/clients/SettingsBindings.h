#pragma once

#include <any>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "korrin/Codec.h"
#include "korrin/PropertyMaps.h"

// How a consumer follows the settings of one section: one table of {key, type, apply}, read once
// at start-up and applied again to every change the settings daemon announces, so the two paths
// cannot route a key differently.
//
//   const Settingsd::SettingsBindings cooling("cooling", {
//       Settingsd::Bind<std::string>("fanCtrlMode", [this](const std::string& v) { SetFanCtrlMode(v); }),
//       Settingsd::Bind<uint32_t>("manualFanSpeed", [this](uint32_t v) { SetManualFanSpeed(v); }),
//   });
//   cooling.ReadAll(__PRETTY_FUNCTION__);                  // start-up
//   settings.coolingSettingsChanged.connect(...Apply...);  // on change
namespace Settingsd {

// One key of a section: its D-Bus type, how to read it and what a value of it does.
struct SettingBinding {
    std::string key;
    std::string signature;
    // GetSetting of the key's type into `value`; its result.
    int (*read)(const std::string& section, const std::string& key, std::any& value);
    std::function<void(const std::any&)> apply;
    // Whether a failed start-up read is logged here too (the settings client always logs it).
    bool logReadFailure;
};

template <typename T>
SettingBinding Bind(const std::string& key, std::function<void(const T&)> apply, bool logReadFailure = true) {
    auto read = [](const std::string& section, const std::string& key, std::any& value) -> int {
        T read{};
        int r = SettingsDaemonDbusHandler::GetSetting(section, key, read);
        if (r >= 0) value = std::move(read);
        return r;
    };
    auto applyAny = [apply = std::move(apply)](const std::any& value) {
        if (const T* typed = std::any_cast<T>(&value)) apply(*typed);
    };
    return {key, Korrin::Codec<T>::Signature(), read, applyAny, logReadFailure};
}

class SettingsBindings {
public:
    SettingsBindings(std::string section, std::vector<SettingBinding> rows)
        : section_(std::move(section)), rows_(std::move(rows)) {}

    const std::string& Section() const { return section_; }

    // Reads and applies every key in table order. A key that cannot be read keeps the consumer's
    // value; with logReadFailure it is logged as "<caller>: Failed to get <key> setting".
    void ReadAll(const char* caller) const {
        for (const SettingBinding& row : rows_) {
            std::any value;
            if (row.read(section_, row.key, value) < 0) {
                if (row.logReadFailure) Log(LOG_ERR, "%s: Failed to get %s setting", caller, row.key.c_str());
                continue;
            }
            row.apply(value);
        }
    }

    // Applies the keys of a change in the change's (key) order. A key without a binding is left
    // alone; a value of another type than the binding's is skipped with LOG_WARNING. `visit`, when
    // given, sees every key of the change first, bound or not (a consumer that logs each name).
    void Apply(const sdbus_utils::TypedPropertyMap& changed,
               const std::function<void(const std::string& key)>& visit = nullptr) const {
        for (const auto& [key, setting] : changed) {
            if (visit) visit(key);
            const SettingBinding* row = Find(key);
            if (!row) continue;
            if (setting.first != row->signature) {
                Log(LOG_WARNING, "Setting %s ignored: type %s, expected %s", key.c_str(),
                    setting.first.c_str(), row->signature.c_str());
                continue;
            }
            if (!setting.second.has_value()) {
                Log(LOG_WARNING, "Setting %s ignored: no value", key.c_str());
                continue;
            }
            row->apply(setting.second);
        }
    }

    const SettingBinding* Find(const std::string& key) const {
        for (const SettingBinding& row : rows_) {
            if (row.key == key) return &row;
        }
        return nullptr;
    }

private:
    std::string section_;
    std::vector<SettingBinding> rows_;
};

}  // namespace Settingsd
