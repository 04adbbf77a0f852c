// The argument guard answers calls of a listed member that bring other arguments, and leaves the
// member's own calls, other members and other interfaces to the vtable.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/Handles.h"
#include "korrin/ArgumentGuard.h"
#include "testing/CaseNames.h"
#include "testing/ObjectBus.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;

const char* const kPath = "/com/velmora/test/Guarded";
const char* const kInterface = "com.velmora.test.Guarded";
// A second interface on the same path with the same members; the guard is never installed on it.
const char* const kOther = "com.velmora.test.Other";

// Every member of kVtable uses this handler: it replies with the sum of two int32s, so a call
// carrying 2 and 3 that reaches the vtable answers "5".
int Add(sd_bus_message* m, void*, sd_bus_error*) {
    int32_t a = 0, b = 0;
    const int r = sd_bus_message_read(m, "ii", &a, &b);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "i", a + b);
}

// All five members expect "ii"; only Plain is missing from the guard's rows.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Add", "ii", "i", Add, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Leave", "ii", "i", Add, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Fail", "ii", "i", Add, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Throw", "ii", "i", Add, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Plain", "ii", "i", Add, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

struct Case {
    std::string name;
    const char* interface;
    const char* member;
    std::vector<int32_t> arguments;
    // Rows that expect kInvalid are matched by prefix, because sd-bus appends its own message text
    // after it.
    std::string reply;  // text, or "error: Name: message"
};

class ArgumentGuardTest : public ::testing::TestWithParam<Case> {
protected:
    // The vtable is registered for both interfaces before the guard is installed. Each guard row
    // names a member, its signature and what to do with other arguments: Add replies -108, Leave
    // returns 0 so sd-bus answers itself, Fail returns -EBADMSG and Throw throws.
    void SetUp() override {
        for (const char* interface : {kInterface, kOther})
            ASSERT_GE(sd_bus_add_object_vtable(bus_.Server(), nullptr, kPath, interface, kVtable, nullptr),
                      0);
        ASSERT_EQ(
            guard_.Install(
                bus_.Server(), kPath, kInterface,
                {
                    {"Add", "ii",
                     [](sd_bus_message* m) {
                         return Korrin::ArgumentGuard::Answered(sd_bus_reply_method_return(m, "i", -108));
                     }},
                    {"Leave", "ii", [](sd_bus_message*) { return 0; }},
                    {"Fail", "ii", [](sd_bus_message*) { return -EBADMSG; }},
                    {"Throw", "ii", [](sd_bus_message*) -> int { throw std::runtime_error("broken"); }},
                }),
            0);
    }

    // Each argument is appended as 'i', so {2} sends the signature "i" and {} sends an empty body.
    testbench::ObjectBus::Reply Call(const Case& c) {
        base::Message call = bus_.NewCall(kPath, c.interface, c.member);
        for (int32_t a : c.arguments) EXPECT_GE(sd_bus_message_append_basic(call.get(), 'i', &a), 0);
        return bus_.Call(std::move(call));
    }

    // Declared first, so it is constructed before bus_ and guard_ and destroyed after them.
    testbench::PrivateBuses buses_;
    testbench::ObjectBus bus_;
    Korrin::ArgumentGuard guard_;
};

const std::string kInvalid = "error: org.freedesktop.DBus.Error.InvalidArgs: ";

TEST_P(ArgumentGuardTest, AnswersOnlyTheListedMembersCallsWithOtherArguments) {
    const Case& c = GetParam();
    const std::string reply = Call(c).TextOrError();
    // rfind(kInvalid, 0) == 0 holds only when the reply starts with kInvalid.
    if (c.reply == kInvalid)
        EXPECT_EQ(reply.rfind(kInvalid, 0), 0u) << reply;
    else
        EXPECT_EQ(reply, c.reply);
    // Whatever a row did, the object still serves.
    EXPECT_EQ(Call({"after", kInterface, "Add", {2, 3}, ""}).TextOrError(), "5");
}

// Only Add's calls whose arguments differ from "ii" get the guard's -108; with {2, 3} the vtable
// answers 5. Leave falls through to sd-bus's InvalidArgs, while Fail and Throw come back as
// InconsistentMessage and IOError. Plain and the other interface are not guarded and get
// InvalidArgs from the vtable.
INSTANTIATE_TEST_SUITE_P(
    Calls, ArgumentGuardTest,
    ::testing::Values(Case{"OwnArguments", kInterface, "Add", {2, 3}, "5"},
                      Case{"TooFew", kInterface, "Add", {2}, "-108"},
                      Case{"TooMany", kInterface, "Add", {2, 3, 4}, "-108"},
                      Case{"None", kInterface, "Add", {}, "-108"},
                      Case{"RowLeavesItToSdBus", kInterface, "Leave", {2}, kInvalid},
                      Case{"RowFails",
                           kInterface,
                           "Fail",
                           {2},
                           "error: org.freedesktop.DBus.Error.InconsistentMessage: Bad message"},
                      Case{"RowThrows",
                           kInterface,
                           "Throw",
                           {2},
                           "error: org.freedesktop.DBus.Error.IOError: Input/output error"},
                      Case{"UnlistedMember", kInterface, "Plain", {2}, kInvalid},
                      Case{"OtherInterface", kOther, "Add", {2}, kInvalid}));

TEST(ArgumentGuard, WithoutABusInstallsNothing) {
    Korrin::ArgumentGuard guard;
    // With a null bus, Install returns -ENOTCONN.
    EXPECT_EQ(guard.Install(nullptr, kPath, kInterface, {}), -ENOTCONN);
}

// Once removed, sd-bus refuses the other arguments itself.
TEST(ArgumentGuard, RemovedLeavesEveryCallToTheVtable) {
    testbench::PrivateBuses buses;
    testbench::ObjectBus bus;
    ASSERT_GE(sd_bus_add_object_vtable(bus.Server(), nullptr, kPath, kInterface, kVtable, nullptr), 0);
    Korrin::ArgumentGuard guard;
    ASSERT_EQ(guard.Install(
                  bus.Server(), kPath, kInterface,
                  {{"Add", "ii", [](sd_bus_message* m) { return sd_bus_reply_method_return(m, "i", 0); }}}),
              0);
    // After Remove, an Add call with no arguments reaches the vtable, which refuses it with
    // InvalidArgs instead of the row's 0 reply.
    guard.Remove();
    const std::string reply = bus.Call(bus.NewCall(kPath, kInterface, "Add")).TextOrError();
    EXPECT_EQ(reply.rfind(kInvalid, 0), 0u) << reply;
}

}  // namespace
