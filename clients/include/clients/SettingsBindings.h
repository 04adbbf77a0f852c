#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "base/LogText.h"
#include "base/LogThrottle.h"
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
//
// A row whose start-up read logs under another name, or acts otherwise than a change, says so
// with FailureName and AtStartup (below).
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
    // The name a failed start-up read's line gives; the key when empty.
    std::string failureName;
    // What a value read at start-up does, when that differs from a change; `apply` when empty.
    std::function<void(const std::any&)> startup;
};

namespace bindings_detail {

template <typename T>
std::function<void(const std::any&)> Untyped(std::function<void(const T&)> apply) {
    return [apply = std::move(apply)](const std::any& value) {
        if (const T* typed = std::any_cast<T>(&value)) apply(*typed);
    };
}

}  // namespace bindings_detail

// A binding as Bind makes it; the two calls below adjust it and it goes into a table as a
// SettingBinding.
//
//   Settingsd::Bind<bool>("atex", onChange).FailureName("atex_state").AtStartup(quietly)
template <typename T>
struct Binding : SettingBinding {
    // A failed start-up read logs "<caller>: Failed to get <name> setting".
    Binding FailureName(std::string name) && {
        failureName = std::move(name);
        return std::move(*this);
    }
    // A value read at start-up goes to `apply` instead of the change's apply.
    Binding AtStartup(std::function<void(const T&)> apply) && {
        startup = bindings_detail::Untyped<T>(std::move(apply));
        return std::move(*this);
    }
};

template <typename T>
Binding<T> Bind(const std::string& key, std::function<void(const T&)> apply, bool logReadFailure = true) {
    auto read = [](const std::string& section, const std::string& key, std::any& value) -> int {
        T read{};
        int r = SettingsDaemonDbusHandler::GetSetting(section, key, read);
        if (r >= 0) value = std::move(read);
        return r;
    };
    Binding<T> row;
    row.key = key;
    row.signature = Korrin::Codec<T>::Signature();
    row.read = read;
    row.apply = bindings_detail::Untyped<T>(std::move(apply));
    row.logReadFailure = logReadFailure;
    return row;
}

class SettingsBindings {
public:
    SettingsBindings(std::string section, std::vector<SettingBinding> rows)
        : section_(std::move(section)),
          rows_(std::move(rows)),
          ignored_(std::make_shared<base::LogThrottle>([section = section_](unsigned held) {
              Log(LOG_WARNING, "%u more settings of section %s ignored", held, section.c_str());
          })) {}

    const std::string& Section() const { return section_; }

    // Reads and applies (with the start-up apply where a row has one) every key in table order.
    // A key that cannot be read keeps the consumer's value; with logReadFailure it is logged as
    // "<caller>: Failed to get <failure name or key> setting".
    void ReadAll(const char* caller) const {
        for (const SettingBinding& row : rows_) {
            std::any value;
            if (row.read(section_, row.key, value) < 0) {
                if (row.logReadFailure) {
                    const std::string& name = row.failureName.empty() ? row.key : row.failureName;
                    Log(LOG_ERR, "%s: Failed to get %s setting", caller, name.c_str());
                }
                continue;
            }
            (row.startup ? row.startup : row.apply)(value);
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
            // A neighbour that floods wrong values gets one line a second, with the count.
            if (setting.first != row->signature) {
                if (ignored_->Allow())
                    Log(LOG_WARNING, "Setting %s ignored: type %s, expected %s", base::Clipped(key).c_str(),
                        base::Clipped(setting.first).c_str(), row->signature.c_str());
                continue;
            }
            if (!setting.second.has_value()) {
                if (ignored_->Allow())
                    Log(LOG_WARNING, "Setting %s ignored: no value", base::Clipped(key).c_str());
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
    // Shared by the copies of one table; used on the loop thread only, as the table is.
    std::shared_ptr<base::LogThrottle> ignored_;
};

}  // namespace Settingsd
