// The service-key monitor and its configuration, in this process: the monitor is built without
// a loop and its timer run is called by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "ServiceKeyConfig.h"
#include "ServiceKeyMonitor.h"
#include "TestRoot.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
using wendaltest::TestRoot;

// The identity SetUp stores for each Monitor test; every expected unit key in these tests is
// derived from this serial and model.
constexpr const char* kSerial = "161-000042";
constexpr const char* kModel = "TESK";

// A configuration with master key, label and separator all set, so both master keys and unit keys
// are on; tests turn unit keys off by clearing the label and separator.
ServiceKeyConfig TestConfig() {
    ServiceKeyConfig config;
    config.masterKey = wendaltest::kMasterKey;
    config.unitLabel = wendaltest::kLabel;
    config.unitSeparator = wendaltest::kSeparator;
    return config;
}

// The expected unit key, computed by the test helper from the model and a serial, so the monitor's
// own UnitKey result is checked against a second computation.
std::string UnitKeyOf(const std::string& serial) {
    return wendaltest::UnitKeyOf(kModel, serial);
}

TEST(UnitKey, IsTheHexSha256OfLabelModelSeparatorAndSerial) {
    // 64 characters is the length of a 32-byte SHA-256 digest written as two hex digits per byte.
    const std::string key = ServiceKeyMonitor::UnitKey(TestConfig(), kModel, kSerial);
    EXPECT_EQ(key, UnitKeyOf(kSerial));
    EXPECT_EQ(key.size(), 64u);
}

class Monitor : public ::testing::Test {
protected:
    // The identity is stored before any monitor exists, because the tests read State right after
    // construction without calling Check, so the constructor's own check must already see this
    // serial.
    void SetUp() override { root_.Identity(kSerial, kModel); }
    // Path of a drive folder under the media root, where the monitor looks for key files.
    std::string Drive(const std::string& drive) const { return root_ / ("var/run/media/root/" + drive); }

    TestRoot root_;
    // The key a drive must hold to turn service mode on for the serial stored in SetUp.
    const std::string key_ = UnitKeyOf(kSerial);
};

struct KeyFileCase {
    std::string name;
    // Lays out files under the test root before the monitor is built; it receives the key for this
    // unit and may ignore it.
    std::function<void(const TestRoot&, const std::string& key)> plug;
    // The State the freshly built monitor must report.
    bool on;
};

class KeyFile : public Monitor, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(KeyFile, TurnsServiceModeOnOnlyForThisUnitsKeyAtTheTopOfADrive) {
    const KeyFileCase& c = GetParam();
    // The files are planted before construction, so only the check done by the constructor is
    // tested here.
    c.plug(root_, key_);
    // A null loop: nothing is scheduled, and State reflects only what the constructor found.
    ServiceKeyMonitor monitor(nullptr, TestConfig());
    EXPECT_EQ(monitor.State(), c.on);
}

std::vector<KeyFileCase> KeyFileCases() {
    // Makes a plug that writes fixed content to usb0/key.txt and ignores this unit's key, used for
    // the key of another serial.
    auto key = [](const std::string& content) {
        return [content](const TestRoot& root, const std::string&) {
            root.DriveFile("usb0", "key.txt", content);
        };
    };
    return {
        {"KeyAndLineEnd",
         [](const TestRoot& r, const std::string& k) { r.DriveFile("usb0", "key.txt", k + "\n"); }, true},
        {"KeyOnTheSecondDrive",
         [](const TestRoot& r, const std::string& k) {
             // 64 zeros has the length of a key but does not match, so the walk must go on to
             // usb1, where the key still counts with text after it on the same line.
             r.DriveFile("usb0", "key.txt", std::string(64, '0'));
             r.DriveFile("usb1", "key.txt", k + " more text");
         },
         true},
        {"UpperCase",
         [](const TestRoot& r, const std::string& k) {
             // Upper-case hex is refused: the key is only matched in the lower-case form UnitKey
             // returns.
             std::string upper = k;
             for (char& ch : upper) ch = static_cast<char>(toupper(ch));
             r.DriveFile("usb0", "key.txt", upper);
         },
         false},
        {"InASubFolder",
         [](const TestRoot& r, const std::string& k) { r.DriveFile("usb0", "keys/key.txt", k); }, false},
        {"OfAnotherSerial", key(UnitKeyOf("161-000043")), false},
        {"OneByteShort",
         [](const TestRoot& r, const std::string& k) { r.DriveFile("usb0", "key.txt", k.substr(0, 63)); },
         false},
        {"OtherName", [](const TestRoot& r, const std::string& k) { r.DriveFile("usb0", "Key.txt", k); },
         false},
        {"OutsideADrive",
         [](const TestRoot& r, const std::string& k) {
             // A key.txt lying directly in the media root, outside every drive folder, is not
             // looked at.
             testbench::WriteFile(r / "var/run/media/root/key.txt", k);
         },
         false},
        // A FIFO never answers its open: waiting on it would hold the loop for good.
        {"Fifo",
         [](const TestRoot& r, const std::string&) {
             // The drive folder is made first because mkfifo does not create parent folders.
             testbench::MakeDirs(r / "var/run/media/root/usb0");
             // If the monitor blocked on this open, the test would hang rather than fail.
             mkfifo((r / "var/run/media/root/usb0/key.txt").c_str(), 0644);
         },
         false},
        {"SymlinkToAKey",
         [](const TestRoot& r, const std::string& k) {
             // The right key, but reached through a link in place of key.txt, which is refused
             // even though its target matches.
             testbench::WriteFile(r / "elsewhere/key", k);
             testbench::MakeDirs(r / "var/run/media/root/usb0");
             symlink((r / "elsewhere/key").c_str(), (r / "var/run/media/root/usb0/key.txt").c_str());
         },
         false},
        {"NoMountRoot", [](const TestRoot&, const std::string&) {}, false},
    };
}

// Each case is named after its name field, so a failing case shows up by name.
INSTANTIATE_TEST_SUITE_P(Monitor, KeyFile, ::testing::ValuesIn(KeyFileCases()),
                         [](const auto& info) { return info.param.name; });

// A drive's folder is never opened to be listed, however many files it holds (a listing of 100 000
// of them held the loop for seconds): key.txt and master_key.txt are looked up in it by name.
TEST_F(Monitor, ADriveIsNotListedItsKeyFilesAreLookedUp) {
    root_.DriveFile("usb0", "key.txt", key_);
    // A thousand files give the folder something to list, so any listing would show up as an open
    // of the folder itself.
    for (int i = 0; i < 1000; ++i) testbench::WriteFile(Drive("usb0") + "/file" + std::to_string(i), "");
    root_.DriveFile("usb1", "master_key.txt", wendaltest::kMasterKey);
    // The watch is set before the monitors run so their opens are recorded; non-blocking, so the
    // read loop below ends once the queue is empty.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // An open of the watched folder itself yields an event with no name, and an open of a file
    // inside it yields that file's name.
    for (const char* drive : {"usb0", "usb1"})
        ASSERT_GE(inotify_add_watch(watch, Drive(drive).c_str(), IN_OPEN), 0);
    // The unit's key on the first drive; without unit keys, the master key on the second.
    ServiceKeyConfig withoutUnitKeys = TestConfig();
    // With the label cleared unit keys are off, so the second monitor can only turn on through
    // master_key.txt on usb1.
    withoutUnitKeys.unitLabel.clear();
    for (const ServiceKeyConfig& config : {TestConfig(), withoutUnitKeys}) {
        ServiceKeyMonitor monitor(nullptr, config);
        // A Check after construction makes two walks per configuration, all of them recorded by
        // the watch.
        monitor.Check();
        EXPECT_TRUE(monitor.State());
    }
    std::vector<std::string> opened;
    // Aligned for inotify_event because records are read by casting into the buffer.
    alignas(struct inotify_event) char buffer[64 * 1024];
    ssize_t n;
    // On a non-blocking descriptor, read returns -1 once no events are queued, which ends the
    // loop.
    while ((n = read(watch, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            opened.push_back(event->len > 0 ? event->name : "the drive's folder");
            // Each record is the fixed header followed by len bytes of name, so the next record
            // starts after both.
            at += sizeof(struct inotify_event) + event->len;
        }
    }
    close(watch);
    // No nameless event means neither drive folder was ever opened.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "the drive's folder"), 0);
    EXPECT_NE(std::count(opened.begin(), opened.end(), "key.txt"), 0);
    EXPECT_NE(std::count(opened.begin(), opened.end(), "master_key.txt"), 0);
}

// The walk only reads what it saw as a regular file, but the file can be swapped before the open.
TEST(ReadStart, GivesUpOnAFifoAtOnce) {
    testbench::TempDir dir;
    const std::string fifo = dir / "key.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Run on another thread so a blocking open hangs only that thread, while the test waits for it
    // with a time bound.
    auto read = std::async(std::launch::async, [&] {
        char buffer[64];
        return ServiceKeyMonitor::ReadStart(fifo, buffer, sizeof buffer);
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Opening the write end releases a reader blocked in open, so the worker can end and get
        // below returns instead of hanging the test.
        int writer = open(fifo.c_str(), O_WRONLY);  // lets a blocked open go
        if (writer >= 0) close(writer);
        ADD_FAILURE() << "the read waited on the FIFO";
    }
    // -1 is the refusal ReadStart must give for a FIFO.
    EXPECT_EQ(read.get(), -1);
}

// The drives in the order the walk meets them.
std::vector<std::string> DirectoryOrder(const std::string& folder) {
    std::vector<std::string> names;
    // directory_iterator gives the file system's order, not a sorted one, so the test does not
    // assume whether a or b comes first.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    return names;
}

TEST_F(Monitor, TheFirstMasterKeyFileFoundDecides) {
    // A well-formed master key that is not kMasterKey.
    root_.DriveFile("a", "master_key.txt", "ffffffffffffffffffffffffffffffff\n");
    root_.DriveFile("b", "master_key.txt", std::string(wendaltest::kMasterKey) + "\n");
    const std::vector<std::string> order = DirectoryOrder(root_ / "var/run/media/root");
    // The checks below hold only if both drive folders are found.
    ASSERT_EQ(order.size(), 2u);
    ServiceKeyMonitor first(nullptr, TestConfig());
    // Only the drive found first is read, whichever holds the right key.
    EXPECT_EQ(first.State(), order[0] == "b");

    // Swap the contents: the other outcome.
    root_.DriveFile("a", "master_key.txt", std::string(wendaltest::kMasterKey) + "\n");
    root_.DriveFile("b", "master_key.txt", "ffffffffffffffffffffffffffffffff\n");
    // The same monitor rereads the drives on each Check; nothing from the first walk is kept.
    first.Check();
    EXPECT_EQ(first.State(), order[0] == "a");

    // A unit key anywhere still counts before the master key is looked at.
    root_.DriveFile(order[1], "key.txt", key_);
    root_.DriveFile(order[0], "master_key.txt", "ffffffffffffffffffffffffffffffff\n");
    first.Check();
    EXPECT_TRUE(first.State());
}

TEST_F(Monitor, AShortMasterKeyLogsEachRunAndNeverMatches) {
    // One character short of the master key.
    root_.DriveFile("usb0", "master_key.txt", std::string(wendaltest::kMasterKey).substr(0, 31));
    base::LogCapture log;
    ServiceKeyMonitor monitor(nullptr, TestConfig());
    monitor.Check();
    monitor.Check();
    EXPECT_FALSE(monitor.State());
    // Three is the constructor's check plus the two Checks: the error is logged on every run, not
    // only the first.
    EXPECT_EQ(log.Count("Error reading master key file"), 3u);
}

TEST_F(Monitor, ADriveInAndOutChangesTheStateOnceEach) {
    ServiceKeyMonitor monitor(nullptr, TestConfig());
    std::vector<bool> emitted;
    // changed is emitted only on transitions, and each emission is recorded in order.
    monitor.changed.connect([&](bool s) { emitted.push_back(s); });
    // No drive yet and the state is already off, so nothing is emitted.
    monitor.Check();
    root_.DriveFile("usb0", "key.txt", key_);
    // The key turns the state on and emits true; the second Check finds the same key and emits
    // nothing.
    monitor.Check();
    monitor.Check();
    // Removing the whole drive folder is the drive going out; the next Check emits false, and the
    // one after it emits nothing.
    testbench::RemoveTree(Drive("usb0"));
    monitor.Check();
    monitor.Check();
    EXPECT_EQ(emitted, (std::vector<bool>{true, false}));
}

// Without a valid serial number the unit must take its first one: on from the start, and the
// drives are not looked at until a valid serial is stored.
TEST_F(Monitor, AnInvalidSerialIsServiceModeUntilAValidOneIsStored) {
    // An empty serial and model are the invalid identity.
    root_.Identity("", "");
    ServiceKeyMonitor monitor(nullptr, TestConfig());
    std::vector<bool> emitted;
    monitor.changed.connect([&](bool s) { emitted.push_back(s); });
    EXPECT_TRUE(monitor.State());
    monitor.Check();
    // Check keeps the state on without an emission, since the drives are not read while the serial
    // is invalid.
    EXPECT_TRUE(emitted.empty());

    root_.Identity(kSerial, kModel);
    // Check alone does not pick up the newly stored serial: the state stays on.
    monitor.Check();
    EXPECT_TRUE(monitor.State());
    // Recompute takes in the stored serial; with no key on any drive the state turns off, and
    // false is emitted once.
    monitor.Recompute();
    EXPECT_FALSE(monitor.State());
    EXPECT_EQ(emitted, (std::vector<bool>{false}));
}

// ---------------------------------------------------------------------------------------------

struct ConfigCase {
    std::string name;
    std::function<void(const TestRoot&)> install;
    // The expected results of MasterKeysOn and UnitKeysOn after Load.
    bool master;
    bool unit;
    std::string log;  // "" when nothing is refused
};

class Config : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(Config, TurnsOffWhatItCannotTrust) {
    const ConfigCase& c = GetParam();
    TestRoot root;
    c.install(root);
    // Capture starts before Load so every refusal it logs is seen.
    base::LogCapture log;
    const ServiceKeyConfig config = ServiceKeyConfig::Load();
    EXPECT_EQ(config.MasterKeysOn(), c.master);
    EXPECT_EQ(config.UnitKeysOn(), c.unit);
    // The loaded values are compared only for the kinds of key that are on.
    if (c.master) {
        EXPECT_EQ(config.masterKey, wendaltest::kMasterKey);
    }
    if (c.unit) {
        // Label and separator are compared joined together, which checks both in one comparison.
        EXPECT_EQ(config.unitLabel + config.unitSeparator,
                  std::string(wendaltest::kLabel) + wendaltest::kSeparator);
    }
    if (!c.log.empty()) {
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
    // Never a secret in the log.
    for (const auto& line : log.Lines()) {
        // No log line may contain the master key or the separator, whichever case refused what.
        EXPECT_EQ(line.text.find(wendaltest::kMasterKey), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(wendaltest::kSeparator), std::string::npos) << line.text;
    }
}

// The text of a configuration file: three key=value lines, each ending in a newline.
std::string Lines(const std::string& master, const std::string& label, const std::string& separator) {
    return "master_key=" + master + "\nunit_key_label=" + label + "\nunit_key_separator=" + separator + "\n";
}

std::vector<ConfigCase> ConfigCases() {
    // The configuration's path relative to the test root, captured by the cases that change the
    // installed file.
    const std::string path = TestRoot::KeyConfigPath();
    return {
        {"AsInstalled", [](const TestRoot& r) { r.KeyConfig(); }, true, true, ""},
        // As dist/ ships it, with the values filled in below its comments.
        {"WithComments",
         [](const TestRoot& r) {
             // The commented line carries a different master key; if it were taken, masterKey
             // would not equal kMasterKey.
             r.KeyConfig("# master_key=ffffffffffffffffffffffffffffffff\n#\n" +
                         Lines(wendaltest::kMasterKey, wendaltest::kLabel, wendaltest::kSeparator));
         },
         true, true, ""},
        {"ShippedEmpty", [](const TestRoot& r) { r.KeyConfig(Lines("", "", "")); }, false, false,
         "keys are off"},
        {"Missing", [](const TestRoot&) {}, false, false, "cannot be opened"},
        {"ReadableByOthers",
         [path](const TestRoot& r) {
             r.KeyConfig();
             // Readable by group and others: both kinds of key are turned off.
             chmod((r / path).c_str(), 0644);
         },
         false, false, "open to group or others"},
        {"OwnedBySomeoneElse",
         [path](const TestRoot& r) {
             r.KeyConfig();
             // A change of owner to another user succeeds only with the privilege to do so;
             // without it this case fails at the ASSERT.
             ASSERT_EQ(chown((r / path).c_str(), geteuid() + 1, static_cast<gid_t>(-1)), 0);
         },
         false, false, "not owned by this user"},
        {"ASymlink",
         [path](const TestRoot& r) {
             r.KeyConfig();
             // The real file is moved aside and a link to it put in its place: the link is refused
             // at open, not followed.
             rename((r / path).c_str(), (r / (TestRoot::KeyConfigFolder() + "/real")).c_str());
             symlink((r / (TestRoot::KeyConfigFolder() + "/real")).c_str(), (r / path).c_str());
         },
         false, false, "cannot be opened"},
        {"AFifo",
         [path](const TestRoot& r) {
             testbench::MakeDirs(r / TestRoot::KeyConfigFolder());
             // Mode 0600 would pass the permission check, so only the file type can refuse it.
             mkfifo((r / path).c_str(), 0600);
         },
         false, false, "not a regular file"},
        {"UpperCaseMaster",
         [](const TestRoot& r) {
             // An upper-case master key turns master keys off while unit keys stay on.
             r.KeyConfig(
                 Lines("0123456789ABCDEF0123456789ABCDEF", wendaltest::kLabel, wendaltest::kSeparator));
         },
         false, true, "master keys are off"},
        {"ShortMaster",
         [](const TestRoot& r) {
             // The master key without its first character.
             r.KeyConfig(Lines(std::string(wendaltest::kMasterKey).substr(1), wendaltest::kLabel,
                               wendaltest::kSeparator));
         },
         false, true, "master keys are off"},
        {"LongLabel",
         [](const TestRoot& r) {
             // This label is refused, which turns unit keys off while the master key still loads.
             r.KeyConfig(Lines(wendaltest::kMasterKey, "Label67", wendaltest::kSeparator));
         },
         true, false, "unit keys are off"},
        {"NoSeparator",
         [](const TestRoot& r) {
             // With no separator line, unit keys are off even though the label is given.
             r.KeyConfig(std::string("master_key=") + wendaltest::kMasterKey +
                         "\nunit_key_label=" + wendaltest::kLabel + "\n");
         },
         true, false, "unit keys are off"},
    };
}

INSTANTIATE_TEST_SUITE_P(ServiceKey, Config, ::testing::ValuesIn(ConfigCases()),
                         [](const auto& info) { return info.param.name; });

// With unit keys off only a master key opens service mode; a matching key.txt does not.
TEST_F(Monitor, WithoutLabelsOnlyTheMasterKeyCounts) {
    ServiceKeyConfig config = TestConfig();
    // Clearing both the label and the separator turns unit keys off.
    config.unitLabel.clear();
    config.unitSeparator.clear();
    root_.DriveFile("usb0", "key.txt", key_);
    ServiceKeyMonitor monitor(nullptr, config);
    // The matching key.txt is ignored while unit keys are off.
    EXPECT_FALSE(monitor.State());
    root_.DriveFile("usb0", "master_key.txt", wendaltest::kMasterKey);
    // The master key is found on the next Check, without building a new monitor.
    monitor.Check();
    EXPECT_TRUE(monitor.State());
}

}  // namespace
