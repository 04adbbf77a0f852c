#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChangeLog.h"
#include "GpsSource.h"
#include "clients/LocalDateTime.h"
#include "clients/SettingsBindings.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "korrin/PropertyMaps.h"

namespace ControllerDaemon {

class LateRepairs;

// A fix of gpsd: its time in whole seconds since the epoch and its position in degrees.
struct GpsFix {
    int64_t seconds = 0;
    double latitude = 0.0;
    double longitude = 0.0;
};

// The unit's clock and time zone for the user interface. Both belong to systemd-timedated
// (SystemdDateTime); this class decides when they may change (never while a capture or a sync
// runs), converts between the local broken-down time and seconds since the epoch (always in
// int64_t: time_t is 32 bits on the unit), reads gpsd, keeps the zone the settings want, and
// announces every change with TimeChanged and TimezoneChanged on the service's own connection.
//
// The D-Bus members answer org.freedesktop.DBus.Error.Failed with their own texts; the
// controller's rows forward to them.
class TimeManager : public sigc::trackable {
public:
    // Lists the installed zones of `zoneFolder`, switches automatic time synchronisation off and
    // applies the zone of the "time" settings (a null settings client skips that).
    explicit TimeManager(std::shared_ptr<Settingsd::SettingsDaemonDbusHandler> settings,
                         std::shared_ptr<GpsSource> gps = SystemGps(), std::string zoneFolder = "");
    ~TimeManager();
    TimeManager(const TimeManager&) = delete;
    TimeManager& operator=(const TimeManager&) = delete;

    // The service's connection, from which the two signals and the property changes leave. Until
    // it is given (the service has not started) they are dropped.
    void SetBus(sd_bus* bus) { bus_ = bus; }
    // Where a zone that timedated may have set after its call ran out is read back once timedated
    // answers again; without it, it is not. A start-up that did not reach timedated (not there
    // yet, or hung) is made again then: automatic synchronisation off and the settings' zone.
    void SetRepairs(LateRepairs* repairs);

    // Reads time/zone and time/dst; with both, applies them. Negative when either read failed.
    // After a read the settings daemon left unanswered, the next call reads only what is left.
    int SetDefaultSettings();
    // Whether a time setting waits for the settings daemon to answer.
    bool SettingsPending() const { return settingsPending_; }
    void TimeSettingsChanged(sdbus_utils::TypedPropertyMap& changed);

    // No active capture at the video daemon and no active sync at the sync daemon; a daemon that
    // cannot be asked counts as having none.
    bool CanSetTime();
    // One new sample of gpsd with a fix in 2D or 3D, a position and a time; `fix` is written only
    // then.
    bool ReadGpsFix(GpsFix& fix);
    // `t` broken down in the process's zone (`local`) or in UTC, with the DST flag of the zone
    // the time-and-date service has in force. False when `t` cannot be broken down.
    bool SplitTime(int64_t t, Controllerd::LocalDateTime& out, bool local);
    // TimeChanged with `t` (-1: now) as local time.
    void EmitTimeChange(int64_t t = -1);

    // Zones.
    void BuildTimezoneList();
    bool IsKnownTimezone(const std::string& name);
    // The prefix of the zone in force ("ZUD/" when it cannot be read).
    std::string CurrentZonePrefix();
    // The current prefix followed by the nearest city; empty when no city is near (a position
    // or an offset that compares with none).
    std::string NearestZoneByPosition(double latitude, double longitude);
    std::string NearestZoneByOffset(int32_t offset, bool dst);
    // Sets the zone the settings want unless it is in force already (-1). -ETIMEDOUT when
    // timedated did not answer (or the event had no room left): it gets the zone once it does.
    int UpdateTimezone();
    // TimezoneChanged with the full zone name, and the change of GetDst and GetTimezone.
    void EmitTimezoneChange(const std::string& zone);

    // Members of com.velmora.common.Controller1.Control.
    int SetTime(sd_bus_error* error, const Controllerd::LocalDateTime& time, bool local);
    int SetTimeSecs(sd_bus_error* error, int32_t seconds, bool utc);
    int GetTime(sd_bus_error* error, bool local, Controllerd::LocalDateTime& time);
    int GetTimeSecs(sd_bus_error* error, bool local, int32_t& seconds, bool& dst);
    int SetDst(sd_bus_error* error, bool dst);
    int SetTimezone(sd_bus_error* error, const std::string& name);
    int SetTimeGPS(sd_bus_error* error);
    int SetTimezoneGPS(sd_bus_error* error);
    int SetTimezoneUTC(sd_bus_error* error, int32_t offset, bool dst);
    int GetTimezoneFromUTC(sd_bus_error* error, int32_t offset, bool dst, std::string& zone);
    int GetDst(bool& dst, sd_bus_error* error);
    int GetTimezone(std::string& city, sd_bus_error* error);
    std::vector<std::string> GetTimezoneList() const { return timezoneList; }
    int32_t GetTimeSourceAvailable() { return CanSetTime() ? 1 : 0; }

private:
    // Sets the clock to `t` and announces it; a time before the epoch or beyond what timedated
    // takes is refused without calling it.
    int ApplyTime(sd_bus_error* error, int64_t t);
    // The GPS members' common start: refused while the time cannot be set, or without a fix.
    int GpsFixForMember(sd_bus_error* error, GpsFix& fix);
    // Sets the zone; on success announces it, and with `announceTime` the time in it.
    int ApplyZone(const std::string& zone, bool announceTime = true);

    std::string zone;  // the city of the wanted zone
    bool dst = false;  // the wanted zone is the daylight-saving variant
    std::shared_ptr<Settingsd::SettingsDaemonDbusHandler> settings;
    std::shared_ptr<GpsSource> gps_;
    std::string zoneFolder_;
    std::vector<std::string> timezoneList;
    Settingsd::SettingsBindings timeSettings_;
    ChangeLog timeLog_;
    sd_bus* bus_ = nullptr;
    LateRepairs* repairs_ = nullptr;
    // What start-up asks of timedated, made again once a timedated that did not answer does:
    // one call an event, so a timedated that answers each late still gets all of it.
    void WaitForTimedated();
    bool StartUpAgain();

    // Whether start-up's switching off of automatic synchronisation reached timedated.
    bool ntpReached_ = false;
    // Whether the settings' zone was read (so there is one to apply), and whether it reached
    // timedated (set, or found in force).
    bool zoneKnown_ = false;
    bool zoneReached_ = true;
    // The zone in force, read in an event that had no room left to set the settings' one.
    std::optional<std::string> zoneInForce_;
    // The time settings read while the settings daemon left the other unanswered.
    std::optional<std::any> zoneRead_;
    std::optional<std::any> dstRead_;
    bool settingsPending_ = false;
    bool unansweredLogged_ = false;
};

}  // namespace ControllerDaemon
