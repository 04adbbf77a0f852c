#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BluezFake.h"
#include "MakerIdentity.h"
#include "TinybRadio.h"
#include "TinybScanner.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using pellan_test::BluezFake;
using testbench::cases::operator<<;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Generic(const std::string& mac, const std::string& name, int rssi = -70) {
    return "{\"address\": " + Quoted(mac) + ", \"name\": " + Quoted(name) +
           ", \"rssi\": " + std::to_string(rssi) + "}";
}

// A device advertising the family's scan response of `version` with `deviceType` and `battery`,
// address 10.1.2.3 and the text "Cam".
std::string Camera(const std::string& mac, const std::string& name, int version, int deviceType,
                   int battery = 4, int rssi = -60) {
    return "{\"address\": " + Quoted(mac) + ", \"name\": " + Quoted(name) +
           ", \"rssi\": " + std::to_string(rssi) + ", \"manufacturer\": {\"" +
           std::to_string(Maker::kCompanyIdentifier) + "\": [" + std::to_string(deviceType) + ", 0, " +
           std::to_string(version) + ", " + std::to_string(battery) + ", 10, 1, 2, 3, 67, 97, 109]}}";
}

// Foreign manufacturer data carrying what would be a scan response under the maker's identifier.
std::string Foreign(const std::string& mac, const std::string& name) {
    return "{\"address\": " + Quoted(mac) + ", \"name\": " + Quoted(name) +
           ", \"manufacturer\": {\"76\": [2, 0, 3, 4, 10, 1, 2, 3]}}";
}

std::string List(const std::vector<std::string>& devices) {
    std::string json = "[";
    for (size_t i = 0; i < devices.size(); ++i) json += (i ? ", " : "") + devices[i];
    return json + "]";
}

// One entry of the scanner's list, as the table writes it.
std::string Entry(const ScannedDevice::Base& entry) {
    std::string text = entry.name + "|" + entry.mac + "|t" + std::to_string(entry.type) + "|l" +
                       std::to_string(entry.lives) + "|r" + std::to_string(entry.rssi);
    if (auto* camera = dynamic_cast<const ScannedDevice::RemoteCamera*>(&entry))
        text += "|v" + std::to_string(camera->GetVersion()) + "|d" + std::to_string(camera->GetDeviceType()) +
                "|b" + std::to_string(camera->GetBatteryStatus());
    return text;
}

struct Pass {
    std::vector<std::string> bluez;  // the devices BlueZ lists during the pass
    std::string failDiscovery;       // "", "start" or "stop"
    int result;
    std::vector<std::string> list;       // the scanner's list afterwards
    std::vector<std::string> announced;  // macs of the cameras announced in the pass
    std::vector<std::string> logged;     // lines the pass logs
};

struct ScanCase {
    std::string name;
    std::vector<Pass> passes;
};

class ScanPassTest : public ::testing::TestWithParam<ScanCase> {
protected:
    testbench::PrivateBuses buses_;
    BluezFake bluez_;
};

TEST_P(ScanPassTest, ListFollowsBluez) {
    Backend::TinybScanner scanner;
    ASSERT_TRUE(scanner.ok);
    std::vector<std::string> announced;
    scanner.NewRemoteCameraSignal.connect([&](const std::string& document) {
        auto at = document.find("\"mac\":\"");
        announced.push_back(at == std::string::npos ? document : document.substr(at + 7, 17));
    });
    int number = 0;
    for (const Pass& pass : GetParam().passes) {
        SCOPED_TRACE("pass " + std::to_string(++number));
        bluez_.SetDevices(List(pass.bluez));
        bluez_.FailDiscovery(pass.failDiscovery);
        announced.clear();
        base::LogCapture log;
        EXPECT_EQ(scanner.Scan(), pass.result);
        std::vector<std::string> list;
        for (const auto& entry : scanner.devices) list.push_back(Entry(*entry));
        EXPECT_EQ(list, pass.list);
        EXPECT_EQ(announced, pass.announced);
        for (const std::string& line : pass.logged) EXPECT_TRUE(log.Contains(line)) << line;
    }
}

const std::string kA = "AA:BB:CC:00:00:0A";
const std::string kB = "AA:BB:CC:00:00:0B";
const std::string kC = "AA:BB:CC:00:00:0C";
const std::string kD = "AA:BB:CC:00:00:0D";
const std::string kE = "AA:BB:CC:00:00:0E";

INSTANTIATE_TEST_SUITE_P(
    Scanner, ScanPassTest,
    ::testing::Values(
        // Listed in address order: a v3 camera, a v4 camera, DeviceType 10, foreign data, nothing.
        ScanCase{
            "EachKindOfDevice",
            {{{Camera(kA, "tesk", 3, 2), Camera(kB, "zeph", 4, 7), Camera(kC, "ten", 3, 10),
               Foreign(kD, "phone"), Generic(kE, "sensor")},
              "",
              0,
              {"tesk|" + kA + "|t1|l2|r-60|v3|d2|b4", "zeph|" + kB + "|t1|l2|r-60|v0|d0|b0",
               "ten|" + kC + "|t0|l2|r-60", "phone|" + kD + "|t0|l2|r-70", "sensor|" + kE + "|t0|l2|r-70"},
              {kA, kB},
              {"**NEW** Device Discovered:", "Device Code: 2 (Tesk)", "Device IP:   50462986 (10.1.2.3)",
               "Device Bat:  4 (Full)", "Device Type: 0 (Generic)", "Device Mac:  " + kE}}}},
        ScanCase{"RemovedAtTheThirdMiss",
                 {{{Generic(kA, "gone"), Generic(kB, "stays")},
                   "",
                   0,
                   {"gone|" + kA + "|t0|l2|r-70", "stays|" + kB + "|t0|l2|r-70"},
                   {},
                   {}},
                  {{Generic(kB, "stays")},
                   "",
                   0,
                   {"gone|" + kA + "|t0|l1|r-70", "stays|" + kB + "|t0|l2|r-70"},
                   {},
                   {}},
                  {{Generic(kB, "stays")},
                   "",
                   0,
                   {"gone|" + kA + "|t0|l0|r-70", "stays|" + kB + "|t0|l2|r-70"},
                   {},
                   {}},
                  {{Generic(kB, "stays")},
                   "",
                   0,
                   {"stays|" + kB + "|t0|l2|r-70"},
                   {},
                   {"[SCAN] removing {gone} from internal list as it seems to be unavailable"}}}},
        // Ageing goes by address: a device whose name another one shares still ages out.
        ScanCase{"TwoDevicesOfOneName",
                 {{{Generic(kA, "twin"), Generic(kB, "twin")},
                   "",
                   0,
                   {"twin|" + kA + "|t0|l2|r-70", "twin|" + kB + "|t0|l2|r-70"},
                   {},
                   {}},
                  {{Generic(kA, "twin")},
                   "",
                   0,
                   {"twin|" + kA + "|t0|l2|r-70", "twin|" + kB + "|t0|l1|r-70"},
                   {},
                   {}},
                  {{Generic(kA, "twin")},
                   "",
                   0,
                   {"twin|" + kA + "|t0|l2|r-70", "twin|" + kB + "|t0|l0|r-70"},
                   {},
                   {}},
                  {{Generic(kA, "twin")},
                   "",
                   0,
                   {"twin|" + kA + "|t0|l2|r-70"},
                   {},
                   {"[SCAN] removing {twin} from internal list as it seems to be unavailable"}}}},
        // An entry keeps what it was first seen with, and is not announced again.
        ScanCase{
            "FirstSeenFieldsKept",
            {{{Camera(kA, "cam", 3, 7, 4, -50)}, "", 0, {"cam|" + kA + "|t1|l2|r-50|v3|d7|b4"}, {kA}, {}},
             {{}, "", 0, {"cam|" + kA + "|t1|l1|r-50|v3|d7|b4"}, {}, {}},
             {{Camera(kA, "cam", 3, 7, 1, -80)}, "", 0, {"cam|" + kA + "|t1|l2|r-50|v3|d7|b4"}, {}, {}}}},
        // A pass whose discovery fails still takes the list and ages.
        ScanCase{
            "FailedDiscoveryStillAges",
            {{{Generic(kA, "a")}, "", 0, {"a|" + kA + "|t0|l2|r-70"}, {}, {}},
             {{},
              "start",
              -1,
              {"a|" + kA + "|t0|l1|r-70"},
              {},
              {"Error while discovering device in libtinyb: "}},
             {{Generic(kB, "b")},
              "stop",
              -1,
              {"a|" + kA + "|t0|l0|r-70", "b|" + kB + "|t0|l2|r-70"},
              {},
              {"Error while stopping discovery of devices in libtinyb: StopDiscovery on /org/bluez/hci0 "
               "failed: "
               "org.bluez.Error.Failed: No discovery started"}},
             {{}, "", 0, {"b|" + kB + "|t0|l1|r-70"}, {}, {"[SCAN] removing {a} from internal list"}}}}));

class ScannerTest : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
};

// `count` nameless devices whose addresses start with `prefix` (two hex digits).
std::vector<std::string> Nameless(const std::string& prefix, int count) {
    std::vector<std::string> devices;
    char mac[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(mac, sizeof mac, "%s:00:00:00:%02X:%02X", prefix.c_str(), i / 256, i % 256);
        devices.push_back(Generic(mac, ""));
    }
    return devices;
}

TEST_F(ScannerTest, AFullListLetsTheDevicesSeenLongestAgoGo) {
    BluezFake bluez;
    Backend::TinybScanner scanner;
    ASSERT_TRUE(scanner.ok);
    const auto first = Nameless("A0", 200);
    const auto second = Nameless("B0", 200);
    bluez.SetDevices(List(first));
    ASSERT_EQ(scanner.Scan(), 0);
    // The first ones seen again: now the second half of the first batch is the oldest.
    bluez.SetDevices(List(std::vector<std::string>(first.begin(), first.begin() + 100)));
    ASSERT_EQ(scanner.Scan(), 0);
    base::LogCapture log;
    bluez.SetDevices(List(second));
    ASSERT_EQ(scanner.Scan(), 0);
    ASSERT_EQ(scanner.devices.size(), Backend::TinybScanner::kMaxDevices);
    std::vector<std::string> kept;
    for (const auto& entry : scanner.devices) kept.push_back(entry->mac);
    // 400 entries, 144 too many: the 100 seen in the first pass only, then 44 of the second.
    EXPECT_EQ(kept.front(), "A0:00:00:00:00:2C");
    EXPECT_EQ(kept[55], "A0:00:00:00:00:63");
    EXPECT_EQ(kept[56], "B0:00:00:00:00:00");
    EXPECT_EQ(kept.back(), "B0:00:00:00:00:C7");
    EXPECT_TRUE(log.Contains("[SCAN] list holds 256 devices at most: removed the 144 seen longest ago"));
}

std::vector<std::string> Addresses(const Backend::TinybScanner& scanner) {
    std::vector<std::string> macs;
    for (const auto& entry : scanner.devices) macs.push_back(entry->mac);
    return macs;
}

// More devices in range than the list holds, all of them advertising on: the ones the cap dropped
// are not new again in the next passes, and come back without a word once the list has room.
TEST_F(ScannerTest, DevicesTheCapDroppedAreNotNewAgainWhileTheyAdvertise) {
    BluezFake bluez;
    Backend::TinybScanner scanner;
    ASSERT_TRUE(scanner.ok);
    std::vector<std::string> announced;
    scanner.NewRemoteCameraSignal.connect(
        [&](const std::string& document) { announced.push_back(document); });
    // Ten cameras found first, then 290 other devices: the cap drops the 44 found first.
    std::vector<std::string> crowd;
    char mac[32];
    for (int i = 0; i < 10; ++i) {
        std::snprintf(mac, sizeof mac, "01:00:00:00:00:%02X", i);
        crowd.push_back(Camera(mac, "cam", 3, 2));
    }
    const auto others = Nameless("A0", 290);
    crowd.insert(crowd.end(), others.begin(), others.end());
    bluez.SetDevices(List(crowd));
    base::LogCapture log;
    ASSERT_EQ(scanner.Scan(), 0);
    // Each new device is announced; the log has the first few in full, the rest counted.
    EXPECT_EQ(log.Count("**NEW** Device Discovered"), base::FloodLog::kBurst);
    EXPECT_EQ(announced.size(), 10u);
    const std::vector<std::string> kept = Addresses(scanner);
    ASSERT_EQ(kept.size(), Backend::TinybScanner::kMaxDevices);
    EXPECT_EQ(kept.front(), "A0:00:00:00:00:22");

    for (int pass = 0; pass < 2; ++pass) {
        log.Clear();
        announced.clear();
        ASSERT_EQ(scanner.Scan(), 0);
        EXPECT_EQ(log.Count("**NEW** Device Discovered"), 0u) << "pass " << pass;
        EXPECT_TRUE(announced.empty()) << "pass " << pass;
        EXPECT_EQ(Addresses(scanner), kept) << "pass " << pass;
    }

    // 100 listed devices go quiet: once they have aged out, the dropped ones come back, unannounced.
    std::vector<std::string> fewer(crowd.begin(), crowd.begin() + 44);
    fewer.insert(fewer.end(), crowd.begin() + 144, crowd.end());
    bluez.SetDevices(List(fewer));
    log.Clear();
    announced.clear();
    for (int pass = 0; pass < 4; ++pass) ASSERT_EQ(scanner.Scan(), 0);
    EXPECT_EQ(log.Count("**NEW** Device Discovered"), 0u);
    EXPECT_TRUE(announced.empty());
    const std::vector<std::string> back = Addresses(scanner);
    EXPECT_EQ(back.size(), 200u);
    EXPECT_NE(std::find(back.begin(), back.end(), "01:00:00:00:00:00"), back.end());
    EXPECT_NE(std::find(back.begin(), back.end(), "A0:00:00:00:00:21"), back.end());
}

// The address a camera's document names.
std::string MacOf(const std::string& document) {
    const auto at = document.find("\"mac\":\"");
    return at == std::string::npos ? "" : document.substr(at + 7, 17);
}

// More cameras advertising than the list and its memory hold: each is announced once, those
// beyond the memory are not listed (and not new again in every pass), and they are taken in
// when remembered ones go quiet.
TEST_F(ScannerTest, ACrowdBeyondTheMemoryIsAnnouncedOnceEach) {
    constexpr size_t kKnown = Backend::TinybScanner::kMaxDevices + Backend::TinybScanner::kMaxTrimmed;
    BluezFake bluez;
    Backend::TinybScanner scanner;
    ASSERT_TRUE(scanner.ok);
    std::vector<std::string> announced;
    scanner.NewRemoteCameraSignal.connect(
        [&](const std::string& document) { announced.push_back(MacOf(document)); });
    std::vector<std::string> crowd;
    char mac[32];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", i / 256, i % 256);
        crowd.push_back(Camera(mac, "cam", 3, 2));
    }
    bluez.SetDevices(List(crowd));
    base::LogCapture log;
    ASSERT_EQ(scanner.Scan(), 0);
    EXPECT_EQ(announced.size(), kKnown);
    EXPECT_EQ(scanner.devices.size(), Backend::TinybScanner::kMaxDevices);
    EXPECT_TRUE(log.Contains("[SCAN] 720 devices found beyond the 1280 the scanner keeps: not listed"));
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(scanner.Scan(), 0);
        EXPECT_EQ(announced.size(), kKnown) << "pass " << pass;
    }
    // 500 of them go quiet: as many of the others are taken in, each announced once.
    bluez.SetDevices(List(std::vector<std::string>(crowd.begin() + 500, crowd.end())));
    for (int pass = 0; pass < 4; ++pass) ASSERT_EQ(scanner.Scan(), 0);
    EXPECT_EQ(announced.size(), kKnown + 500);
    std::vector<std::string> distinct = announced;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end())
        << "a camera was announced twice";
    EXPECT_EQ(scanner.devices.size(), Backend::TinybScanner::kMaxDevices);
}

// A purge of many devices goes in slices of bounded size, and removes every one.
TEST_F(ScannerTest, APurgeOfManyDevicesGoesInSlices) {
    BluezFake bluez;
    bluez.SetDevices(List(Nameless("C0", 1000)));
    Backend::TinybScanner scanner;
    ASSERT_TRUE(scanner.ok);
    ASSERT_EQ(scanner.BeginPurge(), 0);
    size_t slices = 0;
    size_t removed = 0;
    for (bool more = true; more; ++slices) {
        more = scanner.PurgeSome();
        const size_t now = bluez.CallCount(pellan_test::kAdapterPath, "RemoveDevice");
        EXPECT_LE(now - removed, Backend::TinybScanner::kPurgeSlice);
        removed = now;
        ASSERT_LT(slices, 2000u);
    }
    EXPECT_GE(slices, 1000 / Backend::TinybScanner::kPurgeSlice);
    EXPECT_EQ(removed, 1000u);
    EXPECT_TRUE(bluez.Addresses().empty());
    EXPECT_FALSE(scanner.PurgeSome());
}

// A pass over more devices than a slice takes: nothing is listed or announced before its last
// slice, and the list it leaves is the one a whole pass of the same devices leaves.
TEST_F(ScannerTest, APassInSlicesEndsAsAWholePassDoes) {
    constexpr size_t kSlice = Backend::TinybScanner::kPassSlice;
    BluezFake bluez;
    Backend::TinybScanner sliced;
    Backend::TinybScanner whole;
    ASSERT_TRUE(sliced.ok && whole.ok);
    std::vector<std::string> announcedSliced, announcedWhole;
    sliced.NewRemoteCameraSignal.connect(
        [&](const std::string& document) { announcedSliced.push_back(MacOf(document)); });
    whole.NewRemoteCameraSignal.connect(
        [&](const std::string& document) { announcedWhole.push_back(MacOf(document)); });
    bluez.SetDevices(List({Camera(kA, "cam", 3, 2)}));
    ASSERT_EQ(sliced.Scan(), 0);
    ASSERT_EQ(whole.Scan(), 0);
    announcedSliced.clear();
    announcedWhole.clear();

    // The remembered camera first, then two slices of others, the new camera alone in the third.
    std::vector<std::string> crowd{Camera(kA, "cam", 3, 2)};
    const auto others = Nameless("A0", static_cast<int>(2 * kSlice - 1));
    crowd.insert(crowd.end(), others.begin(), others.end());
    crowd.push_back(Camera(kB, "cam", 3, 2));
    bluez.SetDevices(List(crowd));
    ASSERT_EQ(sliced.BeginPass(), 0);
    for (int slice = 1; slice <= 2; ++slice) {
        SCOPED_TRACE("slice " + std::to_string(slice));
        ASSERT_TRUE(sliced.PassSome());
        EXPECT_EQ(Addresses(sliced), std::vector<std::string>{kA});
        EXPECT_TRUE(announcedSliced.empty());
    }
    EXPECT_FALSE(sliced.PassSome());
    ASSERT_EQ(whole.Scan(), 0);
    EXPECT_EQ(announcedSliced, std::vector<std::string>{kB});
    EXPECT_EQ(announcedSliced, announcedWhole);
    EXPECT_EQ(Addresses(sliced).size(), Backend::TinybScanner::kMaxDevices);
    EXPECT_EQ(Addresses(sliced), Addresses(whole));
}

TEST_F(ScannerTest, PurgeEmptiesBluezButNotTheList) {
    BluezFake bluez;
    bluez.SetDevices(List({Generic(kA, "a"), Camera(kB, "cam", 3, 2)}));
    Backend::TinybScanner scanner;
    ASSERT_EQ(scanner.Scan(), 0);
    ASSERT_EQ(scanner.devices.size(), 2u);

    EXPECT_EQ(scanner.PurgeDevices(), 0);
    EXPECT_TRUE(bluez.Addresses().empty());
    EXPECT_EQ(bluez.CallCount(pellan_test::kAdapterPath, "RemoveDevice"), 2u);
    EXPECT_EQ(scanner.devices.size(), 2u);
    EXPECT_EQ(scanner.Scan(), 0);
    EXPECT_EQ(scanner.devices.size(), 2u);
    EXPECT_EQ(scanner.devices[0]->lives, 1);

    bluez.FailDiscovery("start");
    EXPECT_EQ(scanner.PurgeDevices(), -1);
}

TEST_F(ScannerTest, NoBluezLeavesRadioAndScannerNotOk) {
    base::LogCapture log;
    Backend::TinybRadio radio;
    Backend::TinybScanner scanner;
    EXPECT_FALSE(radio.ok);
    EXPECT_FALSE(scanner.ok);
    EXPECT_TRUE(log.Contains("Could not create manager for TinyB Radio"));
    EXPECT_TRUE(log.Contains("Could not create manager for TinyB Scanner"));
    EXPECT_TRUE(log.Contains("TinyB exception hit in GetManager: "));
    EXPECT_FALSE(radio.SetPowered(true));
    EXPECT_EQ(scanner.Scan(), -1);
    EXPECT_TRUE(scanner.devices.empty());
}

}  // namespace
