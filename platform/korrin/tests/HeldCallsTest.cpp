/*
 * Checks that property reads held by HeldCalls are each answered exactly once. A server publishes
 * Clock's Time property, and a Watch filter holds incoming Properties.Get calls up to a cap. A
 * client sends the calls asynchronously and collects every reply as a string. Each case then lets
 * the held calls go in one way: dispatching them again through the rows, releasing them with an
 * error, taking one out by its ticket and answering it directly, or waiting for the bound to run
 * out. Afterwards nothing is held, and no ticket can be taken.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "korrin/DbusConnector.h"
#include "korrin/DbusObject.h"
#include "korrin/HeldCalls.h"
#include "korrin/Members.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;

const char* const kPath = "/com/velmora/test/Clock";
const char* const kInterface = "com.velmora.test.Clock";

// Time reads value when a call is dispatched, so setting value before letting go shows which calls
// reached the rows only then.
class Clock : public Korrin::DbusObject {
public:
    Clock() : DbusObject(kPath, kInterface) {
        Korrin::BuildVtable(vtable, {Korrin::ReadOnlyProperty<&Clock::Time>("Time")});
    }
    int32_t value = 0;

private:
    int32_t Time() const { return value; }
};

enum class LetGo { DispatchAgain, Release, BoundRunsOut, TakeFirst };

struct HeldCase {
    const char* label;
    size_t cap;
    // 60000000 outlasts the test; 1000 makes the held calls run out.
    uint64_t boundUsec;
    int calls;
    LetGo letGo;
    std::vector<std::string> replies;  // sorted
};

class KorrinHeldCalls : public ::testing::TestWithParam<HeldCase> {
protected:
    testbench::PrivateBuses buses_;
};

// Records each reply as its error name and message, the int32 inside its variant, or "unreadable".
int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* replies = static_cast<std::vector<std::string>*>(userdata);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    int32_t value = 0;
    if (error)
        replies->push_back(std::string("error ") + error->name + ": " +
                           (error->message ? error->message : ""));
    else if (sd_bus_message_read(reply, "v", "i", &value) > 0)
        replies->push_back(std::to_string(value));
    else
        replies->push_back("unreadable");
    return 0;
}

// The held reads of a property are answered once let go: through the rows with the value there
// then, with an answer of their owner's (all at once, or one taken out by its ticket), or with the
// failure when the bound runs out; the calls beyond the cap are served at once.
TEST_P(KorrinHeldCalls, EveryHeldCallIsAnsweredOnce) {
    const HeldCase& c = GetParam();
    base::Event loop = korrin_test::NewLoop();
    base::Bus server = korrin_test::OpenUserBus();
    base::Slot lost;
    ASSERT_GE(Korrin::AttachToLoop(server.get(), loop.get(), lost), 0);
    Clock clock;
    ASSERT_GE(clock.Register(server.get()), 0);
    Korrin::HeldCalls held(loop.get(), {c.cap, c.boundUsec}, [](sd_bus_message* m) {
        sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "ran out");
    });
    std::vector<Korrin::HeldCalls::Ticket> tickets;
    ASSERT_GE(
        held.Watch(server.get(), {kPath},
                   [&](sd_bus_message* m) {
                       // Only Properties.Get is held. When Hold returns nonzero, as it does past
                       // the cap, the filter returns false and the call goes on to the rows at
                       // once.
                       Korrin::HeldCalls::Ticket ticket = 0;
                       if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get") <= 0 ||
                           held.Hold(m, &ticket) != 0)
                           return false;
                       tickets.push_back(ticket);
                       return true;
                   }),
        0);
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(server.get(), &unique), 0);

    base::Bus client = korrin_test::OpenUserBus();
    std::vector<std::string> replies;
    for (int i = 0; i < c.calls; ++i) {
        ASSERT_GE(
            sd_bus_call_method_async(client.get(), nullptr, unique, kPath, "org.freedesktop.DBus.Properties",
                                     "Get", OnReply, &replies, "ss", kInterface, "Time"),
            0);
    }
    ASSERT_GE(sd_bus_flush(client.get()), 0);
    auto answered = [&](size_t count) {
        return korrin_test::Pump(loop.get(), [&] {
            while (sd_bus_process(client.get(), nullptr) > 0) {
            }
            return replies.size() >= count;
        });
    };
    // With cap 1 and 3 calls, 1 is held, so 2 are answered at once with the value 0 and the held
    // one later with 7.
    const size_t kept = std::min<size_t>(c.cap, c.calls);
    // With BoundRunsOut nothing is let go; the 1000 bound expires, and the handler given to
    // HeldCalls answers each call with "ran out".
    if (c.letGo != LetGo::BoundRunsOut) {
        ASSERT_TRUE(answered(c.calls - kept));
        ASSERT_TRUE(korrin_test::Pump(loop.get(), [&] { return held.Size() == kept; }));
        clock.value = 7;
        if (c.letGo == LetGo::TakeFirst) {
            // Taking by ticket removes the call from the set, so a second Take finds nothing; the
            // test answers it itself with 9, and Release answers the rest.
            base::Message first = held.Take(tickets.front());
            ASSERT_TRUE(first);
            EXPECT_FALSE(held.Take(tickets.front())) << "a call is taken once";
            sd_bus_reply_method_return(first.get(), "v", "i", 9);
        }
        if (c.letGo == LetGo::DispatchAgain)
            held.DispatchAgain();
        else
            held.Release(
                [](sd_bus_message* m) { sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "released"); });
    }
    ASSERT_TRUE(answered(c.calls));
    EXPECT_EQ(held.Size(), 0u);
    for (Korrin::HeldCalls::Ticket ticket : tickets) EXPECT_FALSE(held.Take(ticket)) << "answered already";
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, c.replies);
    held.Unwatch();
    lost.reset();
    sd_bus_detach_event(server.get());
}

const std::string kRanOut = "error org.freedesktop.DBus.Error.Failed: ran out";
const std::string kReleased = "error org.freedesktop.DBus.Error.Failed: released";

INSTANTIATE_TEST_SUITE_P(
    Ways, KorrinHeldCalls,
    ::testing::Values(
        HeldCase{"served_again_by_the_rows", 8, 60000000, 3, LetGo::DispatchAgain, {"7", "7", "7"}},
        HeldCase{"answered_by_their_owner", 8, 60000000, 2, LetGo::Release, {kReleased, kReleased}},
        HeldCase{"one_taken_by_its_ticket", 8, 60000000, 3, LetGo::TakeFirst, {"9", kReleased, kReleased}},
        HeldCase{"bound_runs_out", 8, 1000, 2, LetGo::BoundRunsOut, {kRanOut, kRanOut}},
        HeldCase{"beyond_the_cap_served_at_once", 1, 60000000, 3, LetGo::DispatchAgain, {"0", "0", "7"}}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.label; });

}  // namespace
