// The codecs of byte arrays, maps and variants: what a reply of another service may carry.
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
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;

using Build = std::function<int(sd_bus_message*)>;
using Bytes = std::vector<uint8_t>;
using Manufacturers = std::map<uint16_t, Korrin::Variant<Bytes>>;

class KorrinCodec : public ::testing::Test {
protected:
    // A sealed message whose body `build` wrote, rewound for reading.
    base::Message Body(const Build& build) {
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
        return Body([&](sd_bus_message* m) { return Korrin::Codec<T>::Append(m, value); });
    }

    testbench::PrivateBuses buses_;
    base::Bus bus_ = korrin_test::OpenUserBus();
};

std::map<uint16_t, Bytes> Plain(const Manufacturers& read) {
    std::map<uint16_t, Bytes> plain;
    for (const auto& [company, data] : read) plain[company] = data.value;
    return plain;
}

TEST_F(KorrinCodec, SignaturesComeFromTheTypes) {
    EXPECT_STREQ(Korrin::Codec<Bytes>::Signature(), "ay");
    EXPECT_STREQ(Korrin::Codec<Manufacturers>::Signature(), "a{qv}");
    EXPECT_STREQ((Korrin::Codec<std::map<std::string, int32_t>>::Signature()), "a{si}");
    EXPECT_STREQ((Korrin::SignatureOf<Bytes, Manufacturers>()), "aya{qv}");
}

TEST_F(KorrinCodec, BytesAndMapsTravelBothWays) {
    for (const Bytes& bytes : {Bytes{}, Bytes{0, 255, 7}, Bytes(4096, 0xA5)}) {
        base::Message m = Written(bytes);
        Bytes read{9};
        EXPECT_EQ(Korrin::Codec<Bytes>::Read(m.get(), read), 1);
        EXPECT_EQ(read, bytes);
    }
    const std::map<std::string, int32_t> counts{{"a", -1}, {"b", INT32_MAX}};
    base::Message m = Written(counts);
    std::map<std::string, int32_t> read{{"kept", 1}};
    EXPECT_EQ((Korrin::Codec<std::map<std::string, int32_t>>::Read(m.get(), read)), 1);
    EXPECT_EQ(read, counts);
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
                    return sd_bus_message_append(m, "a{qv}", 3, 1, "ay", 1, 5, 2, "s", "text", 3, "ai", 1, 4);
                },
                1,
                {{1, {5}}}},
        MapCase{"the_later_of_one_key_wins",
                [](sd_bus_message* m) {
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

template <>
struct Korrin::Codec<Reading>
    : Korrin::StructCodec<Reading, &Reading::number, &Reading::text, &Reading::flag> {};
template <>
struct Korrin::Codec<Tally> : Korrin::StructCodec<Tally, &Tally::code, &Tally::counts> {};

namespace {

// A record travels as the struct of its fields; one of another shape, or cut short, leaves the
// record as it was and the message where the struct could not be entered or left.
TEST_F(KorrinCodec, RecordsTravelAsTheStructOfTheirFields) {
    EXPECT_STREQ(Korrin::Codec<Reading>::Signature(), "(isb)");
    EXPECT_STREQ((Korrin::SignatureOf<Reading, int32_t>()), "(isb)i");
    base::Message written = Written(Reading{7, "seven", true});
    EXPECT_STREQ(sd_bus_message_get_signature(written.get(), 1), "(isb)");
    Reading read;
    EXPECT_EQ(Korrin::Codec<Reading>::Read(written.get(), read), 1);
    EXPECT_EQ(std::make_tuple(read.number, read.text, read.flag),
              std::make_tuple(7, std::string("seven"), true));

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
    base::Message written = Written(Tally{4, {1, 2, 65535}});
    Tally read;
    EXPECT_EQ(Korrin::Codec<Tally>::Read(written.get(), read), 1);
    EXPECT_EQ(std::make_tuple(read.code, read.counts[0], read.counts[1], read.counts[2]),
              std::make_tuple(4, uint16_t{1}, uint16_t{2}, uint16_t{65535}));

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
    const std::string fffd = "\xEF\xBF\xBD";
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
