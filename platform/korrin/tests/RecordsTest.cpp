// Replies read into records of one's own: an object's properties into a struct, a whole object
// tree, and an array kept up to a cap.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "BusTestSupport.h"
#include "korrin/Records.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;
using Fill = std::function<int(sd_bus_message*)>;

struct Gadget {
    std::string name;
    std::string owner;  // an object path
    int16_t level = 0;
    std::vector<uint8_t> data;
};

const Korrin::PropertyRows<Gadget>& GadgetRows() {
    static const Korrin::PropertyRows<Gadget> rows = {
        Korrin::PropertyField<&Gadget::name>("Name"),
        Korrin::PropertyField<&Gadget::owner>("Owner", "o"),
        Korrin::PropertyField<&Gadget::level>("Level"),
        Korrin::PropertyField<&Gadget::data>("Data"),
    };
    return rows;
}

// A message body as a reply of another service would carry it, ready to be read.
class KorrinRecords : public ::testing::Test {
protected:
    base::Message Carrying(const Fill& fill) {
        base::Message m;
        int r = sd_bus_message_new_signal(bus_.get(), m.out(), "/com/velmora/records", "com.velmora.Records",
                                          "Carried");
        if (r >= 0) r = fill(m.get());
        if (r >= 0) r = sd_bus_message_seal(m.get(), 2, 0);
        if (r >= 0) r = sd_bus_message_rewind(m.get(), 1);
        EXPECT_GE(r, 0);
        return m;
    }

    testbench::PrivateBuses buses_;
    base::Bus bus_ = korrin_test::OpenUserBus();
};

struct RecordCase {
    std::string name;
    Fill fill;
    int result;
    Gadget expected;  // what the record holds after the read, from {"old", "/old", 1, {}}
};

class KorrinRecordRead : public KorrinRecords, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(KorrinRecordRead, FillsTheFieldsItsRowsTakeAndStepsOverTheRest) {
    const RecordCase& c = GetParam();
    base::Message m = Carrying(c.fill);
    Gadget gadget{"old", "/old", 1, {}};
    EXPECT_EQ(Korrin::ReadRecord(m.get(), GadgetRows(), gadget), c.result);
    EXPECT_EQ(std::tie(gadget.name, gadget.owner, gadget.level, gadget.data),
              std::tie(c.expected.name, c.expected.owner, c.expected.level, c.expected.data));
    // Whatever was read, what follows the dictionary is still where it was.
    if (c.result > 0) {
        uint32_t after = 0;
        EXPECT_EQ(Korrin::ReadAll(m.get(), after), 1);
        EXPECT_EQ(after, 77u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Korrin, KorrinRecordRead,
    ::testing::Values(
        RecordCase{"every_field",
                   [](sd_bus_message* m) {
                       return sd_bus_message_append(m, "a{sv}u", 4, "Name", "s", "lamp", "Owner", "o",
                                                    "/org/x", "Level", "n", -40, "Data", "ay", 2, 7, 8, 77);
                   },
                   1,
                   {"lamp", "/org/x", -40, {7, 8}}},
        // An "o" where a row takes "s", an "i" where it takes "n", and names no row has.
        RecordCase{"other_types_and_names_are_stepped_over",
                   [](sd_bus_message* m) {
                       return sd_bus_message_append(m, "a{sv}u", 4, "Name", "o", "/not/a/name", "Level", "i",
                                                    5, "Colour", "as", 1, "red", "Owner", "o", "/org/y", 77);
                   },
                   1,
                   {"old", "/org/y", 1, {}}},
        RecordCase{"empty",
                   [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}u", 0, 77); },
                   1,
                   {"old", "/old", 1, {}}},
        RecordCase{"not_a_dictionary",
                   [](sd_bus_message* m) { return sd_bus_message_append(m, "a{si}", 1, "Level", 3); },
                   -ENXIO,
                   {"old", "/old", 1, {}}},
        RecordCase{"nothing_there", [](sd_bus_message*) { return 0; }, -ENXIO, {"old", "/old", 1, {}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace

template <>
struct Korrin::Codec<Gadget> : Korrin::PropertyRecordCodec<Gadget, GadgetRows> {};

namespace {

// A signal's changed properties as one argument: the record is written only when all of it read.
TEST_F(KorrinRecords, ARecordCodecReadsTheWholeDictionaryOrNothing) {
    EXPECT_STREQ((Korrin::SignatureOf<std::string, Gadget>()), "sa{sv}");
    base::Message m = Carrying([](sd_bus_message* m) {
        return sd_bus_message_append(m, "sa{sv}", "com.velmora.Gadget", 1, "Level", "n", 9);
    });
    std::string interface;
    Gadget gadget;
    EXPECT_EQ(Korrin::ReadAll(m.get(), interface, gadget), 1);
    EXPECT_EQ(gadget.level, 9);

    base::Message cut = Carrying([](sd_bus_message* m) { return sd_bus_message_append(m, "a{ss}", 0); });
    Gadget kept{"kept", "", 3, {}};
    EXPECT_LT(Korrin::Codec<Gadget>::Read(cut.get(), kept), 0);
    EXPECT_EQ(kept.name, "kept");
}

// Two objects: a gadget beside an interface nobody reads, and a gadget alone.
int AppendTree(sd_bus_message* m) {
    return sd_bus_message_append(m, "a{oa{sa{sv}}}u", 2, "/g/1", 2, "com.velmora.Other", 1, "Name", "s",
                                 "skip", "com.velmora.Gadget", 1, "Name", "s", "one", "/g/2", 1,
                                 "com.velmora.Gadget", 2, "Level", "n", 2, "Name", "s", "two", 77);
}

TEST_F(KorrinRecords, AnObjectTreeIsWalkedInterfaceByInterface) {
    base::Message m = Carrying(AppendTree);
    std::vector<std::string> seen;
    std::vector<std::pair<std::string, Gadget>> gadgets;
    const int r =
        Korrin::ReadObjectTree(m.get(), [&](const char* path, const char* interface, sd_bus_message* at) {
            seen.push_back(std::string(path) + " " + interface);
            if (std::string(interface) != "com.velmora.Gadget") return 0;  // left to be stepped over
            Gadget gadget;
            const int read = Korrin::ReadRecord(at, GadgetRows(), gadget);
            gadgets.emplace_back(path, gadget);
            return read;
        });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"/g/1 com.velmora.Other", "/g/1 com.velmora.Gadget",
                                              "/g/2 com.velmora.Gadget"}));
    ASSERT_EQ(gadgets.size(), 2u);
    EXPECT_EQ(std::tie(gadgets[0].first, gadgets[0].second.name), std::make_tuple("/g/1", "one"));
    EXPECT_EQ(std::tie(gadgets[1].first, gadgets[1].second.name, gadgets[1].second.level),
              std::make_tuple("/g/2", "two", int16_t{2}));
    uint32_t after = 0;
    EXPECT_EQ(Korrin::ReadAll(m.get(), after), 1);
    EXPECT_EQ(after, 77u);
}

TEST_F(KorrinRecords, AnObjectTreeWalkStopsAtTheFirstRefusalOrAnotherShape) {
    base::Message m = Carrying(AppendTree);
    int calls = 0;
    EXPECT_EQ(Korrin::ReadObjectTree(m.get(),
                                     [&](const char*, const char*, sd_bus_message*) {
                                         ++calls;
                                         return -EBADMSG;
                                     }),
              -EBADMSG);
    EXPECT_EQ(calls, 1);

    base::Message flat = Carrying([](sd_bus_message* m) { return sd_bus_message_append(m, "a{oas}", 0); });
    EXPECT_EQ(
        Korrin::ReadObjectTree(flat.get(), [&](const char*, const char*, sd_bus_message*) { return 0; }),
        -ENXIO);
}

struct AtMostCase {
    std::string name;
    uint32_t served;
    size_t cap;
    size_t kept;
};

class KorrinArrayAtMost : public KorrinRecords, public ::testing::WithParamInterface<AtMostCase> {};

TEST_P(KorrinArrayAtMost, KeepsTheFirstElementsAndStepsOverTheRest) {
    const AtMostCase& c = GetParam();
    base::Message m = Carrying([&](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, 'a', "i");
        for (uint32_t n = 0; r >= 0 && n < c.served; ++n) r = sd_bus_message_append(m, "i", n);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r < 0 ? r : sd_bus_message_append(m, "u", 77);
    });
    std::vector<int32_t> items{-1};
    EXPECT_EQ(Korrin::ReadAtMost(m.get(), c.cap, items), 1);
    ASSERT_EQ(items.size(), c.kept + 1);  // appended after what was there
    for (size_t n = 0; n < c.kept; ++n) EXPECT_EQ(items[n + 1], static_cast<int32_t>(n));
    uint32_t after = 0;
    EXPECT_EQ(Korrin::ReadAll(m.get(), after), 1);
    EXPECT_EQ(after, 77u);
}

INSTANTIATE_TEST_SUITE_P(Korrin, KorrinArrayAtMost,
                         ::testing::Values(AtMostCase{"empty", 0, 4, 0}, AtMostCase{"below_the_cap", 3, 4, 3},
                                           AtMostCase{"at_the_cap", 4, 4, 4},
                                           AtMostCase{"past_the_cap", 9, 4, 4},
                                           AtMostCase{"no_cap_at_all", 2, 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(KorrinRecords, AnArrayOfAnotherTypeFailsAtItsEntry) {
    base::Message m = Carrying([](sd_bus_message* m) { return sd_bus_message_append(m, "as", 1, "x"); });
    std::vector<int32_t> items;
    Korrin::ArrayStep failed = Korrin::ArrayStep::Exit;
    EXPECT_EQ(Korrin::ReadAtMost(m.get(), 4, items, &failed), -ENXIO);
    EXPECT_EQ(failed, Korrin::ArrayStep::Enter);
    EXPECT_TRUE(items.empty());
}

}  // namespace
