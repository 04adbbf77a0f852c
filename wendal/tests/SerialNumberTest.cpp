// Serial numbers: the model table, validity, the device name and the programming of serial and
// model with the follow-up a model needs.
#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FloodLog.h"
#include "SerialNumber.h"
#include "TestRoot.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/FakeProgram.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace {

using testbench::cases::operator<<;

struct ModelCase {
    std::string name;
    std::string serial;
    std::string model;  // "" when the serial is invalid
    bool warned;        // the pattern did not match
};

// The warning goes through the program's site throttle, a few lines a second: each case starts the
// sites afresh so that the cases of one process each see their own lines.
class SerialToModelTest : public ::testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override { SiteLog().SetClock(nullptr); }
};

TEST_P(SerialToModelTest, GivesTheModelOfThePrefix) {
    const ModelCase& c = GetParam();
    base::LogCapture log;
    EXPECT_EQ(SerialToModel(c.serial), c.model);
    EXPECT_EQ(IsValidSerial(c.serial), !c.model.empty());
    EXPECT_EQ(log.Contains("SerialToModel:Invalid serial number:" + c.serial), c.warned);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialToModelTest,
                         ::testing::Values(ModelCase{"Marn", "160-123456", "MARN", false},
                                           ModelCase{"Tesk", "161-000001", "TESK", false},
                                           ModelCase{"Teskaro", "162-000001", "TESKaro", false},
                                           ModelCase{"Brellon", "163-000001", "BRELLON", false},
                                           ModelCase{"Brell", "164-000001", "BRELL", false},
                                           ModelCase{"Teskimo", "165-000001", "TESKimo", false},
                                           ModelCase{"MarnexWithBarAndX", "166-12x|45", "Marnex", false},
                                           ModelCase{"PrefixWithoutModel", "167-000001", "", false},
                                           ModelCase{"FiveDigits", "160-12345", "", true},
                                           ModelCase{"SevenDigits", "160-1234567", "", true},
                                           ModelCase{"Underscore", "160_123456", "", true},
                                           ModelCase{"UpperCaseX", "160-12345X", "", true},
                                           ModelCase{"Empty", "", "", true}),
                         [](const auto& info) { return info.param.name; });

// A caller that writes huge or many invalid serials: each line carries at most 256 bytes of the
// serial and its length, and a flood within a second is its first lines and their count.
TEST(SerialToModelLog, ClipsTheSerialAndCountsAFlood) {
    int64_t now = 1000000;
    SiteLog().SetClock([&now] { return now; });
    base::LogCapture log;
    const std::string huge = "160-" + std::string(8 * 1024 * 1024, '1');
    EXPECT_EQ(SerialToModel(huge), "");
    for (int i = 0; i < 99; ++i) EXPECT_FALSE(IsValidSerial("160-12345" + std::to_string(i % 10) + "0"));
    now += 2000;  // the next line after the second reports the count
    EXPECT_EQ(SerialToModel("160-1234"), "");
    const auto lines = log.Lines();
    const size_t burst = base::FloodLog::kBurst;
    ASSERT_EQ(lines.size(), burst + 2);
    EXPECT_EQ(lines[0].text, "SerialToModel:Invalid serial number:" + huge.substr(0, 256) + "... (" +
                                 std::to_string(huge.size()) + " bytes)");
    for (size_t i = 1; i < burst; ++i)
        EXPECT_EQ(lines[i].text,
                  "SerialToModel:Invalid serial number:160-12345" + std::to_string(i - 1) + "0");
    EXPECT_EQ(lines[burst].text,
              "SerialToModel:Invalid serial number: 90 more lines like it in the last second");
    // That second was the flood's last: the line after a quiet one is whole again.
    EXPECT_EQ(lines[burst + 1].text, "SerialToModel:Invalid serial number:160-1234");
    SiteLog().SetClock(nullptr);
}

TEST(DeviceNameFromSerial, IsTheModelAndTheSerialFromTheDash) {
    EXPECT_EQ(DeviceNameFromSerial("163-000001"), "BRELLON-000001");
    EXPECT_EQ(DeviceNameFromSerial("166-12x|45"), "Marnex-12x|45");
    EXPECT_EQ(DeviceNameFromSerial("163-00001"), "");
    EXPECT_EQ(DeviceNameFromSerial("163-0000011"), "");
}

// ---------------------------------------------------------------------------------------------

// An identity store that records what is stored and can refuse either setter.
struct RecordingStore {
    std::string serial = "161-000001";
    std::string model = "TESK";
    bool serialFails = false;
    bool modelFails = false;
    std::string unreadable;  // why the identity cannot be read, "" when it can
    std::vector<std::string> serialWrites;

    IdentityStore Store() {
        return {[this] { return serial; },
                [this](const std::string& s) {
                    serialWrites.push_back(s);
                    if (serialFails) return false;
                    serial = s;
                    return true;
                },
                [this](const std::string& m) {
                    if (modelFails) return false;
                    model = m;
                    return true;
                },
                [this] { return unreadable; }};
    }
};

class SerialProgrammerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sd_event_new(loop_.out()), 0);
        // An attribute: each write is a command, so the file gathers what was written.
        testbench::WriteFile(keypad_, "");
    }
    bool RunUntil(const std::function<bool()>& done) {
        return testbench::WaitUntil(testbench::Bound(10000), [&] {
            sd_event_run(loop_.get(), 10 * 1000);
            return done();
        });
    }

    wendaltest::TestRoot root_;
    base::Event loop_;
    testbench::FakeProgram ostlock_{root_ / "usr/bin/ostlock"};
    const std::string keypad_ = root_ / "sys/arm0/keypad_config";
    RecordingStore store_;
};

struct WriteCase {
    std::string name;
    std::string serial;
    std::string keypad;  // what the keypad attribute holds afterwards
};

class SerialWrite : public SerialProgrammerTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SerialWrite, StoresSerialAndModelThenRunsTheFollowUp) {
    const WriteCase& c = GetParam();
    SerialProgrammer programmer(loop_.get(), store_.Store());
    ASSERT_TRUE(programmer.Write(c.serial));
    EXPECT_EQ(store_.serial, c.serial);
    EXPECT_EQ(store_.model, SerialToModel(c.serial));
    EXPECT_EQ(testbench::ReadFile(keypad_), c.keypad);
    ASSERT_TRUE(ostlock_.WaitCalls(1));
    EXPECT_EQ(ostlock_.Calls(), (std::vector<std::vector<std::string>>{{"-S"}}));
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialWrite,
                         ::testing::Values(WriteCase{"TeskUnlocksTheKeypad", "161-000002", "1\n"},
                                           WriteCase{"BrellLocksIt", "164-000003", "0\n"},
                                           WriteCase{"TeskimoUnlocksIt", "165-000004", "1\n"},
                                           WriteCase{"MarnexLocksIt", "166-000005", "0\n"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SerialProgrammerTest, ARefusedModelPutsTheOldSerialBack) {
    store_.modelFails = true;
    base::LogCapture log;
    SerialProgrammer programmer(loop_.get(), store_.Store());
    EXPECT_FALSE(programmer.Write("164-000003"));
    EXPECT_EQ(store_.serialWrites, (std::vector<std::string>{"164-000003", "161-000001"}));
    EXPECT_EQ(store_.serial, "161-000001");
    EXPECT_EQ(store_.model, "TESK");
    EXPECT_TRUE(log.Contains("Write:Failed to set model"));
    EXPECT_EQ(testbench::ReadFile(keypad_), "");
    EXPECT_TRUE(ostlock_.Calls().empty());
}

TEST_F(SerialProgrammerTest, NothingIsStoredForAnInvalidOrRefusedSerial) {
    SerialProgrammer programmer(loop_.get(), store_.Store());
    base::LogCapture log;
    EXPECT_FALSE(programmer.Write("167-000001"));
    EXPECT_TRUE(log.Contains("Write:Serial number is NOT valid"));
    EXPECT_TRUE(store_.serialWrites.empty());

    store_.serialFails = true;
    EXPECT_FALSE(programmer.Write("164-000003"));
    EXPECT_TRUE(log.Contains("Write:Failed to set serial number"));
    EXPECT_EQ(store_.model, "TESK");
    EXPECT_EQ(testbench::ReadFile(keypad_), "");
    EXPECT_TRUE(ostlock_.Calls().empty());
}

// The follow-up cannot undo a stored identity; its failures are logged.
TEST_F(SerialProgrammerTest, FollowUpFailuresAreLogged) {
    ostlock_.ExitsWith(2);
    testbench::RemoveTree(root_ / "sys/arm0");
    base::LogCapture log;
    SerialProgrammer programmer(loop_.get(), store_.Store());
    EXPECT_TRUE(programmer.Write("161-000002"));
    EXPECT_TRUE(log.Contains("Write:Cannot open"));
    EXPECT_TRUE(RunUntil([&] { return log.Contains("Write:ostlock exited with status 2"); }))
        << "ostlock's status was not reported";
}

// An identity that is there but cannot be read is not written over: the write would keep only
// the serial and model of all its keys.
TEST_F(SerialProgrammerTest, AnIdentityThatCannotBeReadIsNotWrittenOver) {
    store_.unreadable = "a symbolic link";
    base::LogCapture log;
    SerialProgrammer programmer(loop_.get(), store_.Store());
    EXPECT_FALSE(programmer.Write("164-000003"));
    EXPECT_TRUE(store_.serialWrites.empty());
    EXPECT_EQ(store_.model, "TESK");
    EXPECT_TRUE(
        log.Contains("Write:Not writing over the identity file, which cannot be read: a symbolic link"));
    EXPECT_TRUE(ostlock_.Calls().empty());
}

// A hung ostlock is killed at the loop's bound; while it runs, a write is refused before anything
// is stored, so writes never pile up children.
TEST_F(SerialProgrammerTest, OstlockRunsOneAtATimeAndWithinItsBound) {
    ostlock_.Sleeps(testbench::Bound(60000), 1);
    base::LogCapture log;
    SerialProgrammer programmer(loop_.get(), store_.Store());
    ASSERT_TRUE(programmer.Write("161-000002"));
    ASSERT_TRUE(ostlock_.WaitCalls(1));
    EXPECT_FALSE(programmer.Write("164-000003"));
    EXPECT_TRUE(log.Contains("Write:ostlock of the last serial number still runs"));
    EXPECT_EQ(store_.serial, "161-000002");
    EXPECT_EQ(store_.model, "TESK");
    EXPECT_TRUE(RunUntil([&] { return !programmer.OstlockRunning(); })) << "ostlock was not ended";
    EXPECT_TRUE(log.Contains("Write:ostlock ran past its time bound"));
    EXPECT_TRUE(programmer.Write("164-000003"));
    EXPECT_EQ(store_.model, "BRELL");
    EXPECT_TRUE(ostlock_.WaitCalls(2));
}

}  // namespace
