/*
 * Exercises the signal recorder on a private session bus: how FormatArguments turns a message's
 * arguments into text, and how Collect, Until and Take hand out what was recorded, each signal
 * once. Fixture tests own a PrivateBuses set and two user-bus connections, one emitting and one as
 * an unrelated sender. Members are destroyed in reverse order, so the connections close before the
 * buses go.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"

namespace {

using testbench::cases::operator<<;

// Every signal emitted in this file uses this path and interface; only the member and the
// arguments vary.
constexpr const char* kPath = "/com/velmora/test/Recorded";
constexpr const char* kInterface = "com.velmora.test.Recorded";

class SignalRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sd_bus_open_user(emitter_.out()), 0);
        ASSERT_GE(sd_bus_open_user(other_.out()), 0);
    }
    // A failed fatal assertion here returns only from this void helper, not from the calling test.
    static void Emit(sd_bus* bus, const char* member, int32_t value) {
        ASSERT_GE(sd_bus_emit_signal(bus, kPath, kInterface, member, "i", value), 0);
    }

    testbench::PrivateBuses buses_;
    base::Bus emitter_;
    base::Bus other_;
};

// ---- the text of a message's arguments --------------------------------------------------------

struct FormatCase {
    std::string name;
    // Appends the case's arguments to a fresh signal and returns sd-bus's result, negative on
    // failure.
    std::function<int(sd_bus_message*)> append;
    std::string text;
};

class SignalRecorderFormat : public SignalRecorderTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SignalRecorderFormat, WritesEachTypeAsTheTestsCompareIt) {
    const FormatCase& c = GetParam();
    base::Message m;
    ASSERT_GE(sd_bus_message_new_signal(emitter_.get(), m.out(), kPath, kInterface, "Any"), 0);
    ASSERT_GE(c.append(m.get()), 0);
    // The message is never sent: sealing and then rewinding it lets FormatArguments read its
    // arguments back from the start.
    ASSERT_GE(sd_bus_message_seal(m.get(), 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(m.get(), 1), 0);
    EXPECT_EQ(testbench::FormatArguments(m.get()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Types, SignalRecorderFormat,
    ::testing::ValuesIn(std::vector<FormatCase>{
        {"Nothing", [](sd_bus_message*) { return 0; }, ""},
        {"Numbers",
         [](sd_bus_message* m) {
             // -2147483647 - 1 spells the lowest int32 without an overflowing literal, and the
             // 64-bit values are typed so the varargs match x and t.
             return sd_bus_message_append(m, "ynqiuxt", 255, -2, 65535, -2147483647 - 1, 4294967295u,
                                          int64_t{-5000000000}, uint64_t{18446744073709551615u});
         },
         "255,-2,65535,-2147483648,4294967295,-5000000000,18446744073709551615"},
        {"BooleansAreOneAndZero", [](sd_bus_message* m) { return sd_bus_message_append(m, "bb", 1, 0); },
         "1,0"},
        {"Texts", [](sd_bus_message* m) { return sd_bus_message_append(m, "sog", "a b,c", "/x/y", "a{sv}"); },
         "a b,c,/x/y,a{sv}"},
        {"EmptyText", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", ""); }, ""},
        {"Double", [](sd_bus_message* m) { return sd_bus_message_append(m, "d", 1.5); }, "1.500000"},
        {"ArrayStructAndVariant",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ai(si)v", 2, 7, 8, "x", 3, "u", 9u); },
         "[7,8],(x,3),9"},
        {"EmptyArray", [](sd_bus_message* m) { return sd_bus_message_append(m, "as", 0); }, "[]"},
        {"DictionaryEntries",
         [](sd_bus_message* m) {
             // Each dictionary entry is a key, a variant signature and its value; the expected
             // text writes the entries as key=value inside brackets.
             return sd_bus_message_append(m, "sa{sv}as", "com.x", 2, "Level", "y", 60, "Name", "s", "n", 1,
                                          "Old");
         },
         "com.x,[Level=60,Name=n],[Old]"},
        {"Nested", [](sd_bus_message* m) { return sd_bus_message_append(m, "a(sab)", 2, "p", 1, 1, "q", 0); },
         "[(p,[1]),(q,[])]"},
    }),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// ---- what is recorded, and when --------------------------------------------------------------

TEST_F(SignalRecorderTest, CollectGivesEverythingEmittedBeforeItInOrderAndNothingTwice) {
    testbench::SignalRecorder recorder(emitter_.get());
    Emit(emitter_.get(), "First", 1);
    Emit(emitter_.get(), "Second", 2);
    EXPECT_EQ(recorder.Collect(), (std::vector<std::string>{"First(1)", "Second(2)"}));
    // With nothing new emitted, a second Collect is empty, because collected signals are handed
    // out only once.
    EXPECT_EQ(recorder.Collect(), std::vector<std::string>{});
    Emit(emitter_.get(), "Third", 3);
    EXPECT_EQ(recorder.Collect(), std::vector<std::string>{"Third(3)"});
}

TEST_F(SignalRecorderTest, OnlyTheSendersSignalsThatPassTheFilter) {
    testbench::SignalRecorder recorder(
        emitter_.get(), [](const testbench::RecordedSignal& s) { return s.member != "Noise"; });
    Emit(other_.get(), "FromSomeoneElse", 1);
    // Flushing puts the other sender's signal on the bus first, so its absence from the result
    // comes from the sender check, not from timing.
    sd_bus_flush(other_.get());
    Emit(emitter_.get(), "Noise", 2);
    Emit(emitter_.get(), "Kept", 3);
    EXPECT_EQ(recorder.Collect(), std::vector<std::string>{"Kept(3)"});
}

TEST_F(SignalRecorderTest, UntilStopsAtTheSignalAndKeepsTheRest) {
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(emitter_.get(), &unique), 0);
    // Built from the emitter's unique name instead of its connection, so Collect is not available
    // here (see CollectNeedsTheEmitter) and Until is used.
    testbench::SignalRecorder recorder{std::string(unique)};
    Emit(emitter_.get(), "A", 1);
    Emit(emitter_.get(), "B", 2);
    Emit(emitter_.get(), "C", 3);
    // Flushed so all three signals are on the bus before the recorder starts waiting.
    sd_bus_flush(emitter_.get());
    // Until returns everything up to and including the matching text; C stays recorded for the
    // next call.
    EXPECT_EQ(recorder.Until("B(2)"), (std::vector<std::string>{"A(1)", "B(2)"}));
    // A signal the test cannot spell out in full is awaited by what it is.
    EXPECT_EQ(recorder.Until([](const testbench::RecordedSignal& s) { return s.member == "C"; }),
              std::vector<std::string>{"C(3)"});

    const std::vector<testbench::RecordedSignal> none = recorder.Take();
    EXPECT_TRUE(none.empty());
    // With nothing more emitted, waiting for D is bounded by 200 and ends in runtime_error instead
    // of hanging.
    EXPECT_THROW(recorder.Until("D(4)", testbench::Bound(200)), std::runtime_error);
}

TEST_F(SignalRecorderTest, TakeGivesTheWholeRecord) {
    testbench::SignalRecorder recorder(emitter_.get());
    ASSERT_GE(sd_bus_emit_signal(emitter_.get(), kPath, kInterface, "Pair", "su", "y", 5u), 0);
    sd_bus_flush(emitter_.get());
    std::vector<testbench::RecordedSignal> taken;
    // Take does not wait, so the loop polls up to 500 times 10 ms, about 5 seconds, for the signal
    // to arrive.
    for (int i = 0; i < 500 && taken.empty(); ++i) {
        taken = recorder.Take();
        if (taken.empty()) usleep(10000);
    }
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].path, kPath);
    EXPECT_EQ(taken[0].interface, kInterface);
    EXPECT_EQ(taken[0].signature, "su");
    EXPECT_EQ(taken[0].Text(), "Pair(y,5)");
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_F(SignalRecorderTest, CollectNeedsTheEmitter) {
    testbench::SignalRecorder byName("com.velmora.test.Nobody");
    EXPECT_THROW(byName.Collect(), std::logic_error);
}

}  // namespace
