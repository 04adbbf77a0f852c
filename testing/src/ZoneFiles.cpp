/*
 * Builds real tzdata files for tests. MakeZoneFiles writes a zic source with two zones per city: a
 * fixed standard one under ZUD/<city>, and one with an hour of daylight saving all year under
 * ZUD/DST/<city>. It compiles them with zic into <root>/usr/share/zoneinfo, and ZoneTz gives the
 * TZ value that points at either file.
 */
#include "testing/ZoneFiles.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace testbench {

namespace {

// "1:00:00" or "-9:30:00" as zic reads an offset.
std::string Offset(int32_t seconds) {
    const char* sign = seconds < 0 ? "-" : "";
    // The value is widened to 64 bits before negating, so the most negative int32 does not
    // overflow.
    const int64_t magnitude = seconds < 0 ? -int64_t{seconds} : int64_t{seconds};
    char text[32];
    // For example, -34200 seconds gives sign "-", 9 hours, 30 minutes and 0 seconds: "-9:30:00".
    snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", sign, static_cast<long long>(magnitude / 3600),
             static_cast<long long>(magnitude / 60 % 60), static_cast<long long>(magnitude % 60));
    return text;
}

// A zone abbreviation zic accepts: "+0100", "-0930".
std::string Abbreviation(int32_t seconds) {
    const char sign = seconds < 0 ? '-' : '+';
    const int64_t magnitude = seconds < 0 ? -int64_t{seconds} : int64_t{seconds};
    char text[16];
    // Seconds are dropped, so 3600 gives "+0100".
    snprintf(text, sizeof text, "%c%02lld%02lld", sign, static_cast<long long>(magnitude / 3600),
             static_cast<long long>(magnitude / 60 % 60));
    return text;
}

std::string Zic() {
    for (const char* path : {"/usr/sbin/zic", "/usr/bin/zic", "/sbin/zic"}) {
        if (access(path, X_OK) == 0) return path;
    }
    throw std::runtime_error("MakeZoneFiles: zic not found (Debian: libc-bin)");
}

}  // namespace

void MakeZoneFiles(const std::string& root, const std::vector<ZoneOffset>& zones) {
    TempDir work("velmora-zic");
    std::string source;
    for (const auto& [city, offset] : zones) {
        source += "Zone\tZUD/" + city + "\t" + Offset(offset) + "\t-\t" + Abbreviation(offset) + "\n";
        // Daylight saving all year: an hour saved on the city's standard offset.
        source +=
            "Zone\tZUD/DST/" + city + "\t" + Offset(offset) + "\t1:00\t" + Abbreviation(offset + 3600) + "\n";
    }
    WriteFile(work / "zones.zi", source);
    const std::string folder = root + "/usr/share/zoneinfo";
    MakeDirs(folder);
    ChildProcess zic({Zic(), "-d", folder, work / "zones.zi"}, {}, work / "zic.log");
    // A timeout or a nonzero exit throws, carrying zic's log.
    const auto status = zic.WaitExit(Bound(10000));
    if (!status || !status->ExitedWith(0))
        throw std::runtime_error("MakeZoneFiles: zic failed: " + ReadFile(work / "zic.log"));
}

std::string ZoneTz(const std::string& root, const std::string& city, bool dst) {
    // The leading colon makes TZ name a file rather than a rule string.
    return ":" + root + "/usr/share/zoneinfo/ZUD/" + (dst ? "DST/" : "") + city;
}

}  // namespace testbench
