// The codecs of byte arrays, maps and variants: what a reply of another service may carry; and
// such replies read into records of one's own (an object's properties into a struct, a whole
// object tree, an array kept up to a cap).
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "BusTestSupport.h"
#include "korrin/Codec.h"
#include "korrin/Records.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;

using Build = std::function<int(sd_bus_message*)>;
using Bytes = std::vector<uint8_t>;
using Manufacturers = std::map<uint16_t, Korrin::Variant<Bytes>>;

// Each test gets private buses and a user-bus connection. bus_ is declared after buses_, so it is
// opened after them and closed before them, because members are built in declaration order and
// destroyed in reverse.
class KorrinCodec : public ::testing::Test {
protected:
    // A sealed message whose body `build` wrote, rewound for reading.
    base::Message Body(const Build& build) {
        // The signal is never sent; it only carries a body. Each step runs only while the earlier
        // ones returned r >= 0, so the EXPECT reports the first failure, and the message is
        // returned even then. Sealing makes it readable, and rewinding with complete set moves
        // reading back to its first argument.
        base::Message m;
        int r = sd_bus_message_new_signal(bus_.get(), m.out(), "/com/velmora/test", "com.velmora.test",
                                          "Changed");
        if (r >= 0) r = build(m.get());
        if (r >= 0) r = sd_bus_message_seal(m.get(), 1, 0);
        if (r >= 0) r = sd_bus_message_rewind(m.get(), 1);
        EXPECT_GE(r, 0);
        return m;
    }
    template <typename T>
    base::Message Written(const T& value) {
        // Writes through the same codec the tests read with, so each read checks Append and Read
        // as a round trip.
        return Body([&](sd_bus_message* m) { return Korrin::Codec<T>::Append(m, value); });
    }

    testbench::PrivateBuses buses_;
    base::Bus bus_ = korrin_test::OpenUserBus();
};

// Unwraps each variant so a read map can be compared with EXPECT_EQ against plain byte vectors.
std::map<uint16_t, Bytes> Plain(const Manufacturers& read) {
    std::map<uint16_t, Bytes> plain;
    for (const auto& [company, data] : read) plain[company] = data.value;
    return plain;
}

// The signature follows from the C++ type alone: uint8_t is y, uint16_t q, int32_t i, a map a{..}
// of its key and value, a variant v; SignatureOf concatenates its types' signatures in order.
TEST_F(KorrinCodec, SignaturesComeFromTheTypes) {
    EXPECT_STREQ(Korrin::Codec<Bytes>::Signature(), "ay");
    EXPECT_STREQ(Korrin::Codec<Manufacturers>::Signature(), "a{qv}");
    EXPECT_STREQ((Korrin::Codec<std::map<std::string, int32_t>>::Signature()), "a{si}");
    EXPECT_STREQ((Korrin::SignatureOf<Bytes, Manufacturers>()), "aya{qv}");
}

TEST_F(KorrinCodec, BytesAndMapsTravelBothWays) {
    // Three sizes: empty, the edge values 0 and 255, and 4096 bytes.
    for (const Bytes& bytes : {Bytes{}, Bytes{0, 255, 7}, Bytes(4096, 0xA5)}) {
        base::Message m = Written(bytes);
        // Starting from {9} shows that Read replaces the vector: in the empty case it must come
        // back as {}, not {9}.
        Bytes read{9};
        EXPECT_EQ(Korrin::Codec<Bytes>::Read(m.get(), read), 1);
        EXPECT_EQ(read, bytes);
    }
    const std::map<std::string, int32_t> counts{{"a", -1}, {"b", INT32_MAX}};
    base::Message m = Written(counts);
    // "kept" must be gone after the read, so a map is replaced as a whole, not merged.
    std::map<std::string, int32_t> read{{"kept", 1}};
    EXPECT_EQ((Korrin::Codec<std::map<std::string, int32_t>>::Read(m.get(), read)), 1);
    EXPECT_EQ(read, counts);
    // Each value is a variant holding bytes: key 0x004C holds {1, 2}, and 0xFFFF, the largest
    // uint16_t key, an empty array.
    const Manufacturers data{{0x004C, {{1, 2}}}, {0xFFFF, {{}}}};
    m = Written(data);
    Manufacturers back;
    EXPECT_EQ(Korrin::Codec<Manufacturers>::Read(m.get(), back), 1);
    EXPECT_EQ(Plain(back), (std::map<uint16_t, Bytes>{{0x004C, {1, 2}}, {0xFFFF, {}}}));
}

struct MapCase {
    std::string name;
    Build build;
    int result;                          // of the read
    std::map<uint16_t, Bytes> expected;  // when it read
};

class KorrinMapRead : public KorrinCodec, public ::testing::WithParamInterface<MapCase> {};

TEST_P(KorrinMapRead, LeavesOutWhatIsNotItsTypeAndFailsOnAnotherShape) {
    const MapCase& c = GetParam();
    base::Message m = Body(c.build);
    // Prefilled with {1: {9}}: a failed read must leave exactly this, while a successful one
    // replaces it, so the "empty" case ends as {}.
    Manufacturers read{{1, {{9}}}};
    EXPECT_EQ(Korrin::Codec<Manufacturers>::Read(m.get(), read), c.result);
    if (c.result > 0)
        EXPECT_EQ(Plain(read), c.expected);
    else
        EXPECT_EQ(Plain(read), (std::map<uint16_t, Bytes>{{1, {9}}}));  // untouched
}

INSTANTIATE_TEST_SUITE_P(
    Korrin, KorrinMapRead,
    ::testing::Values(
        MapCase{"empty", [](sd_bus_message* m) { return sd_bus_message_append(m, "a{qv}", 0); }, 1, {}},
        MapCase{"a_value_of_another_type_is_left_out",
                [](sd_bus_message* m) {
                    // Three entries: key 1 holds ay {5}, key 2 an s, key 3 an ai {4}; only key 1
                    // has the map's value type, so the read still returns 1, with {1: {5}}.
                    return sd_bus_message_append(m, "a{qv}", 3, 1, "ay", 1, 5, 2, "s", "text", 3, "ai", 1, 4);
                },
                1,
                {{1, {5}}}},
        MapCase{"the_later_of_one_key_wins",
                [](sd_bus_message* m) {
                    // Key 7 comes twice, first with {1} then with {2}; the read keeps {2}.
                    return sd_bus_message_append(m, "a{qv}", 2, 7, "ay", 1, 1, 7, "ay", 1, 2);
                },
                1,
                {{7, {2}}}},
        MapCase{"another_key_type",
                [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 1, "k", "ay", 1, 1); },
                -ENXIO,
                {}},
        MapCase{
            "not_a_map", [](sd_bus_message* m) { return sd_bus_message_append(m, "ay", 1, 1); }, -ENXIO, {}},
        MapCase{"nothing_left", [](sd_bus_message*) { return 0; }, -ENXIO, {}}),
    [](const auto& info) { return info.param.name; });

// Bytes must come as an ay: an ai is refused with a negative result and an empty body with -ENXIO,
// and after both, read still holds {9}.
TEST_F(KorrinCodec, BytesOfAnotherShapeAreRefused) {
    base::Message ints = Body([](sd_bus_message* m) { return sd_bus_message_append(m, "ai", 1, 5); });
    Bytes read{9};
    EXPECT_LT(Korrin::Codec<Bytes>::Read(ints.get(), read), 0);
    base::Message empty = Body([](sd_bus_message*) { return 0; });
    EXPECT_EQ(Korrin::Codec<Bytes>::Read(empty.get(), read), -ENXIO);
    EXPECT_EQ(read, Bytes{9});
}

struct Reading {
    int32_t number = 0;
    std::string text;
    bool flag = false;
};

// A code and its counts, the counts one field.
struct Tally {
    int32_t code = 0;
    uint16_t counts[3] = {};
};

}  // namespace

// The specializations sit outside the unnamed namespace because an explicit specialization of
// Korrin::Codec must be declared in a namespace enclosing Korrin. The member pointers fix the
// field order on the wire, so Reading travels as (isb).
template <>
struct Korrin::Codec<Reading>
    : Korrin::StructCodec<Reading, &Reading::number, &Reading::text, &Reading::flag> {};
// The array member is one entry in this list but is written as its three elements, which gives
// (iqqq).
template <>
struct Korrin::Codec<Tally> : Korrin::StructCodec<Tally, &Tally::code, &Tally::counts> {};

namespace {

// A record travels as the struct of its fields; one of another shape, or cut short, leaves the
// record as it was and the message where the struct could not be entered or left.
TEST_F(KorrinCodec, RecordsTravelAsTheStructOfTheirFields) {
    EXPECT_STREQ(Korrin::Codec<Reading>::Signature(), "(isb)");
    EXPECT_STREQ((Korrin::SignatureOf<Reading, int32_t>()), "(isb)i");
    base::Message written = Written(Reading{7, "seven", true});
    // The body holds one struct argument, not the three fields one after another.
    EXPECT_STREQ(sd_bus_message_get_signature(written.get(), 1), "(isb)");
    Reading read;
    EXPECT_EQ(Korrin::Codec<Reading>::Read(written.get(), read), 1);
    EXPECT_EQ(std::make_tuple(read.number, read.text, read.flag),
              std::make_tuple(7, std::string("seven"), true));

    // Bodies Reading must refuse: a struct without the bool, the right fields outside a struct,
    // and an empty body.
    const struct {
        const char* what;
        Build body;
    } refused[] = {
        {"another struct", [](sd_bus_message* m) { return sd_bus_message_append(m, "(is)", 1, "one"); }},
        {"the fields unwrapped",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "isb", 1, "one", 1); }},
        {"nothing", [](sd_bus_message*) { return 0; }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        base::Message m = Body(c.body);
        // Values unlike the defaults, so an untouched record can be told apart from a reset one.
        Reading kept{3, "kept", false};
        EXPECT_LT(Korrin::Codec<Reading>::Read(m.get(), kept), 0);
        EXPECT_EQ(std::make_tuple(kept.number, kept.text, kept.flag),
                  std::make_tuple(3, std::string("kept"), false));
    }
}

// An array field travels as its elements in a row, inside the record's struct; a struct one
// element short leaves the record as it was.
TEST_F(KorrinCodec, AnArrayFieldIsItsElementsInARow) {
    EXPECT_STREQ(Korrin::Codec<Tally>::Signature(), "(iqqq)");
    // 65535 is the largest uint16_t and must come back unchanged.
    base::Message written = Written(Tally{4, {1, 2, 65535}});
    Tally read;
    EXPECT_EQ(Korrin::Codec<Tally>::Read(written.get(), read), 1);
    EXPECT_EQ(std::make_tuple(read.code, read.counts[0], read.counts[1], read.counts[2]),
              std::make_tuple(4, uint16_t{1}, uint16_t{2}, uint16_t{65535}));

    // The struct ends one q early, so the third count cannot be read and the whole read fails.
    base::Message shorter =
        Body([](sd_bus_message* m) { return sd_bus_message_append(m, "(iqq)", 4, 1, 2); });
    Tally kept{9, {9, 9, 9}};
    EXPECT_LT(Korrin::Codec<Tally>::Read(shorter.get(), kept), 0);
    EXPECT_EQ(std::make_tuple(kept.code, kept.counts[0], kept.counts[1], kept.counts[2]),
              std::make_tuple(9, uint16_t{9}, uint16_t{9}, uint16_t{9}));
}

// Texts from outside reach the bus whatever bytes they hold: what is not a character sd-bus takes
// becomes U+FFFD, byte by byte, and the rest stays as it was.
TEST_F(KorrinCodec, TextsAreMadeValidBeforeTheyAreWritten) {
    struct Case {
        std::string text;
        std::string read;
    };
    // The three-byte UTF-8 encoding of U+FFFD. Each input byte that is not part of a valid
    // character becomes these three bytes, so "4." followed by byte FF and "2" grows from four
    // bytes to six.
    const std::string fffd = "\xEF\xBF\xBD";
    // Valid text, including a two-byte and a four-byte character, comes back unchanged. The last
    // case is 70000 continuation bytes with no lead byte, each replaced on its own, so 210000
    // bytes come back.
    const Case cases[] = {
        {"4.2\n", "4.2\n"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"4.\xFF"
         "2",
         "4." + fffd + "2"},
        {"a\xC3", "a" + fffd},                            // cut inside a character
        {"\xC0\x80", fffd + fffd},                        // overlong NUL
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"\xEF\xBF\xBE", fffd + fffd + fffd},             // a non-character
        {std::string("a\0b", 3), "a" + fffd + "b"},       // a NUL would end the text
        {std::string(70000, '\x80'),
         [&] {
             std::string all;
             for (int i = 0; i < 70000; ++i) all += fffd;
             return all;
         }()},
    };
    for (const Case& c : cases) {
        base::Message m = Written(c.text);
        std::string read;
        // ASSERT stops at the first case whose read fails, and PrintToString shows that case's
        // input escaped in the message.
        ASSERT_EQ(Korrin::Codec<std::string>::Read(m.get(), read), 1) << testing::PrintToString(c.text);
        EXPECT_EQ(read, c.read);
        // In a list and in a variant as well.
        m = Written(std::vector<std::string>{c.text, "x"});
        std::vector<std::string> list;
        ASSERT_EQ(Korrin::Codec<std::vector<std::string>>::Read(m.get(), list), 1);
        EXPECT_EQ(list, (std::vector<std::string>{c.read, "x"}));
        m = Written(Korrin::Variant<std::string>{c.text});
        Korrin::Variant<std::string> variant;
        ASSERT_EQ(Korrin::Codec<Korrin::Variant<std::string>>::Read(m.get(), variant), 1);
        EXPECT_EQ(variant.value, c.read);
    }
}

}  // namespace

// Replies read into records of one's own.
namespace {

// Owner's row declares it a path, so it is read from an "o". The other rows refuse a type unlike
// their member's, which is why Name refuses an "o" and Level an "i" below.
struct Gadget {
    std::string name;
    std::string owner;  // an object path
    int16_t level = 0;
    std::vector<uint8_t> data;
};

// The rows live in a function-local static, built on the first call and shared by every later one.
// The function itself is what PropertyRecordCodec takes as its template argument further down.
const Korrin::PropertyRows<Gadget>& GadgetRows() {
    static const Korrin::PropertyRows<Gadget> rows = {
        Korrin::PropertyField<&Gadget::name>("Name"),
        Korrin::PropertyField<&Gadget::owner>("Owner", "o"),
        Korrin::PropertyField<&Gadget::level>("Level"),
        Korrin::PropertyField<&Gadget::data>("Data"),
    };
    return rows;
}

struct RecordCase {
    std::string name;
    Build fill;
    int result;
    Gadget expected;  // what the record holds after the read, from {"old", "/old", 1, {}}
};

class KorrinRecordRead : public KorrinCodec, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(KorrinRecordRead, FillsTheFieldsItsRowsTakeAndStepsOverTheRest) {
    const RecordCase& c = GetParam();
    base::Message m = Body(c.fill);
    Gadget gadget{"old", "/old", 1, {}};
    EXPECT_EQ(Korrin::ReadRecord(m.get(), GadgetRows(), gadget), c.result);
    EXPECT_EQ(std::tie(gadget.name, gadget.owner, gadget.level, gadget.data),
              std::tie(c.expected.name, c.expected.owner, c.expected.level, c.expected.data));
    // Whatever was read, what follows the dictionary is still where it was.
    if (c.result > 0) {
        // Each successful body ends with a u 77 after the dictionary, so finding it next proves
        // the read consumed the whole dictionary, stepped-over entries included.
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
                       // -40 fits an int16_t and is sent as n; Data holds the bytes 7 and 8.
                       return sd_bus_message_append(m, "a{sv}u", 4, "Name", "s", "lamp", "Owner", "o",
                                                    "/org/x", "Level", "n", -40, "Data", "ay", 2, 7, 8, 77);
                   },
                   1,
                   {"lamp", "/org/x", -40, {7, 8}}},
        // An "o" where a row takes "s", an "i" where it takes "n", and names no row has.
        RecordCase{"other_types_and_names_are_stepped_over",
                   [](sd_bus_message* m) {
                       // Traced: Name comes as o and Level as i, both stepped over; Colour has no
                       // row; only Owner matches, so the record ends as {"old", "/org/y", 1, {}}.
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
TEST_F(KorrinCodec, ARecordCodecReadsTheWholeDictionaryOrNothing) {
    // As a codec, a Gadget is the a{sv} its rows read from, so it works as an ordinary argument in
    // SignatureOf and ReadAll.
    EXPECT_STREQ((Korrin::SignatureOf<std::string, Gadget>()), "sa{sv}");
    base::Message m = Body([](sd_bus_message* m) {
        return sd_bus_message_append(m, "sa{sv}", "com.velmora.Gadget", 1, "Level", "n", 9);
    });
    std::string interface;
    Gadget gadget;
    EXPECT_EQ(Korrin::ReadAll(m.get(), interface, gadget), 1);
    EXPECT_EQ(gadget.level, 9);

    // An a{ss} is refused even with no entries, so the shape decides, and kept.name stays "kept".
    base::Message cut = Body([](sd_bus_message* m) { return sd_bus_message_append(m, "a{ss}", 0); });
    Gadget kept{"kept", "", 3, {}};
    EXPECT_LT(Korrin::Codec<Gadget>::Read(cut.get(), kept), 0);
    EXPECT_EQ(kept.name, "kept");
}

// Two objects: a gadget beside an interface nobody reads, and a gadget alone.
int AppendTree(sd_bus_message* m) {
    // Traced: /g/1 holds the Other interface with Name "skip" and the Gadget interface with Name
    // "one"; /g/2 holds Gadget with Level 2 and Name "two"; a u 77 follows the tree.
    return sd_bus_message_append(m, "a{oa{sa{sv}}}u", 2, "/g/1", 2, "com.velmora.Other", 1, "Name", "s",
                                 "skip", "com.velmora.Gadget", 1, "Name", "s", "one", "/g/2", 1,
                                 "com.velmora.Gadget", 2, "Level", "n", 2, "Name", "s", "two", 77);
}

TEST_F(KorrinCodec, AnObjectTreeIsWalkedInterfaceByInterface) {
    base::Message m = Body(AppendTree);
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
    // The walk returns 1 after both objects, each gadget keeps its own fields, and the u 77 after
    // the tree is still next.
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

TEST_F(KorrinCodec, AnObjectTreeWalkStopsAtTheFirstRefusalOrAnotherShape) {
    base::Message m = Body(AppendTree);
    int calls = 0;
    // Returning -EBADMSG at the first interface ends the walk with that result, so the callback
    // runs once.
    EXPECT_EQ(Korrin::ReadObjectTree(m.get(),
                                     [&](const char*, const char*, sd_bus_message*) {
                                         ++calls;
                                         return -EBADMSG;
                                     }),
              -EBADMSG);
    EXPECT_EQ(calls, 1);

    // An a{oas} has no per-interface dictionaries, so the walk fails with -ENXIO.
    base::Message flat = Body([](sd_bus_message* m) { return sd_bus_message_append(m, "a{oas}", 0); });
    EXPECT_EQ(
        Korrin::ReadObjectTree(flat.get(), [&](const char*, const char*, sd_bus_message*) { return 0; }),
        -ENXIO);
}

struct AtMostCase {
    std::string name;
    // Elements written into the array.
    uint32_t served;
    // Most elements ReadAtMost may keep.
    size_t cap;
    // Elements the read is expected to keep.
    size_t kept;
};

class KorrinArrayAtMost : public KorrinCodec, public ::testing::WithParamInterface<AtMostCase> {};

TEST_P(KorrinArrayAtMost, KeepsTheFirstElementsAndStepsOverTheRest) {
    const AtMostCase& c = GetParam();
    // The array holds 0 to served-1, and a u 77 follows it.
    base::Message m = Body([&](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, 'a', "i");
        for (uint32_t n = 0; r >= 0 && n < c.served; ++n) r = sd_bus_message_append(m, "i", n);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r < 0 ? r : sd_bus_message_append(m, "u", 77);
    });
    // The -1 already there stays first because ReadAtMost appends, so element n+1 must equal n;
    // past_the_cap gives {-1, 0, 1, 2, 3}.
    std::vector<int32_t> items{-1};
    EXPECT_EQ(Korrin::ReadAtMost(m.get(), c.cap, items), 1);
    ASSERT_EQ(items.size(), c.kept + 1);  // appended after what was there
    for (size_t n = 0; n < c.kept; ++n) EXPECT_EQ(items[n + 1], static_cast<int32_t>(n));
    // Finding 77 next proves the elements beyond the cap were stepped over.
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

TEST_F(KorrinCodec, AnArrayOfAnotherTypeFailsAtItsEntry) {
    base::Message m = Body([](sd_bus_message* m) { return sd_bus_message_append(m, "as", 1, "x"); });
    std::vector<int32_t> items;
    // Starting from Exit shows that ReadAtMost wrote Enter: the as fails on entering the array,
    // before any element.
    Korrin::ArrayStep failed = Korrin::ArrayStep::Exit;
    EXPECT_EQ(Korrin::ReadAtMost(m.get(), 4, items, &failed), -ENXIO);
    EXPECT_EQ(failed, Korrin::ArrayStep::Enter);
    EXPECT_TRUE(items.empty());
}

}  // namespace
