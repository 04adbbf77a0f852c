#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/Handles.h"
#include "clients/VuzazeContract.h"
#include "korrin/DbusObject.h"
#include "korrin/Members.h"

namespace Vuzazed {

// The reel counter's calibration coefficients as the board reports them:
// /com/velmora/common/Vuzaze1/reel/ts. Every Get reads the board afresh; a change that the board
// reports is announced 100 ms later.
class DBusObjectReelTs : public Korrin::DbusObject {
public:
    static constexpr const char* kPath = contract::reel_ts::kPath;
    static constexpr const char* kInterface = contract::reel::kInterface;
    static constexpr uint64_t kAnnouncementDelayUs = 100000;

    // Registers the object and announces it (InterfacesAdded).
    DBusObjectReelTs(sd_bus* bus, sd_event* event);
    // Cancels pending announcements; the object is withdrawn as it goes (InterfacesRemoved).
    ~DBusObjectReelTs() override;

    // The board reported new coefficients: announces all of them 100 ms from now. Reports that
    // come while an announcement is due get one more, 100 ms after that one: one timer however
    // fast the board reports, and the last report is always announced at least 100 ms after it.
    void ReelCoeffChanged();

private:
    void InitializeVtable();
    void Announce();
    void ArmAnnouncement();

    // The properties, read from the board when asked; one that cannot be read names itself in
    // the error.
    int Applied(int32_t& value, sd_bus_error* error) const;
    int AppliedName(std::string& value, sd_bus_error* error) const;
    // The coefficient at `Index` of the table of base and exponent keys.
    template <size_t Index>
    int Coefficient(int32_t& value, sd_bus_error* error) const;
    template <size_t... Index>
    static std::vector<Korrin::Member> CoefficientRows(std::index_sequence<Index...>);

    static int OnAnnouncementDue(sd_event_source* source, uint64_t usec, void* userdata);

    sd_event* event;
    base::EventSource pendingAnnouncement;  // empty while none is due
    bool announceAgain = false;
};

}  // namespace Vuzazed
