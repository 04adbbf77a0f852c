#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testbench {

// One zone of the unit's own set: the city and its offset east of UTC in seconds.
using ZoneOffset = std::pair<std::string, int32_t>;

// Compiles, with zic, zone files of fixed offset into <root>/usr/share/zoneinfo/: ZUD/<city> at
// the offset and ZUD/DST/<city> with an hour of daylight saving all year (the C library sees
// tm_isdst 1 there), as the unit's image installs them. Throws when zic
// is missing or refuses.
void MakeZoneFiles(const std::string& root, const std::vector<ZoneOffset>& zones);

// The zone file of a city under `root`, as a TZ value (":<path>") for a daemon's environment.
std::string ZoneTz(const std::string& root, const std::string& city, bool dst = false);

}  // namespace testbench
