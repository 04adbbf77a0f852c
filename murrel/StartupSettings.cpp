#include "StartupSettings.h"

#include <cerrno>
#include <map>
#include <utility>

#include "base/Log.h"
#include "clients/ClientFrame.h"
#include "clients/SettingsContract.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "korrin/Calls.h"
#include "korrin/Codec.h"
#include "korrin/NeighbourReturn.h"

namespace Vuzazed {

namespace {

std::vector<std::string> KeysOf(const std::vector<Settingsd::SettingBinding>& rows) {
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const Settingsd::SettingBinding& row : rows) keys.push_back(row.key);
    return keys;
}

// The loop's read of a key that start-up could not have: the settings client's read without its
// failure line, since a daemon that still does not answer would get one for every try.
template <typename T>
int ReadAgain(const std::string& section, const std::string& key, std::any& value) {
    const std::string path = Settingsd::SETTINGS_ROOT_PATH + "/" + section;
    const clients::RemoteObject object{Settingsd::contract::kServiceName, path.c_str(),
                                       Settingsd::contract::kInterface,
                                       Settingsd::SETTINGS_CALL_TIMEOUT_USEC};
    T read{};
    const int r = clients::GetOn(nullptr, object.Property<T>(key.c_str()), read);
    if (r >= 0) value = std::move(read);
    return r;
}

using Reader = int (*)(const std::string& section, const std::string& key, std::any& value);

// By the key's D-Bus type, as the bindings' reads are made.
Reader ReaderAgain(const std::string& signature) {
    static const std::map<std::string, Reader> readers = {
        {Korrin::Codec<bool>::Signature(), ReadAgain<bool>},
        {Korrin::Codec<int32_t>::Signature(), ReadAgain<int32_t>},
        {Korrin::Codec<uint32_t>::Signature(), ReadAgain<uint32_t>},
        {Korrin::Codec<std::string>::Signature(), ReadAgain<std::string>},
        {Korrin::Codec<std::vector<std::string>>::Signature(), ReadAgain<std::vector<std::string>>},
    };
    const auto found = readers.find(signature);
    return found != readers.end() ? found->second : nullptr;
}

}  // namespace

SettingsTable::SettingsTable(std::string section, std::vector<Settingsd::SettingBinding> rows)
    : keys(KeysOf(rows)), bindings(std::move(section), std::move(rows)) {}

void StartupSettings::Read(const SettingsTable& table, const char* caller) {
    for (const std::string& key : table.keys) {
        Entry entry;
        entry.table = &table;
        entry.key = key;
        entry.caller = caller;
        entries_.push_back(std::move(entry));
        ReadEntry(entries_.back(), false);
    }
}

void StartupSettings::ReadEntry(Entry& entry, bool retry) {
    const Settingsd::SettingBinding* row = entry.table->bindings.Find(entry.key);
    if (!row) {
        entry.state = State::Refused;
        return;
    }
    // A type without a quiet read is read as at start-up.
    Reader again = nullptr;
    if (retry) again = ReaderAgain(row->signature);
    std::any value;
    const int r = (again ? again : row->read)(entry.table->bindings.Section(), entry.key, value);
    if (r >= 0) {
        entry.state = State::Read;
        entry.value = std::move(value);
        Apply(entry);
        return;
    }
    entry.state = Korrin::Unanswered(r) ? State::Missing : State::Refused;
    // A read that stays unanswered was logged at start-up; one more line for each try says nothing.
    if (retry && entry.state == State::Missing) return;
    if (row->logReadFailure) {
        const std::string& name = row->failureName.empty() ? row->key : row->failureName;
        Log(LOG_ERR, "%s: Failed to get %s setting", entry.caller.c_str(), name.c_str());
    }
}

void StartupSettings::Apply(Entry& entry) {
    const Settingsd::SettingBinding* row = entry.table->bindings.Find(entry.key);
    if (!row) return;
    entry.apply.Run([&] { (row->startup ? row->startup : row->apply)(entry.value); });
}

void StartupSettings::Heard(const SettingsTable& table, const sdbus_utils::TypedPropertyMap& changed) {
    for (Entry& entry : entries_) {
        if (entry.table != &table) continue;
        const auto setting = changed.find(entry.key);
        const Settingsd::SettingBinding* row = table.bindings.Find(entry.key);
        // A value the slot skipped (of another type, or none) tells nothing.
        if (setting == changed.end() || !row || setting->second.first != row->signature ||
            !setting->second.second.has_value())
            continue;
        // The change's own value has been applied by its slot; nothing kept is applied over it.
        entry.state = State::Heard;
        entry.value.reset();
    }
}

size_t StartupSettings::Missing() const {
    size_t missing = 0;
    for (const Entry& entry : entries_) missing += entry.state == State::Missing ? 1 : 0;
    return missing;
}

int StartupSettings::Follow(sd_bus* bus, sd_event* loop) {
    bus_ = bus;
    if (const size_t missing = Missing(); missing > 0) {
        Log(LOG_INFO, "%zu settings not read at start-up: reading them once the settings daemon answers",
            missing);
        waitingLogged_ = true;
    }
    // A read can take most of an event's bound: the callers waiting go first.
    retry_ = std::make_unique<Korrin::LoopRetry>(
        loop, "Reading the settings start-up left unread", [this] { return Step(); }, SD_EVENT_PRIORITY_IDLE);
    return retry_->Start(0);
}

std::optional<uint64_t> StartupSettings::Step() {
    // A value whose board command was cut short goes again once the board answers.
    bool board = true;
    for (Entry& entry : entries_) {
        if (entry.state != State::Read || entry.apply.Taken()) continue;
        if (entry.apply.Due()) Apply(entry);
        board = board && entry.apply.Taken();
    }
    Entry* next = nullptr;
    for (Entry& entry : entries_) {
        if (entry.state == State::Missing) {
            next = &entry;
            break;
        }
    }
    if (!next) {
        if (waitingLogged_) Log(LOG_INFO, "The settings not read at start-up are read");
        waitingLogged_ = false;
        if (!board) return Korrin::kLookUsec;
        return std::nullopt;
    }
    if (!Korrin::WorthAsking(bus_, Settingsd::contract::kServiceName)) return Korrin::kLookUsec;
    ReadEntry(*next, true);
    return next->state == State::Missing ? Korrin::kLookUsec : 0;
}

}  // namespace Vuzazed
