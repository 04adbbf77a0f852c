/*
 * Tests the reel's ts coefficient object in-process, on a loop bus, against the shared board
 * fixture. Each of the fourteen properties reads its own key from the board's reel_ts_coeffs
 * attribute at the moment it is read. A missing key fails only that one read. Coefficient changes
 * are announced with one delayed PropertiesChanged that covers every property. The remaining tests
 * cover how bursts of changes merge into announcements, how destroying the object cancels its
 * pending announcement, and how an object that failed to register only logs when asked to
 * announce.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DBusObjectReelTs.h"
#include "ReelLoopBus.h"
#include "TestSupport.h"
#include "base/Log.h"

namespace {

using Vuzazed::DBusObjectReelTs;

constexpr const char* kPath = DBusObjectReelTs::kPath;
// The single signal text expected from any coefficient change: all fourteen properties in one
// PropertiesChanged.
const std::string kAllChanged = std::string("PropertiesChanged ") + kPath +
                                " Applied,AppliedName,Fx1Base,Fx1Exp,Fx2Base,Fx2Exp,Fx3Base,Fx3Exp,"
                                "Ux1Base,Ux1Exp,Ux2Base,Ux2Exp,Ux3Base,Ux3Exp";

// Every value differs, so a property that reads another key shows.
const char* const kCoefficients =
    "applied:2\napplied_name:refit 150m\nfx^1_base:13254780\nfx^1_exp:10\nfx^2_base:-4210\nfx^2_exp:17\n"
    "fx^3_base:31\nfx^3_exp:3\nux^1_base:13300001\nux^1_exp:11\nux^2_base:-4300\nux^2_exp:18\n"
    "ux^3_base:41\nux^3_exp:4\n";

class ReelTsTest : public murreltest::BoardTest {
protected:
    reeltest::LoopBus bus;
};

TEST_F(ReelTsTest, PropertiesReadTheirKeysOfTheBoard) {
    // Keys such as "fx^1_base" back properties such as Fx1Base. Because the values are all
    // distinct, a crossed mapping fails the loop below.
    Board().SetAttribute("reel_ts_coeffs", kCoefficients);
    DBusObjectReelTs ts(bus.Server(), bus.Event());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Applied", "2"},        {"AppliedName", "refit 150m"},
        {"Fx1Base", "13254780"}, {"Fx1Exp", "10"},
        {"Fx2Base", "-4210"},    {"Fx2Exp", "17"},
        {"Fx3Base", "31"},       {"Fx3Exp", "3"},
        {"Ux1Base", "13300001"}, {"Ux1Exp", "11"},
        {"Ux2Base", "-4300"},    {"Ux2Exp", "18"},
        {"Ux3Base", "41"},       {"Ux3Exp", "4"},
    };
    for (const auto& [name, value] : expected) {
        const reeltest::LoopBus::Reply reply = bus.Get(kPath, name);
        EXPECT_EQ("", reply.error) << name;
        EXPECT_EQ(value, reply.value.text) << name;
    }
    // Read when asked, not when built.
    Board().SetAttribute("reel_ts_coeffs", "applied:0\n");
    // After the attribute shrinks to one key, Applied reads the new value, which shows the text is
    // read again on each Get.
    EXPECT_EQ("0", bus.Get(kPath, "Applied").value.text);
}

TEST_F(ReelTsTest, MissingKeyFailsTheRead) {
    Board().SetAttribute("reel_ts_coeffs", "applied:1\napplied_name:factory\nux^2_base:5\n");
    DBusObjectReelTs ts(bus.Server(), bus.Event());
    EXPECT_EQ("org.freedesktop.DBus.Error.Failed: Failed to read 'Ux2Exp' property",
              bus.Get(kPath, "Ux2Exp").error);
    // The missing Ux2Exp key does not stop Ux2Base from reading its own key.
    EXPECT_EQ("5", bus.Get(kPath, "Ux2Base").value.text);
}

// However many changes come while one announcement is due, one more follows it, so the last
// change is announced its full delay after it came.
TEST_F(ReelTsTest, ChangesWhileOneIsDueGiveOneMoreAnnouncementOfAllFourteen) {
    DBusObjectReelTs ts(bus.Server(), bus.Event());
    // Building the object registers it and emits InterfacesAdded; TakeSignals clears the queue for
    // the counts below.
    EXPECT_EQ(std::vector<std::string>{"InterfacesAdded " + std::string(kPath)}, bus.TakeSignals());
    ts.ReelCoeffChanged();
    ASSERT_TRUE(bus.RunUntil([&] { return bus.CountSignal(kAllChanged) == 1; }));
    EXPECT_EQ(std::vector<std::string>{kAllChanged}, bus.TakeSignals());

    // 127 calls during one pending delay must merge into exactly one more announcement. The 400
    // bound then shows that no third one follows.
    for (int i = 0; i < 127; ++i) ts.ReelCoeffChanged();
    ASSERT_TRUE(bus.RunUntil([&] { return bus.CountSignal(kAllChanged) == 2; }));
    EXPECT_FALSE(bus.RunUntil([&] { return bus.CountSignal(kAllChanged) > 2; }, testbench::Bound(400)));
    EXPECT_EQ((std::vector<std::string>{kAllChanged, kAllChanged}), bus.TakeSignals());
}

TEST_F(ReelTsTest, PendingAnnouncementDiesWithTheObject) {
    auto first = std::make_unique<DBusObjectReelTs>(bus.Server(), bus.Event());
    first->ReelCoeffChanged();
    first.reset();
    // The second object's timer is due after the first one's would have been.
    DBusObjectReelTs second(bus.Server(), bus.Event());
    second.ReelCoeffChanged();
    ASSERT_TRUE(bus.RunUntil([&] { return bus.HasSignal(kAllChanged); }));
    const std::vector<std::string> expected = {
        "InterfacesAdded " + std::string(kPath),
        "InterfacesRemoved " + std::string(kPath),
        "InterfacesAdded " + std::string(kPath),
        kAllChanged,
    };
    // Exactly one announcement appears, and it comes after the second object's registration.
    // Destroying the first object removed its interfaces and dropped its pending announcement.
    EXPECT_EQ(expected, bus.TakeSignals());
}

TEST_F(ReelTsTest, AnnouncementWithoutRegistrationIsOnlyLogged) {
    base::LogCapture log;
    DBusObjectReelTs registered(bus.Server(), bus.Event());
    // Registering at a path that is already taken fails. The object still exists but has nothing
    // to announce through.
    DBusObjectReelTs duplicate(bus.Server(), bus.Event());  // the path is taken
    EXPECT_TRUE(log.Contains("[DBusObjectReelTs]: Failed to register reel ts vtable"));
    duplicate.ReelCoeffChanged();
    ASSERT_TRUE(bus.RunUntil([&] { return log.Contains("[DBusObjectReelTs]: How did we get here?"); }));
    // The failed object's announcement sends no signal; only the first object's InterfacesAdded is
    // on the bus.
    EXPECT_EQ(std::vector<std::string>{"InterfacesAdded " + std::string(kPath)}, bus.TakeSignals());
}

}  // namespace
