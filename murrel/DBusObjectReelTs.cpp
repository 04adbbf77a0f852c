/*
 * Serves the board's calibration coefficients over D-Bus, reading each one from HAL::Reel on every
 * Get. Their announcement is throttled through a single event-loop timer. ReelCoeffChanged arms
 * the timer when none is pending and otherwise only sets announceAgain. When the timer fires,
 * OnAnnouncementDue drops the source, announces all fourteen properties and re-arms once if a
 * report came in between. pendingAnnouncement is the state they share; it is empty while no timer
 * is due.
 */
#include "DBusObjectReelTs.h"

#include <exception>
#include <iterator>

#include "HalReel.h"
#include "ReelAnswers.h"
#include "base/Log.h"
#include "clients/VuzazeContract.h"

namespace Vuzazed {

namespace {

// A coefficient and its key in the reel_ts_coeffs attribute.
struct CoefficientKey {
    // Its name serves the vtable row, the unreadable-property error and the announcement alike.
    Korrin::ReadOnlyPropertyOf<int32_t> property;
    const char* key;
};

// In the order in which they are announced, after Applied and AppliedName.
constexpr CoefficientKey kCoefficients[] = {
    {contract::reel_ts::Fx1Base, "fx^1_base:"}, {contract::reel_ts::Fx1Exp, "fx^1_exp:"},
    {contract::reel_ts::Fx2Base, "fx^2_base:"}, {contract::reel_ts::Fx2Exp, "fx^2_exp:"},
    {contract::reel_ts::Fx3Base, "fx^3_base:"}, {contract::reel_ts::Fx3Exp, "fx^3_exp:"},
    {contract::reel_ts::Ux1Base, "ux^1_base:"}, {contract::reel_ts::Ux1Exp, "ux^1_exp:"},
    {contract::reel_ts::Ux2Base, "ux^2_base:"}, {contract::reel_ts::Ux2Exp, "ux^2_exp:"},
    {contract::reel_ts::Ux3Base, "ux^3_base:"}, {contract::reel_ts::Ux3Exp, "ux^3_exp:"},
};
// Twelve entries, turned into template indices 0 to 11 so that each coefficient gets its own
// getter instance.
constexpr size_t kCoefficientCount = std::size(kCoefficients);

// The loop may run a timer this much late; the default (250 ms) would be longer than the delay.
constexpr uint64_t kAnnouncementAccuracyUs = 1000;

}  // namespace

DBusObjectReelTs::DBusObjectReelTs(sd_bus* bus, sd_event* event)
    : DbusObject(kPath, kInterface, Presence::Announced), event(event) {
    InitializeVtable();
    int r = Register(bus);
    if (r < 0) Log(LOG_ERR, "[DBusObjectReelTs]: Failed to register reel ts vtable: %d", r);
}

DBusObjectReelTs::~DBusObjectReelTs() {
    // A timer left behind would fire into the freed object.
    pendingAnnouncement.reset();
}

// Looks up the key at the compile-time Index and reads it from the board. A failed read fills the
// error with the property's name and returns what UnreadableProperty gives.
template <size_t Index>
int DBusObjectReelTs::Coefficient(int32_t& value, sd_bus_error* error) const {
    const CoefficientKey& c = kCoefficients[Index];
    return HAL::Reel::GetTsValue(c.key, value) ? 0 : UnreadableProperty(error, c.property.Name());
}

// Expands to one read-only row per index, each bound to its own Coefficient<Index>, in table
// order.
template <size_t... Index>
std::vector<Korrin::Member> DBusObjectReelTs::CoefficientRows(std::index_sequence<Index...>) {
    return {Korrin::ReadOnlyProperty<&DBusObjectReelTs::Coefficient<Index>>(
        kCoefficients[Index].property, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE)...};
}

void DBusObjectReelTs::InitializeVtable() {
    const uint64_t flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    std::vector<Korrin::Member> rows = {
        Korrin::ReadOnlyProperty<&DBusObjectReelTs::Applied>(contract::reel_ts::Applied, flags),
        Korrin::ReadOnlyProperty<&DBusObjectReelTs::AppliedName>(contract::reel_ts::AppliedName, flags),
    };
    // The coefficient rows follow Applied and AppliedName, the same order in which Announce names
    // them.
    for (Korrin::Member& row : CoefficientRows(std::make_index_sequence<kCoefficientCount>()))
        rows.push_back(std::move(row));
    Korrin::BuildVtable(vtable, rows);
}

int DBusObjectReelTs::Applied(int32_t& value, sd_bus_error* error) const {
    return HAL::Reel::GetTsApplied(value) ? 0 : UnreadableProperty(error, "Applied");
}

int DBusObjectReelTs::AppliedName(std::string& value, sd_bus_error* error) const {
    return HAL::Reel::GetTsAppliedName(value) ? 0 : UnreadableProperty(error, "AppliedName");
}

// While a timer is pending, a report only sets announceAgain, so any number of reports during one
// delay costs one extra announcement. Example: reports at 0, 30 and 60 ms announce at 100 ms and
// again at about 200 ms.
void DBusObjectReelTs::ReelCoeffChanged() {
    if (pendingAnnouncement) {
        announceAgain = true;
        return;
    }
    ArmAnnouncement();
}

void DBusObjectReelTs::ArmAnnouncement() {
    // The deadline counts from the loop's time, not from a fresh clock read. If that time cannot
    // be read, the report is dropped with a log and nothing is armed.
    uint64_t now = 0;
    int r = sd_event_now(event, CLOCK_MONOTONIC, &now);
    if (r < 0) {
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to read the loop's time, coefficients not announced: %d", r);
        return;
    }
    // The new source lands in pendingAnnouncement, whose emptiness ReelCoeffChanged tests to
    // decide whether a timer is due.
    r = sd_event_add_time(event, pendingAnnouncement.out(), CLOCK_MONOTONIC, now + kAnnouncementDelayUs,
                          kAnnouncementAccuracyUs, OnAnnouncementDue, this);
    if (r < 0) {
        // Leaves the handle empty, so the next report tries to arm again rather than waiting on a
        // timer that was never added.
        pendingAnnouncement.reset();
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to add the announcement timer: %d", r);
    }
}

void DBusObjectReelTs::Announce() {
    if (!IsRegistered()) {
        Log(LOG_WARNING, "[DBusObjectReelTs]: How did we get here?");
        return;
    }
    // All fourteen names go out in one PropertiesChanged, whichever of them actually changed.
    std::vector<std::string> names = {"Applied", "AppliedName"};
    for (const CoefficientKey& c : kCoefficients) names.emplace_back(c.property.Name());
    if (EmitPropertiesChanged(names) < 0)
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to emit reel TS coeefs changed");
}

int DBusObjectReelTs::OnAnnouncementDue(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<DBusObjectReelTs*>(userdata);
    // The source is dropped before announcing, so ArmAnnouncement can fill the handle again.
    self->pendingAnnouncement.reset();
    // Exceptions stop here so none crosses into the C event loop; the callback returns 0 in every
    // case.
    try {
        self->Announce();
        if (self->announceAgain) {
            self->announceAgain = false;
            self->ArmAnnouncement();
        }
    } catch (const std::exception& e) {
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to announce the coefficients: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "[DBusObjectReelTs]: Failed to announce the coefficients");
    }
    return 0;
}

}  // namespace Vuzazed
