// The controller's zones without the time-and-date service: the city table, the name helpers, the
// check of a client's name, both nearest-zone searches and the list of installed zones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Timezones.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
namespace tz = ControllerDaemon::timezones;

// Cities() is read as a std::map keyed by city name, so begin and rbegin give the first and last
// names in byte order. Offsets are multiples of 3600: Omsk 21600 is 6×3600, Lord_Howe 37800 is
// 10.5×3600, and Santiago and San_Juan share -14400, which is -4×3600. A city may have an empty
// country, as Guam does.
TEST(CityTable, HoldsSeventyCitiesInByteOrderWithTheMendedRows) {
    const auto& cities = tz::Cities();
    EXPECT_EQ(cities.size(), 70u);
    EXPECT_EQ(cities.begin()->first, "Adelaide");
    EXPECT_EQ(cities.rbegin()->first, "Yukon");
    const auto& london = cities.at("London");
    EXPECT_EQ(london.country, "England");
    EXPECT_DOUBLE_EQ(london.latitude, 51.5074);
    EXPECT_DOUBLE_EQ(london.longitude, -0.1278);
    EXPECT_EQ(cities.at("Omsk").offset, 21600);
    EXPECT_EQ(cities.at("Lord_Howe").offset, 37800);
    EXPECT_EQ(cities.at("Santiago").offset, -14400);
    EXPECT_EQ(cities.at("San_Juan").offset, -14400);
    EXPECT_EQ(cities.at("Guam").country, "");
    // Kept as they stand: Alaska at Adelaide's position, the US zones at 0/0.
    EXPECT_DOUBLE_EQ(cities.at("Alaska").latitude, cities.at("Adelaide").latitude);
    // Istanbul shares Hong_Kong's longitude. The position search below depends on this: a point
    // near Hong Kong must still resolve to Hong_Kong.
    EXPECT_DOUBLE_EQ(cities.at("Istanbul").longitude, cities.at("Hong_Kong").longitude);
    EXPECT_DOUBLE_EQ(cities.at("Central").latitude, 0.0);
}

// One row for each zone string. Every field after the zone is an expected result of one helper,
// and name labels the row.
struct NameCase {
    const char* name;
    const char* zone;
    bool dst;
    const char* prefix;
    const char* city;
    const char* toggled;
    bool known;
};

class ZoneNames : public ::testing::TestWithParam<NameCase> {};

// All five helpers read the same string. Going by the rows, IsDst is true whenever the text after
// "ZUD/" starts with "DST", even with no slash ("ZUD/DSTParis"). PrefixOf follows IsDst. CityOf
// keeps what follows the last slash, so a trailing slash gives "".
TEST_P(ZoneNames, ReadAsTheControllerReadsThem) {
    const NameCase& c = GetParam();
    EXPECT_EQ(tz::IsDst(c.zone), c.dst);
    EXPECT_STREQ(tz::PrefixOf(c.zone), c.prefix);
    EXPECT_EQ(tz::CityOf(c.zone), c.city);
    EXPECT_EQ(tz::ToggleDstZone(c.zone), c.toggled);
    EXPECT_EQ(tz::IsKnownZoneName(c.zone), c.known);
}

// Only "ZUD/" or "ZUD/DST/" followed by a table city or UTC, or a bare table city, counts as
// known. Letters, partial names, wrong case, other folders, "..", a doubled DST and glued prefixes
// are all refused, even where CityOf still yields "Paris".
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneNames,
    ::testing::Values(
        NameCase{"plain", "ZUD/Paris", false, "ZUD/", "Paris", "ZUD/DST/Paris", true},
        NameCase{"dst", "ZUD/DST/Paris", true, "ZUD/DST/", "Paris", "ZUD/Paris", true},
        NameCase{"bare", "Buenos_Aires", false, "ZUD/", "Buenos_Aires", "ZUD/DST/Buenos_Aires", true},
        NameCase{"utc", "ZUD/UTC", false, "ZUD/", "UTC", "ZUD/DST/UTC", true},
        NameCase{"dstUtc", "ZUD/DST/UTC", true, "ZUD/DST/", "UTC", "ZUD/UTC", true},
        NameCase{"empty", "", false, "ZUD/", "", "ZUD/DST/", false},
        NameCase{"letter", "ZUD/a", false, "ZUD/", "a", "ZUD/DST/a", false},
        NameCase{"partOfACity", "ZUD/Par", false, "ZUD/", "Par", "ZUD/DST/Par", false},
        NameCase{"unknown", "ZUD/Atlantis", false, "ZUD/", "Atlantis", "ZUD/DST/Atlantis", false},
        NameCase{"caseMatters", "ZUD/paris", false, "ZUD/", "paris", "ZUD/DST/paris", false},
        NameCase{"trailingSlash", "ZUD/Paris/", false, "ZUD/", "", "ZUD/DST/", false},
        NameCase{"otherFolder", "Europe/Paris", false, "ZUD/", "Paris", "ZUD/DST/Paris", false},
        NameCase{"climbsOut", "ZUD/../ZUD/Paris", false, "ZUD/", "Paris", "ZUD/DST/Paris", false},
        NameCase{"dstTwice", "ZUD/DST/DST/Paris", true, "ZUD/DST/", "Paris", "ZUD/Paris", false},
        NameCase{"dstInTheCity", "ZUD/DSTParis", true, "ZUD/DST/", "DSTParis", "ZUD/DSTParis", false}));

// A name that starts with "ZUD/" is kept whole. Any other name, including "DST/Paris" and the
// empty name, is appended to the given prefix.
TEST(ZoneForName, PutsTheCurrentPrefixBeforeANameWithoutZud) {
    EXPECT_EQ(tz::ZoneForName("Paris", "ZUD/DST/"), "ZUD/DST/Paris");
    EXPECT_EQ(tz::ZoneForName("ZUD/Paris", "ZUD/DST/"), "ZUD/Paris");
    EXPECT_EQ(tz::ZoneForName("ZUD/DST/Paris", "ZUD/"), "ZUD/DST/Paris");
    EXPECT_EQ(tz::ZoneForName("DST/Paris", "ZUD/"), "ZUD/DST/Paris");
    EXPECT_EQ(tz::ZoneForName("", "ZUD/"), "ZUD/");
}

// The expected values are arcs on a sphere of diameter 12742, i.e. radius 6371. A NaN coordinate
// makes the result NaN, with no fallback value.
TEST(Distance, IsTheHaversineOnTheEarthsDiameter) {
    EXPECT_DOUBLE_EQ(tz::Distance(10, 20, 10, 20), 0.0);
    // A quarter of a meridian.
    EXPECT_NEAR(tz::Distance(0, 0, 90, 0), 12742.0 * M_PI / 4, 1e-6);
    // Half the equator: 180 degrees of longitude is π radians, and π×6371 equals 12742π/2.
    EXPECT_NEAR(tz::Distance(0, 0, 0, 180), 12742.0 * M_PI / 2, 1e-6);
    EXPECT_TRUE(std::isnan(tz::Distance(0, 0, NAN, 0)));
}

// A point and the city the search should return for it.
struct PositionCase {
    const char* name;
    double latitude;
    double longitude;
    const char* city;
};

class NearestByPosition : public ::testing::TestWithParam<PositionCase> {};

// The search returns the city at the least Distance. On equal distance the one earlier in map
// order wins, and a non-finite coordinate yields an empty name.
TEST_P(NearestByPosition, FindsTheFirstNearestCity) {
    const PositionCase& c = GetParam();
    EXPECT_EQ(tz::NearestCityByPosition(c.latitude, c.longitude), c.city);
}

// Alaska sits exactly at Adelaide's position, so the tie goes to Adelaide, which comes first in
// byte order. Chicago has no row of its own and lands on New_York. Point 0/0 lands on Central
// among the cities placed at 0/0, and the pole lands on Yukon.
INSTANTIATE_TEST_SUITE_P(Table, NearestByPosition,
                         ::testing::Values(PositionCase{"adelaideNotAlaska", -34.935, 138.6, "Adelaide"},
                                           PositionCase{"hongKongNotIstanbul", 22.3, 114.2, "Hong_Kong"},
                                           PositionCase{"london", 51.5074, -0.1278, "London"},
                                           PositionCase{"chicagoIsNotLondon", 41.8781, -87.6298, "New_York"},
                                           PositionCase{"moscow", 55.7558, 37.6173, "Moscow"},
                                           PositionCase{"santiago", -33.45, -70.67, "Santiago"},
                                           PositionCase{"sanJuan", 18.4655, -66.1057, "San_Juan"},
                                           PositionCase{"paris", 48.8566, 2.3522, "Paris"},
                                           PositionCase{"nullIsland", 0, 0, "Central"},
                                           PositionCase{"northPole", 90, 0, "Yukon"},
                                           PositionCase{"notANumber", NAN, 0, ""},
                                           PositionCase{"infinite", 0, INFINITY, ""}));

// An offset with the DST flag, and the city the offset search should return.
struct OffsetCase {
    const char* name;
    int32_t offset;
    bool dst;
    const char* city;
};

class NearestByOffset : public ::testing::TestWithParam<OffsetCase> {};

// The same offset can give different cities depending on the flag: 0 gives Azores with DST and
// Dublin without. Equal matches go to the first name in map order.
TEST_P(NearestByOffset, FindsTheFirstNearestCity) {
    const OffsetCase& c = GetParam();
    EXPECT_EQ(tz::NearestCityByOffset(c.offset, c.dst), c.city);
}

// Kolkata beats Mumbai at 19800 (5.5×3600), Dhaka beats Omsk at 21600, and Atlantic beats San_Juan
// at -14400. 1800 lies halfway between whole hours and resolves to Amsterdam. The int32 extremes,
// with or without DST, land on Hawaii and Samoa.
INSTANTIATE_TEST_SUITE_P(
    Table, NearestByOffset,
    ::testing::Values(OffsetCase{"kolkataBeforeMumbai", 19800, false, "Kolkata"},
                      OffsetCase{"azoresWithDst", 0, true, "Azores"},
                      OffsetCase{"dublinWithout", 0, false, "Dublin"},
                      OffsetCase{"lordHowe", 37800, false, "Lord_Howe"},
                      OffsetCase{"dhakaBeforeOmsk", 21600, false, "Dhaka"},
                      OffsetCase{"atlanticBeforeSanJuan", -14400, false, "Atlantic"},
                      OffsetCase{"tieGoesToTheFirstInMapOrder", 1800, false, "Amsterdam"},
                      OffsetCase{"int32Min", std::numeric_limits<int32_t>::min(), false, "Hawaii"},
                      OffsetCase{"int32MinDst", std::numeric_limits<int32_t>::min(), true, "Hawaii"},
                      OffsetCase{"int32Max", std::numeric_limits<int32_t>::max(), false, "Samoa"},
                      OffsetCase{"int32MaxDst", std::numeric_limits<int32_t>::max(), true, "Samoa"}));

// The listing keeps only entries whose names are table cities, in sorted order. Each is followed
// by ", country" unless the country is empty (Guam). UTC, ZUD-UTC, Atlantis and lowercase paris
// are left out, and so is the DST subfolder's content.
TEST(InstalledZones, ListsTheTablesRegularFilesWithTheirCountries) {
    testbench::TempDir root;
    const std::string folder = root / "ZUD";
    for (const char* name : {"Buenos_Aires", "Guam", "Paris", "UTC", "ZUD-UTC", "Atlantis", "paris"})
        testbench::WriteFile(folder + "/" + name, "TZif");
    testbench::WriteFile(folder + "/DST/Berlin", "TZif");
    testbench::MakeDirs(folder + "/Rome");  // a folder named as a city is no zone
    // A link that points at an existing regular file is followed, so Kolkata is listed with its
    // country.
    ASSERT_EQ(symlink((folder + "/Paris").c_str(), (folder + "/Kolkata").c_str()), 0);
    // A link that points at nothing is not listed, although Lima's name is a valid entry name.
    ASSERT_EQ(symlink((folder + "/Nowhere").c_str(), (folder + "/Lima").c_str()), 0);
    EXPECT_EQ(tz::ListInstalledZones(folder), (std::vector<std::string>{"Buenos_Aires, Argentina", "Guam",
                                                                        "Kolkata, India", "Paris, France"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(tz::ListInstalledZones(root / "missing").empty());
}

}  // namespace
