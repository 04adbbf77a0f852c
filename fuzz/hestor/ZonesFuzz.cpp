// What a client of the controller sends about zones, over arbitrary bytes, chosen by the first
// byte: 0 a zone name (as SetTimezone takes it, after either prefix), 1 an offset (as
// SetTimezoneUTC and GetTimezoneFromUTC take it), 2 a position (as gpsd gives it). A name that
// passes the check but is not exactly "ZUD/<city>" or "ZUD/DST/<city>", an offset without a
// city, or a search that does not pick the first nearest city is a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Timezones.h"

namespace {

namespace tz = ControllerDaemon::timezones;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool IsCityOrUtc(const std::string& city) {
    return city == tz::kUtc || tz::Cities().count(city) == 1;
}

void Name(const std::string& name) {
    for (const char* prefix : {tz::kPrefix, tz::kDstPrefix}) {
        const std::string zone = tz::ZoneForName(name, prefix);
        const std::string city = tz::CityOf(zone);
        Check(city.find('/') == std::string::npos);
        Check(std::strcmp(tz::PrefixOf(zone), tz::IsDst(zone) ? tz::kDstPrefix : tz::kPrefix) == 0);
        if (!tz::IsKnownZoneName(zone)) continue;
        Check(IsCityOrUtc(city));
        Check(zone == std::string(tz::kPrefix) + city || zone == std::string(tz::kDstPrefix) + city);
        const std::string other = tz::ToggleDstZone(zone);
        Check(tz::IsKnownZoneName(other) && tz::IsDst(other) != tz::IsDst(zone));
        Check(tz::ToggleDstZone(other) == zone);
    }
}

int64_t Distance(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

void Offset(int32_t offset, bool dst) {
    const std::string city = tz::NearestCityByOffset(offset, dst);
    Check(!city.empty());
    const int64_t shift = dst ? 3600 : 0;
    const int64_t best = Distance(int64_t{tz::Cities().at(city).offset} + shift, offset);
    for (const auto& [name, entry] : tz::Cities()) {
        const int64_t d = Distance(int64_t{entry.offset} + shift, offset);
        Check(d >= best);
        if (name < city) Check(d > best);
    }
}

void Position(double latitude, double longitude) {
    const std::string city = tz::NearestCityByPosition(latitude, longitude);
    if (std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 &&
        std::fabs(longitude) <= 180)
        Check(!city.empty());
    if (city.empty()) return;
    const auto& chosen = tz::Cities().at(city);
    const double best = tz::Distance(chosen.latitude, chosen.longitude, latitude, longitude);
    for (const auto& [name, entry] : tz::Cities()) {
        const double d = tz::Distance(entry.latitude, entry.longitude, latitude, longitude);
        Check(!(d < best));
        if (name < city) Check(!(d <= best));
    }
}

template <typename T>
T Take(const uint8_t* data, size_t size, size_t at) {
    T value{};
    if (at + sizeof value <= size) std::memcpy(&value, data + at, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0:
            Name(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
            break;
        case 1:
            Offset(Take<int32_t>(data, size, 1), size > 5 && (data[5] & 1));
            break;
        default:
            Position(Take<double>(data, size, 1), Take<double>(data, size, 9));
            break;
    }
    return 0;
}
