/*
 * Keeps a fixed table of cities, each with a country, a position and an offset, and derives zone
 * names, searches and listings from it. A zone string is a prefix (kPrefix or kDstPrefix) followed
 * by a city: CityOf splits the city off, and ToggleDstZone, ZoneForName and IsKnownZoneName
 * recombine or check the two parts. NearestCityByPosition ranks cities by great-circle distance,
 * and NearestCityByOffset ranks them by absolute offset difference. ListInstalledZones keeps the
 * files of a folder that the table names. The table is const and nothing else is stored, so calls
 * need no order.
 */
#include "Timezones.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

namespace ControllerDaemon {
namespace timezones {

namespace {

// A few rows are kept as they stand although they look odd: Alaska carries Adelaide's position
// and Istanbul Hong Kong's, so a position search finds the first of each pair; the US zones
// Central, Eastern and Mountain sit at 0/0 and are found by offset only.
const std::map<std::string, TimezoneEntry> kCities = {
    {"Adelaide", {"Australia", -34.935, 138.6, 34200}},
    {"Alaska", {"USA", -34.935, 138.6, -32400}},
    {"Amsterdam", {"Netherlands", 52.35, 4.9166, 3600}},
    {"Araguaina", {"Brazil", -7.19, -48.21, -10800}},
    {"Arizona", {"USA", 32.1545, -110.8782, -25200}},
    {"Ashgabat", {"Turkmenistan", 37.95, 58.3833, 18000}},
    {"Athens", {"Greece", 37.9833, 23.7333, 7200}},
    {"Atlantic", {"USA", 31.666664, -64.166666, -14400}},
    {"Auckland", {"New Zealand", -36.8481, 174.763, 43200}},
    {"Azores", {"Portugal", 38.6504, -27.2167, -3600}},
    {"Baghdad", {"Iraq", 33.3386, 44.3939, 10800}},
    {"Baja_Norte", {"Mexico", 27.9904, -114.17, -28800}},
    {"Baja_Sur", {"Mexico", 24.14, -110.32, -25200}},
    {"Baku", {"Azerbaijan", 40.3953, 49.8622, 14400}},
    {"Bangkok", {"Thailand", 13.75, 100.5166, 25200}},
    {"Berlin", {"Germany", 52.5218, 13.4015, 3600}},
    {"Bogota", {"Colombia", 4.5964, -74.0833, -18000}},
    {"Brisbane", {"Australia", -27.455, 153.0351, 36000}},
    {"Buenos_Aires", {"Argentina", -38.0, -57.58, -10800}},
    {"Cairo", {"Egypt", 30.05, 31.25, 7200}},
    {"Caracas", {"Venezuela", 10.501, -66.917, -16200}},
    {"Cayenne", {"French Guiana", 4.933, -52.33, -10800}},
    {"Central", {"USA", 0.0, 0.0, -21600}},
    {"Chatham", {"New Zealand", -44.0263, -176.3696, 45900}},
    {"Chihuahua", {"Mexico", 28.645, -106.085, -25200}},
    {"Denver", {"USA", 39.7621, -104.8759, -25200}},
    {"Dhaka", {"Bangladesh", 23.7231, 90.4086, 21600}},
    {"Dublin", {"Ireland", 53.3331, -6.2489, 0}},
    {"Eastern", {"USA", 0.0, 0.0, -18000}},
    {"Eucla", {"Australia", -31.675, 128.883, 31500}},
    {"Guam", {"", 13.4745, 144.7504, 36000}},
    {"Hawaii", {"USA", 21.3294, -157.846, -36000}},
    {"Helsinki", {"Finland", 60.1756, 24.9341, 7200}},
    {"Hong_Kong", {"China", 22.305, 114.185, 28800}},
    {"Istanbul", {"Turkey", 22.305, 114.185, 10800}},
    {"Jerusalem", {"Israel", 31.7784, 35.2066, 7200}},
    {"Kabul", {"Afghanistan", 34.5167, 69.1833, 16200}},
    {"Karachi", {"Pakistan", 24.87, 66.99, 18000}},
    {"Kathmandu", {"Nepal", 27.7167, 85.3166, 20700}},
    {"Kolkata", {"India", 22.495, 88.3247, 19800}},
    {"Lima", {"Peru", -12.048, -77.0501, -18000}},
    {"Lisbon", {"Portugal", 38.7227, -9.1449, 0}},
    {"London", {"England", 51.5074, -0.1278, 0}},
    {"Lord_Howe", {"Australia", -31.5499978, 159.083333, 37800}},
    {"Los_Angeles", {"USA", 34.1139, -118.4068, -28800}},
    {"Madrid", {"Spain", 40.4, -3.6834, 3600}},
    {"Marquesas", {"Polynesia", -9.452664856, -139.38666512, -34200}},
    {"Mazatlan", {"Mexico", 23.2211, -106.42, -25200}},
    {"Mexico_City", {"Mexico", 19.4424, -99.131, -21600}},
    {"Monterrey", {"Mexico", 25.67, -100.33, -21600}},
    {"Moscow", {"Russia", 55.7558, 37.6173, 10800}},
    {"Mountain", {"USA", 0.0, 0.0, -25200}},
    {"Mumbai", {"India", 19.017, 72.857, 19800}},
    {"New_York", {"USA", 40.6501, -73.9496, -18000}},
    {"Newfoundland", {"Canada", 51.3837, -55.6, -12600}},
    {"Omsk", {"Russia", 54.99, 73.4, 21600}},
    {"Paris", {"France", 48.8667, 2.3333, 3600}},
    {"Perth", {"Australia", -31.955, 115.84, 28800}},
    {"Pyongyang", {"North Korea", 39.0194, 125.7547, 30600}},
    {"Rangoon", {"Myanmar", 16.7834, 96.1667, 23400}},
    {"Rio_Branco", {"Brazil", -9.9666, -67.8, -18000}},
    {"Rome", {"Italy", 41.896, 12.4833, 3600}},
    {"Samoa", {"", -13.8415, -171.7386, 46800}},
    {"San_Juan", {"Puerto Rico", 18.4655, -66.1057, -14400}},
    {"Santiago", {"Chile", -33.4489, -70.6693, -14400}},
    {"Saskatchewan", {"Canada", 53.2, -105.75, -21600}},
    {"Seoul", {"South Korea", 37.5663, 126.9997, 32400}},
    {"Tbilisi", {"Georgia", 41.725, 44.7908, 14400}},
    {"Tehran", {"Iran", 35.6719, 51.4243, 12600}},
    {"Yukon", {"Canada", 60.7167, -135.05, -28800}},
};

constexpr double kPi = 3.141592653589793;
// Haversine gives 2R·asin(√a), so multiplying asin(√a) by the diameter yields kilometres.
constexpr double kEarthDiameterKm = 12742.0;

double Radians(double degrees) {
    return degrees * kPi / 180.0;
}

double SinSquared(double x) {
    const double s = std::sin(x);
    return s * s;
}

}  // namespace

const std::map<std::string, TimezoneEntry>& Cities() {
    return kCities;
}

// The match is on the substring "DST" anywhere in the string, prefix or city alike.
bool IsDst(const std::string& zone) {
    return zone.find("DST") != std::string::npos;
}

const char* PrefixOf(const std::string& zone) {
    return IsDst(zone) ? kDstPrefix : kPrefix;
}

// For example, "X/Paris" yields "Paris"; a name with no slash comes back whole.
std::string CityOf(const std::string& zone) {
    const size_t slash = zone.rfind('/');
    return slash == std::string::npos ? zone : zone.substr(slash + 1);
}

// Only the city survives, so any prefix other than the two known ones is replaced, not kept.
std::string ToggleDstZone(const std::string& zone) {
    return std::string(IsDst(zone) ? kPrefix : kDstPrefix) + CityOf(zone);
}

// A name containing kPrefix anywhere is taken as already complete; any other name gets the
// caller's current prefix.
std::string ZoneForName(const std::string& name, const std::string& currentPrefix) {
    return name.find(kPrefix) != std::string::npos ? name : currentPrefix + name;
}

bool IsKnownZoneName(const std::string& zone) {
    const std::string city = CityOf(zone);
    // Only kUtc or a key of the table passes as the city.
    if (city != kUtc && kCities.count(city) == 0) return false;
    // The prefix is everything before the city and must match exactly. A bare city passes with an
    // empty prefix, while a deeper path such as "a/b/Paris" fails.
    const std::string prefix = zone.substr(0, zone.size() - city.size());
    return prefix.empty() || prefix == kPrefix || prefix == kDstPrefix;
}

double Distance(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = Radians(lat1);
    const double phi2 = Radians(lat2);
    const double a = SinSquared((phi2 - phi1) / 2) +
                     std::cos(phi1) * std::cos(phi2) * SinSquared(Radians(lon2 - lon1) / 2);
    return std::asin(std::sqrt(a)) * kEarthDiameterKm;
}

std::string NearestCityByPosition(double latitude, double longitude) {
    // Ties and comparisons are strict, so the alphabetically first of equally near cities wins. A
    // NaN distance never compares less, so NaN input leaves the result empty.
    double best = std::numeric_limits<double>::max();
    std::string city;
    for (const auto& [name, entry] : kCities) {
        const double d = Distance(entry.latitude, entry.longitude, latitude, longitude);
        if (d < best) {
            best = d;
            city = name;
        }
    }
    return city;
}

std::string NearestCityByOffset(int32_t offset, bool dst) {
    // Differences are computed in int64_t, so an extreme int32 offset cannot overflow. Example:
    // offset 0 with dst false gives Dublin, Lisbon and London each a difference of 0, and Dublin
    // wins as the first key. If every difference reaches INT32_MAX, as for an offset near
    // INT32_MIN, the result stays empty.
    int64_t best = std::numeric_limits<int32_t>::max();
    std::string city;
    for (const auto& [name, entry] : kCities) {
        const int64_t shifted = int64_t{entry.offset} + (dst ? 3600 : 0);
        const int64_t d = shifted > offset ? shifted - offset : int64_t{offset} - shifted;
        if (d < best) {
            best = d;
            city = name;
        }
    }
    return city;
}

std::vector<std::string> ListInstalledZones(const std::string& folder) {
    std::vector<std::string> list;
    std::error_code ec;
    // The error_code form keeps a missing or unreadable folder from throwing; the loop then yields
    // an empty list.
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code statusError;
        // A status error counts as not a regular file, so that entry is skipped rather than ending
        // the listing.
        if (!it->is_regular_file(statusError)) continue;
        const std::string name = it->path().filename().string();
        if (name.find(kUtc) != std::string::npos) continue;
        const auto city = kCities.find(name);
        if (city == kCities.end()) continue;
        // Entries read "Name, Country", or just the name where the country is empty, as for Guam
        // and Samoa.
        list.push_back(city->second.country.empty() ? name : name + ", " + city->second.country);
    }
    // Directory order is unspecified, so the labels are sorted to give a stable list.
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace timezones
}  // namespace ControllerDaemon
