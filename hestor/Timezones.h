#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The controller's own small set of time zones: a zone is "ZUD/<city>" without daylight saving or
// "ZUD/DST/<city>" with it, the city being a file of /usr/share/zoneinfo/ZUD/ (and of its DST
// folder). The city table gives each city a country, a position and its offset from UTC; the
// functions here know nothing of the time-and-date service, so they are the same in a test.
namespace ControllerDaemon {

// One city of the table.
struct TimezoneEntry {
    std::string country;  // may be empty
    double latitude;      // degrees, north positive
    double longitude;     // degrees, east positive
    int32_t offset;       // seconds east of UTC, without daylight saving
};

namespace timezones {

inline constexpr const char* kPrefix = "ZUD/";
inline constexpr const char* kDstPrefix = "ZUD/DST/";
inline constexpr const char* kUtc = "UTC";
// Where the zones without daylight saving lie on the unit.
inline constexpr const char* kZoneFolder = "/usr/share/zoneinfo/ZUD/";

// City name (the zone's file name) -> its row, in byte-wise order of the names: the order in
// which the nearest-zone searches visit the cities.
const std::map<std::string, TimezoneEntry>& Cities();

// The name contains "DST" anywhere.
bool IsDst(const std::string& zone);
// "ZUD/DST/" for a zone that contains "DST", else "ZUD/" (also for an empty name).
const char* PrefixOf(const std::string& zone);
// The text after the last "/", or the whole name without one.
std::string CityOf(const std::string& zone);
// The other variant of the zone: "ZUD/" + city of a DST zone, else "ZUD/DST/" + city.
std::string ToggleDstZone(const std::string& zone);

// The zone a client means by `name`: a name that holds "ZUD/" as it stands, any other after the
// prefix of the zone in force.
std::string ZoneForName(const std::string& name, const std::string& currentPrefix);

// A city of the table or "UTC", bare or after exactly "ZUD/" or "ZUD/DST/". Anything else names
// no installed zone, and would be handed on to the time-and-date service as a path of its own.
bool IsKnownZoneName(const std::string& zone);

// Great-circle distance in kilometres (haversine, earth diameter 12742 km).
double Distance(double lat1, double lon1, double lat2, double lon2);

// The first city in map order whose position is strictly nearest; empty when none compares
// nearer than the largest double (a position that is not a number).
std::string NearestCityByPosition(double latitude, double longitude);
// The first city in map order whose offset (plus an hour with `dst`) lies strictly nearest to
// `offset`; empty when none lies nearer than 2147483647 seconds. Computed in int64_t: the
// distance of an int32 offset to a city's passes INT32_MAX.
std::string NearestCityByOffset(int32_t offset, bool dst);

// The display texts ("City, Country", or "City" without a country) of the regular files in
// `folder` (not its subfolders) that are cities of the table, their names without "UTC", sorted
// byte-wise. An unreadable folder gives what was read so far.
std::vector<std::string> ListInstalledZones(const std::string& folder);

}  // namespace timezones
}  // namespace ControllerDaemon
