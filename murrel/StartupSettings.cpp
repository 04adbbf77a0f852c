#include "StartupSettings.h"

#include <cerrno>
#include <utility>

#include "base/Log.h"
#include "clients/SettingsContract.h"
#include "korrin/Calls.h"

namespace Vuzazed {

namespace {

// Between two looks at a settings daemon that does not answer; the call layer's own probes of a
// silent one are further apart still.
constexpr uint64_t kPauseUsec = 1000 * 1000;

std::vector<std::string> KeysOf(const std::vector<Settingsd::SettingBinding>& rows) {
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const Settingsd::SettingBinding& row : rows) keys.push_back(row.key);
    return keys;
}

// A result that says the settings daemon did not answer (ran out the bound, or the time left, or
// no one owns its name), as opposed to an answer that refused the read.
bool Unanswered(int result) {
    return result == -ETIMEDOUT || result == -EHOSTUNREACH;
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

void StartupSettings::ReadEntry(Entry& entry, bool again) {
    const Settingsd::SettingBinding* row = entry.table->bindings.Find(entry.key);
    if (!row) {
        entry.state = State::Refused;
        return;
    }
    std::any value;
    const int r = row->read(entry.table->bindings.Section(), entry.key, value);
    if (r >= 0) {
        entry.state = State::Read;
        entry.value = std::move(value);
        Apply(entry);
        return;
    }
    entry.state = Unanswered(r) ? State::Missing : State::Refused;
    // A read that stays unanswered was logged at start-up; one more line for each try says nothing.
    if (again && entry.state == State::Missing) return;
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
        if (entry.table != &table || changed.count(entry.key) == 0) continue;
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
    loop_ = loop;
    if (const size_t missing = Missing(); missing > 0) {
        Log(LOG_INFO, "%zu settings not read at start-up: reading them once the settings daemon answers",
            missing);
        waitingLogged_ = true;
    }
    Arm(0);
    return timer_ ? 0 : -ENOMEM;
}

void StartupSettings::Arm(uint64_t afterUsec) {
    timer_.reset();
    int r =
        loop_ ? sd_event_add_time_relative(loop_, timer_.out(), CLOCK_MONOTONIC, afterUsec, 0, OnTimer, this)
              : -ENOTCONN;
    // A read can take most of an event's bound: the callers waiting go first.
    if (r >= 0) r = sd_event_source_set_priority(timer_.get(), SD_EVENT_PRIORITY_IDLE);
    if (r < 0) Log(LOG_ERR, "Cannot read the settings start-up left unread: %d", r);
}

bool StartupSettings::SettingsOwned() const {
    base::Error error;
    base::Message reply;
    int r =
        Korrin::CallMethod(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", error.get(), reply.out(), "s", Settingsd::contract::kServiceName);
    int owned = 0;
    if (r >= 0) r = sd_bus_message_read(reply.get(), "b", &owned);
    // A bus that says nothing of the name leaves it to the daemon's own answer.
    return r < 0 || owned != 0;
}

void StartupSettings::Step() {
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
        if (!board) return Arm(kPauseUsec);
        timer_.reset();
        return;
    }
    if (!Korrin::IsAnswering(bus_, Settingsd::contract::kServiceName) || !SettingsOwned())
        return Arm(kPauseUsec);
    ReadEntry(*next, true);
    Arm(next->state == State::Missing ? kPauseUsec : 0);
}

int StartupSettings::OnTimer(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<StartupSettings*>(userdata);
    try {
        self->Step();
    } catch (...) {
        Log(LOG_ERR, "Reading the settings start-up left unread failed");
    }
    return 0;
}

}  // namespace Vuzazed
