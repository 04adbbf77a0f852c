#include "TimeManager.h"

#include <any>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "LateRepairs.h"
#include "SystemdDateTime.h"
#include "Timezones.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "base/SystemPaths.h"
#include "clients/ControllerContract.h"
#include "clients/SyncDaemonDbusHandler.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "korrin/Members.h"
#include "korrin/NeighbourReturn.h"

namespace ControllerDaemon {

namespace {

constexpr const char* kTimeSection = "time";
constexpr const char* kZoneKey = "zone";
constexpr const char* kDstKey = "dst";

constexpr const char* kCannotSetNow = "Cannot set time now";
constexpr const char* kCannotSetRightNow = "Cannot set time right now";
constexpr const char* kNoFix = "No GPS Fix";
constexpr const char* kSetTimeFailed = "Failed to set time via systemd-datetimed";
constexpr const char* kSetZoneFailed = "Failed to set Timezone via systemd-datetimed";

// The largest second whose microsecond count timedated's int64 still holds.
constexpr int64_t kLatestSecond = std::numeric_limits<int64_t>::max() / 1000000;

// A time the clock can be set to: not before the epoch, and within timedated's microseconds.
bool Settable(int64_t t) {
    return t >= 0 && t <= kLatestSecond;
}

__attribute__((format(printf, 2, 3))) int Fail(sd_bus_error* error, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int r = sd_bus_error_setfv(error, SD_BUS_ERROR_FAILED, format, ap);
    va_end(ap);
    return r;
}

int64_t Now() {
    return static_cast<int64_t>(time(nullptr));
}

// The record as a struct tm; false when a field cannot be held by one.
bool ToTm(const Controllerd::LocalDateTime& record, std::tm& tm) {
    const int64_t year = int64_t{record.year} - 1900;
    const int64_t month = int64_t{record.month} - 1;
    if (year < std::numeric_limits<int>::min() || month < std::numeric_limits<int>::min()) return false;
    tm = std::tm{};
    tm.tm_year = static_cast<int>(year);
    tm.tm_mon = static_cast<int>(month);
    tm.tm_mday = record.day;
    tm.tm_hour = record.hour;
    tm.tm_min = record.minute;
    tm.tm_sec = record.second;
    tm.tm_isdst = record.dst ? 1 : 0;
    return true;
}

// Seconds since the epoch of a broken-down time read as local time (mktime) or as UTC (timegm).
// Both answer -1 for a time they cannot represent, which is refused like any time before the
// epoch.
bool ToSeconds(std::tm tm, bool local, int64_t& t) {
    const time_t seconds = local ? mktime(&tm) : timegm(&tm);
    if (seconds == static_cast<time_t>(-1)) return false;
    t = static_cast<int64_t>(seconds);
    return true;
}

}  // namespace

TimeManager::TimeManager(std::shared_ptr<Settingsd::SettingsDaemonDbusHandler> settingsClient,
                         std::shared_ptr<GpsSource> gps, std::string zoneFolder)
    : settings(std::move(settingsClient)),
      gps_(std::move(gps)),
      zoneFolder_(zoneFolder.empty() ? base::SystemPath(timezones::kZoneFolder) : std::move(zoneFolder)),
      timeSettings_(kTimeSection,
                    {
                        Settingsd::Bind<std::string>(kZoneKey,
                                                     [this](const std::string& value) {
                                                         zone = value;
                                                         UpdateTimezone();
                                                     }),
                        Settingsd::Bind<bool>(kDstKey,
                                              [this](const bool& value) {
                                                  dst = value;
                                                  UpdateTimezone();
                                              }),
                    }),
      // Without a loop of its own, a count is logged with the next change after its second.
      timeLog_("void ControllerDaemon::TimeManager::TimeSettingsChanged(sdbus_utils::TypedPropertyMap&)",
               nullptr) {
    BuildTimezoneList();
    // Whatever a previous run or the image left, the clock is the user's from now on.
    ntpReached_ = !Korrin::Unanswered(SystemdDateTime::SetNTP(false));
    if (!settings) return;
    SetDefaultSettings();
    settings->timeSettingsChanged.connect(sigc::mem_fun(*this, &TimeManager::TimeSettingsChanged));
}

TimeManager::~TimeManager() = default;

void TimeManager::SetRepairs(LateRepairs* repairs) {
    repairs_ = repairs;
    if (!ntpReached_ || (zoneKnown_ && !zoneReached_)) WaitForTimedated();
}

void TimeManager::WaitForTimedated() {
    if (repairs_) repairs_->Add("start-up", [this] { return StartUpAgain(); });
}

bool TimeManager::StartUpAgain() {
    // One call an event: a timedated that answers each late has room for only one of them.
    if (!ntpReached_) {
        if (!Korrin::RoomForACall() || Korrin::Unanswered(SystemdDateTime::SetNTP(false))) return false;
        ntpReached_ = true;
    }
    if (zoneKnown_ && !zoneReached_) {
        if (!Korrin::RoomForACall()) return false;
        if (Korrin::Unanswered(UpdateTimezone())) return false;
    }
    Log(LOG_INFO, "%s: timedated answers: automatic synchronisation off and the settings' zone applied",
        "TimeManager");
    return true;
}

int TimeManager::SetDefaultSettings() {
    // A read the settings daemon left unanswered is made again, the one before it kept.
    if (!settingsPending_) {
        zoneRead_.reset();
        dstRead_.reset();
    }
    struct Read {
        const char* key;
        std::optional<std::any>& held;
    };
    for (const Read& read : {Read{kZoneKey, zoneRead_}, Read{kDstKey, dstRead_}}) {
        if (read.held) continue;
        // A settings daemon that did not answer one read is not asked the next.
        int r = -ETIMEDOUT;
        std::any value;
        if (Korrin::RoomForACall()) r = timeSettings_.Find(read.key)->read(kTimeSection, read.key, value);
        settingsPending_ = Korrin::Unanswered(r);
        if (r < 0) {
            // Once while the settings daemon does not answer, however often it is asked again.
            if (!settingsPending_ || !unansweredLogged_)
                Log(LOG_ERR, "%s: Failed to get default time settings", __PRETTY_FUNCTION__);
            unansweredLogged_ = settingsPending_;
            return r;
        }
        read.held = std::move(value);
    }
    unansweredLogged_ = false;
    const std::string* readZone = std::any_cast<std::string>(&*zoneRead_);
    const bool* readDst = std::any_cast<bool>(&*dstRead_);
    if (!readZone || !readDst) {
        Log(LOG_ERR, "%s: Failed to get default time settings", __PRETTY_FUNCTION__);
        return 0;
    }
    zone = *readZone;
    dst = *readDst;
    zoneKnown_ = true;
    UpdateTimezone();
    return 0;
}

void TimeManager::TimeSettingsChanged(sdbus_utils::TypedPropertyMap& changed) {
    timeSettings_.Apply(changed, timeLog_.Open() ? ChangeLog::Key : ChangeLog::Quiet);
}

bool TimeManager::CanSetTime() {
    std::vector<std::pair<std::string, std::string>> captures;
    Videod::VideoDaemonDbusHandler::GetCaptures(Videod::CAPTURES_ACTIVE, captures);
    bool syncing = false;
    SyncD::SyncDaemonDbusHandler::HasActiveSyncs(syncing);
    return captures.empty() && !syncing;
}

bool TimeManager::ReadGpsFix(GpsFix& fix) {
    if (!gps_) return false;
    // The session closes the export when it goes, on every path.
    std::unique_ptr<GpsSession> session = gps_->Open();
    if (!session) return false;
    GpsSample sample;
    if (session->Read(sample) <= 0) return false;
    // Any fix counts (plain, differential, RTK, ...), provided it has a position and a time.
    constexpr int kStatusNoFix = 0;
    constexpr int kMode2D = 2;
    constexpr int kMode3D = 3;
    if (sample.status == kStatusNoFix) return false;
    if (sample.mode != kMode2D && sample.mode != kMode3D) return false;
    if (!std::isfinite(sample.latitude) || !std::isfinite(sample.longitude)) return false;
    if (sample.seconds == 0 && sample.nanoseconds == 0) return false;
    fix.seconds = sample.seconds;
    fix.latitude = sample.latitude;
    fix.longitude = sample.longitude;
    return true;
}

bool TimeManager::SplitTime(int64_t t, Controllerd::LocalDateTime& out, bool local) {
    std::string current;
    SystemdDateTime::GetTimezone(current);
    const time_t seconds = static_cast<time_t>(t);
    if (static_cast<int64_t>(seconds) != t) return false;
    std::tm tm{};
    if (local) {
        // localtime_r alone would keep the zone it read first; tzset takes up a zone the
        // time-and-date service has changed since.
        tzset();
        if (!localtime_r(&seconds, &tm)) return false;
    } else if (!gmtime_r(&seconds, &tm)) {
        return false;
    }
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.dst = timezones::IsDst(current);
    return true;
}

void TimeManager::EmitTimeChange(int64_t t) {
    if (t == -1) t = Now();
    if (!bus_) {
        Log(LOG_DEBUG, "%s: the service is not up, TimeChanged dropped", "EmitTimeChange");
        return;
    }
    Controllerd::LocalDateTime local;
    int r = -EOVERFLOW;
    if (SplitTime(t, local, true))
        r = Controllerd::contract::TimeChanged.Emit(
            bus_, Controllerd::contract::kPath, Controllerd::contract::kInterface, local.year, local.month,
            local.day, local.hour, local.minute, local.second, local.dst);
    if (r < 0) Log(LOG_INFO, "%s: Failed to emit signal, error code: %d", "EmitTimeChange", r);
}

void TimeManager::BuildTimezoneList() {
    timezoneList = timezones::ListInstalledZones(zoneFolder_);
}

bool TimeManager::IsKnownTimezone(const std::string& name) {
    Log(LOG_INFO, "timezone: %s", base::Clipped(name).c_str());
    return timezones::IsKnownZoneName(name);
}

std::string TimeManager::CurrentZonePrefix() {
    std::string current;
    SystemdDateTime::GetTimezone(current);
    return timezones::PrefixOf(current);
}

std::string TimeManager::NearestZoneByPosition(double latitude, double longitude) {
    const std::string prefix = CurrentZonePrefix();
    const std::string city = timezones::NearestCityByPosition(latitude, longitude);
    return city.empty() ? city : prefix + city;
}

std::string TimeManager::NearestZoneByOffset(int32_t offset, bool daylightSaving) {
    const std::string prefix = CurrentZonePrefix();
    const std::string city = timezones::NearestCityByOffset(offset, daylightSaving);
    return city.empty() ? city : prefix + city;
}

int TimeManager::UpdateTimezone() {
    const std::string wanted = std::string(dst ? timezones::kDstPrefix : timezones::kPrefix) + zone;
    // The zone in force as read in an earlier event, when there was no room left to set it then.
    std::string current;
    int r = 0;
    if (zoneInForce_) {
        current = *zoneInForce_;
        zoneInForce_.reset();
    } else {
        r = Korrin::RoomForACall() ? SystemdDateTime::GetTimezone(current) : -ETIMEDOUT;
    }
    if (!Korrin::Unanswered(r) && current == wanted) {
        zoneReached_ = true;
        return -1;
    }
    // A timedated that did not answer, or that left no room for the zone's call, gets the zone
    // once it answers.
    if (Korrin::Unanswered(r) || !Korrin::RoomForACall()) {
        if (r >= 0) zoneInForce_ = current;
        zoneReached_ = false;
        WaitForTimedated();
        return -ETIMEDOUT;
    }
    Log(LOG_INFO, "%s: Setting Timezone from %s -> %s", "UpdateTimezone", base::Clipped(current).c_str(),
        base::Clipped(wanted).c_str());
    r = ApplyZone(wanted);
    if (Korrin::Unanswered(r)) {
        zoneReached_ = false;
        WaitForTimedated();
    }
    return r;
}

void TimeManager::EmitTimezoneChange(const std::string& newZone) {
    if (!bus_) {
        Log(LOG_DEBUG, "%s: the service is not up, TimezoneChanged dropped", "EmitTimezoneChange");
        return;
    }
    int r = Controllerd::contract::TimezoneChanged.Emit(bus_, Controllerd::contract::kPath,
                                                        Controllerd::contract::kInterface, newZone);
    if (r < 0) Log(LOG_INFO, "%s: Failed to emit signal, error code: %d", "EmitTimezoneChange", r);
    // Both properties follow the zone; clients that keep property values learn it here.
    r = Korrin::EmitPropertiesChanged(bus_, Controllerd::contract::kPath, Controllerd::contract::kInterface,
                                      {"GetDst", "GetTimezone"});
    if (r < 0) Log(LOG_INFO, "%s: Failed to emit PropertiesChanged, error code: %d", "EmitTimezoneChange", r);
}

int TimeManager::ApplyTime(sd_bus_error* error, int64_t t) {
    if (!Settable(t)) return Fail(error, "%s", kSetTimeFailed);
    if (SystemdDateTime::SetTime(static_cast<uint64_t>(t) * 1000000) < 0)
        return Fail(error, "%s", kSetTimeFailed);
    EmitTimeChange(t);
    return 0;
}

int TimeManager::ApplyZone(const std::string& newZone, bool announceTime) {
    const int r = SystemdDateTime::SetTimezone(newZone);
    if (r < 0) {
        // The caller hears of the failure now; a timedated that was only late sets the zone all
        // the same, and then the zone in force is announced as any change is.
        if (repairs_ && LateRepairs::MayHaveActed(r))
            repairs_->Add("zone", [this, newZone, announceTime] {
                std::string current;
                const int read = SystemdDateTime::GetTimezone(current);
                if (read < 0) return !Korrin::Unanswered(read);
                if (current != newZone) return true;
                Log(LOG_INFO, "%s: timedated set %s after its call ran out", "ApplyZone",
                    base::Clipped(current).c_str());
                EmitTimezoneChange(current);
                if (announceTime) EmitTimeChange();
                return true;
            });
        return r;
    }
    // The newest zone holds: one the settings wanted and timedated did not take yet is dropped.
    zoneReached_ = true;
    zoneInForce_.reset();
    EmitTimezoneChange(newZone);
    if (announceTime) EmitTimeChange();
    return r;
}

int TimeManager::SetTime(sd_bus_error* error, const Controllerd::LocalDateTime& time, bool local) {
    if (!CanSetTime()) return Fail(error, "%s", kCannotSetNow);
    std::tm tm{};
    int64_t t = -1;
    // A record that gives no time is refused before the zone is touched.
    if (!ToTm(time, tm) || !ToSeconds(tm, local, t) || !Settable(t)) return Fail(error, "%s", kSetTimeFailed);
    std::string current;
    if (SystemdDateTime::GetTimezone(current) >= 0 && timezones::IsDst(current) != time.dst) {
        // A failed switch is not reported: the clock is still set.
        ApplyZone(timezones::ToggleDstZone(current), false);
    }
    // In the zone now in force.
    if (!ToSeconds(tm, local, t)) return Fail(error, "%s", kSetTimeFailed);
    return ApplyTime(error, t);
}

int TimeManager::SetTimeSecs(sd_bus_error* error, int32_t seconds, bool utc) {
    if (!CanSetTime()) return Fail(error, "%s", kCannotSetNow);
    int64_t t = seconds;
    if (!utc) {
        // Local wall-clock seconds: the same digits read in the zone in force. gmtime's tm_isdst
        // of 0 would read a daylight-saving zone an hour off; the library finds the zone's own.
        const time_t wall = static_cast<time_t>(seconds);
        std::tm tm{};
        if (!gmtime_r(&wall, &tm)) return Fail(error, "%s", kSetTimeFailed);
        tm.tm_isdst = -1;
        if (!ToSeconds(tm, true, t)) return Fail(error, "%s", kSetTimeFailed);
    }
    return ApplyTime(error, t);
}

int TimeManager::GpsFixForMember(sd_bus_error* error, GpsFix& fix) {
    if (!CanSetTime()) return Fail(error, "%s", kCannotSetRightNow);
    if (!ReadGpsFix(fix)) return Fail(error, "%s", kNoFix);
    return 0;
}

int TimeManager::SetTimeGPS(sd_bus_error* error) {
    GpsFix fix;
    const int r = GpsFixForMember(error, fix);
    return r < 0 ? r : ApplyTime(error, fix.seconds);
}

int TimeManager::GetTime(sd_bus_error*, bool local, Controllerd::LocalDateTime& time) {
    return SplitTime(Now(), time, local) ? 0 : -EOVERFLOW;
}

int TimeManager::GetTimeSecs(sd_bus_error*, bool, int32_t& seconds, bool& daylightSaving) {
    // UTC seconds, whatever the flag says.
    seconds = static_cast<int32_t>(Now());
    std::string current;
    SystemdDateTime::GetTimezone(current);
    daylightSaving = timezones::IsDst(current);
    return 0;
}

int TimeManager::SetDst(sd_bus_error* error, bool wanted) {
    if (!CanSetTime()) return Fail(error, "%s", kCannotSetNow);
    std::string current;
    if (SystemdDateTime::GetTimezone(current) < 0)
        return Fail(error, "Cannot get timezone from systemd-datetimed");
    if (timezones::IsDst(current) == wanted) return 0;
    const int r = ApplyZone(timezones::ToggleDstZone(current));
    if (r < 0) return Fail(error, "Failed to set new timezone via systemd-datetimed CODE:%d", r);
    return 0;
}

int TimeManager::SetTimezone(sd_bus_error* error, const std::string& name) {
    if (!CanSetTime()) return Fail(error, "%s", kCannotSetNow);
    const std::string full = timezones::ZoneForName(name, CurrentZonePrefix());
    if (!IsKnownTimezone(full))
        return Fail(error, "%s is not installed in the list of ZUD timezones", name.c_str());
    const int r = ApplyZone(full);
    if (r < 0) return Fail(error, "Failed to set timezone via systemd-timedated CODE:%d", r);
    return 0;
}

int TimeManager::SetTimezoneGPS(sd_bus_error* error) {
    GpsFix fix;
    const int r = GpsFixForMember(error, fix);
    if (r < 0) return r;
    const std::string nearest = NearestZoneByPosition(fix.latitude, fix.longitude);
    if (nearest.empty() || ApplyZone(nearest) < 0) return Fail(error, "%s", kSetZoneFailed);
    return 0;
}

int TimeManager::SetTimezoneUTC(sd_bus_error* error, int32_t offset, bool daylightSaving) {
    const std::string nearest = NearestZoneByOffset(offset, daylightSaving);
    if (nearest.empty() || ApplyZone(nearest) < 0) return Fail(error, "%s", kSetZoneFailed);
    return 0;
}

int TimeManager::GetTimezoneFromUTC(sd_bus_error* error, int32_t offset, bool daylightSaving,
                                    std::string& found) {
    found = NearestZoneByOffset(offset, daylightSaving);
    if (found.empty()) return Fail(error, "No ZUD timezone near UTC offset %d", offset);
    return 0;
}

int TimeManager::GetDst(bool& daylightSaving, sd_bus_error* error) {
    std::string current;
    const int r = SystemdDateTime::GetTimezone(current);
    if (r < 0) return Fail(error, "Failed to get dst from systemd-timedated CODE:%d", r);
    daylightSaving = timezones::IsDst(current);
    return 0;
}

int TimeManager::GetTimezone(std::string& city, sd_bus_error* error) {
    std::string current;
    const int r = SystemdDateTime::GetTimezone(current);
    if (r < 0) return Fail(error, "Failed to get timezone from systemd-timedated CODE:%d", r);
    city = timezones::CityOf(current);
    return 0;
}

}  // namespace ControllerDaemon
