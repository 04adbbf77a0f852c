#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardStep.h"
#include "clients/SettingsBindings.h"
#include "korrin/NeighbourReturn.h"
#include "korrin/PropertyMaps.h"

namespace Vuzazed {

// A section's bindings with their keys in table order, which the bindings do not list.
struct SettingsTable {
    SettingsTable(std::string section, std::vector<Settingsd::SettingBinding> rows);

    std::vector<std::string> keys;
    Settingsd::SettingsBindings bindings;
};

// The settings murrel reads at start-up, each read once. The start-up shares one bound with all it
// reads from its neighbours, so a slow or absent settings daemon leaves reads that were not
// answered; they are kept as missing and read from the loop once the daemon answers again (its
// name has an owner and the call layer no longer takes it for silent), one read a loop event, each
// value applied as it arrives. A value read but applied without time left for the board command
// is applied again from the loop once the board answers. What was read is kept and never asked for again, nor
// is a key that a change announced in the meantime.
class StartupSettings {
public:
    StartupSettings() = default;
    ~StartupSettings() = default;
    StartupSettings(const StartupSettings&) = delete;
    StartupSettings& operator=(const StartupSettings&) = delete;

    // Reads every key of `table` now, in order, and applies each value read as start-up applies
    // it. A read that fails is logged "<caller>: Failed to get <name> setting" (where the row
    // logs it), once, whether or not it is read again later. `table` outlives the loop's run.
    void Read(const SettingsTable& table, const char* caller);

    // The settings daemon announced a change of `table`: the keys it carries are known now.
    void Heard(const SettingsTable& table, const sdbus_utils::TypedPropertyMap& changed);

    // From the next event of `loop` on, does what start-up left undone, as above; `bus` names the
    // bus the settings daemon is on. 0, or a negative errno when the loop takes no timer.
    int Follow(sd_bus* bus, sd_event* loop);

    // The keys not read yet for want of an answer.
    size_t Missing() const;

private:
    enum class State {
        Missing,  // not answered: read again once the daemon answers
        Read,     // the value is kept
        Refused,  // answered with a failure (no such key, another type): as on a unit without it
        Heard,    // a change brought it
    };
    struct Entry {
        const SettingsTable* table = nullptr;
        std::string key;
        std::string caller;
        State state = State::Missing;
        std::any value;
        BoardStep apply;
    };

    // Reads one key; `retry` for the loop's reads, which log nothing of a read left unanswered.
    void ReadEntry(Entry& entry, bool retry);
    void Apply(Entry& entry);
    // One event of the loop: one step of what is left; the pause before the next, or none when
    // nothing is left.
    std::optional<uint64_t> Step();

    std::vector<Entry> entries_;
    sd_bus* bus_ = nullptr;
    std::unique_ptr<Korrin::LoopRetry> retry_;
    bool waitingLogged_ = false;
};

}  // namespace Vuzazed
