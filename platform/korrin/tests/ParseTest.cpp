/*
 * Tests the property-dictionary and object-manager parsers on signal bodies written directly with
 * sd-bus. Each body goes through Body, which builds, seals and rewinds the message so a parser
 * reads it from the start. The property test runs every body through both the typed and the
 * untyped parser, each on a map already holding "Level" and "Kept". It then compares each map with
 * those starting entries overwritten by the case's entries. The object-manager tests feed
 * InterfacesAdded- and InterfacesRemoved-shaped bodies to callbacks that record each visit and can
 * end the walk early.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <any>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "korrin/PrescribedParsers.h"
#include "korrin/SdbusUtils.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"

namespace {

using testbench::cases::operator<<;

using Build = std::function<int(sd_bus_message*)>;

// A sealed message whose body `build` wrote, rewound for reading.
class Body {
public:
    // Each step runs only if every earlier one succeeded, so the first negative sd-bus result ends
    // the chain and ok_ stays false. The message must be sealed before it can be read, and
    // rewinding with complete set to 1 moves reading back to the start of the whole body.
    Body(sd_bus* bus, const Build& build) {
        int r = sd_bus_message_new_signal(bus, message_.out(), "/com/velmora/test", "com.velmora.test",
                                          "Changed");
        // A negative result from build makes the Body unusable, and every test asserts ok() before
        // parsing; "nothing_left" writes nothing and returns 0, which leaves the body empty.
        if (r >= 0) r = build(message_.get());
        if (r >= 0) r = sd_bus_message_seal(message_.get(), 1, 0);
        if (r >= 0) r = sd_bus_message_rewind(message_.get(), 1);
        ok_ = r >= 0;
    }
    sd_bus_message* get() const { return message_.get(); }
    bool ok() const { return ok_; }

private:
    base::Message message_;
    bool ok_ = false;
};

// Both anys must hold the same type, and only the four types used in the cases are compared by
// value. Any other type gives false, and so do two empty anys, because every cast then yields
// null; callers therefore compare only entries that hold a value.
bool SameValue(const std::any& a, const std::any& b) {
    if (a.type() != b.type()) return false;
    if (auto* x = std::any_cast<int32_t>(&a)) return *x == *std::any_cast<int32_t>(&b);
    if (auto* x = std::any_cast<uint32_t>(&a)) return *x == *std::any_cast<uint32_t>(&b);
    if (auto* x = std::any_cast<std::string>(&a)) return *x == *std::any_cast<std::string>(&b);
    if (auto* x = std::any_cast<std::vector<bool>>(&a)) return *x == *std::any_cast<std::vector<bool>>(&b);
    return false;
}

// One entry the parse is expected to add: the typed map gets name → {signature, value}, while the
// untyped map gets name → value only when value is non-empty.
struct Entry {
    const char* name;
    const char* signature;
    std::any value;  // empty: the type is not mapped
};

struct ParseCase {
    const char* label;
    Build build;
    // When false, both parsers must return a negative result and leave their maps at the size they
    // started with.
    bool parses;
    std::vector<Entry> entries;  // what the parse adds
};

// The "(sassas)" struct of the board daemon's battery icons.
int AppendIcons(sd_bus_message* m, const char* name) {
    // Adds one dictionary entry whose variant holds a string, a string array, a string and a
    // string array: "full" with the two strings "a" and "b", then "low" with the single string
    // "c".
    return sd_bus_message_append(m, "{sv}", name, "(sassas)", "full", 2, "a", "b", "low", 1, "c");
}

// Power properties as the board daemon sends them: a struct and a byte array beside plain values.
int MixedChanges(sd_bus_message* m) {
    // The outer a{sv} stays open while each append adds one entry, and closing it at the end
    // balances the open. The values cover i, a struct, o, s, ay, a nested v, a nested a{sv} and
    // ab.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Level", "i", 3);
    if (r >= 0) r = AppendIcons(m, "Icons");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Path", "o", "/com/velmora/common/Vuzaze1/reel");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Name", "s", "reel");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Raw", "ay", 2, 1, 2);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Nested", "v", "i", 5);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Props", "a{sv}", 1, "Inner", "b", 1);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Flags", "ab", 2, 1, 0);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// In the first row, "Level" turns from "u" 9 into "i" 3 and "Kept" survives untouched. The struct,
// byte array, nested variant and nested dictionary keep their signature but no value. The rejected
// bodies are a lone string, a string array (whose signature is not a{sv}) and an empty body.
const ParseCase kParseCases[] = {
    {"struct_and_object_path_beside_plain_values",
     MixedChanges,
     true,
     {{"Level", "i", int32_t{3}},
      {"Icons", "(sassas)", {}},
      {"Path", "o", std::string("/com/velmora/common/Vuzaze1/reel")},
      {"Name", "s", std::string("reel")},
      {"Raw", "ay", {}},
      {"Nested", "v", {}},
      {"Props", "a{sv}", {}},
      {"Flags", "ab", std::vector<bool>{true, false}}}},
    {"empty_dictionary", [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); }, true, {}},
    {"a_string_instead", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "text"); }, false, {}},
    {"an_array_of_another_type",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "as", 1, "Level"); },
     false,
     {}},
    {"nothing_left", [](sd_bus_message*) { return 0; }, false, {}},
};

// Members are constructed in declaration order, so buses_ exists before bus_ opens its connection.
class KorrinPropertyParse : public ::testing::TestWithParam<ParseCase> {
protected:
    testbench::PrivateBuses buses_;
    base::Bus bus_ = korrin_test::OpenUserBus();
};

// Both parsers keep entries of other names, replace those of the same name, and change nothing
// when the message does not hold a property dictionary.
TEST_P(KorrinPropertyParse, TypedAndUntypedMaps) {
    const ParseCase& c = GetParam();
    const sdbus_utils::TypedPropertyMap typedBefore{{"Level", {"u", std::any(uint32_t{9})}},
                                                    {"Kept", {"s", std::any(std::string("old"))}}};
    const sdbus_utils::PropertyMap untypedBefore{{"Level", std::any(uint32_t{9})},
                                                 {"Kept", std::any(std::string("old"))}};

    // Each parser gets its own Body because parsing moves the message's read position; sharing one
    // message would start the second parser at the end.
    Body typedBody(bus_.get(), c.build);
    ASSERT_TRUE(typedBody.ok());
    sdbus_utils::TypedPropertyMap typed = typedBefore;
    int r = sdbus_utils::ParsePropertiesWithType(typedBody.get(), typed);

    Body untypedBody(bus_.get(), c.build);
    ASSERT_TRUE(untypedBody.ok());
    sdbus_utils::PropertyMap untyped = untypedBefore;
    int u = sdbus_utils::ParseProperties(untypedBody.get(), untyped);

    if (!c.parses) {
        EXPECT_LT(r, 0);
        EXPECT_LT(u, 0);
        EXPECT_EQ(typed.size(), typedBefore.size());
        // A failed parse must not have replaced any entry either; "Level" still carries its
        // starting "u".
        EXPECT_EQ(typed["Level"].first, "u");
        EXPECT_EQ(untyped.size(), untypedBefore.size());
        return;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(u, 0);
    // For the first row, the typed map ends with 9 entries: Level, Kept and the seven new names.
    // The untyped map ends with 5: Level, Kept, Path, Name and Flags, because entries without a
    // value are skipped.
    sdbus_utils::TypedPropertyMap expectedTyped = typedBefore;
    sdbus_utils::PropertyMap expectedUntyped = untypedBefore;
    for (const Entry& e : c.entries) {
        expectedTyped[e.name] = {e.signature, e.value};
        if (e.value.has_value()) expectedUntyped[e.name] = e.value;
    }
    ASSERT_EQ(typed.size(), expectedTyped.size());
    for (const auto& [name, entry] : expectedTyped) {
        ASSERT_EQ(typed.count(name), 1u) << name;
        EXPECT_EQ(typed[name].first, entry.first) << name;
        // An unmapped type must still appear in the typed map with its signature, but its value
        // must be empty.
        EXPECT_EQ(typed[name].second.has_value(), entry.second.has_value()) << name;
        if (entry.second.has_value()) {
            EXPECT_TRUE(SameValue(typed[name].second, entry.second)) << name;
        }
    }
    ASSERT_EQ(untyped.size(), expectedUntyped.size());
    for (const auto& [name, value] : expectedUntyped) {
        ASSERT_EQ(untyped.count(name), 1u) << name;
        EXPECT_TRUE(SameValue(untyped[name], value)) << name;
    }
}

// Each case's label becomes its test name, so labels may use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, KorrinPropertyParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.label; });

// What a storage daemon announces: three interfaces, of which the client reads one.
int DeviceAdded(sd_bus_message* m) {
    // The object path comes first, then an a{sa{sv}} with three interfaces. The device interface
    // is built from nested containers so that it can include the icons struct, while the other two
    // are each appended in a single call.
    int r = sd_bus_message_append(m, "o", "/com/velmora/common/StorageDaemon1/sda1");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    if (r >= 0) r = sd_bus_message_append(m, "{sa{sv}}", "org.freedesktop.DBus.Properties", 0);
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", "com.velmora.common.StorageDaemon1.Device");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "MountPoint", "s", "/media/usb");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "ReadOnly", "b", 0);
    if (r >= 0) r = AppendIcons(m, "Icons");
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_append(m, "{sa{sv}}", "com.velmora.common.Other", 1, "Size", "t", uint64_t{5});
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// interfaces lists names in visit order; path is overwritten on every visit.
struct AddedVisit {
    std::vector<std::string> interfaces;
    std::string path;
    sdbus_utils::PropertyMap device;
    int stopAt = -1;  // answer -5 on this visit
};

int OnInterfaceAdded(sd_bus_message* m, std::string& path, std::string& interface, void* userdata) {
    auto* visit = static_cast<AddedVisit*>(userdata);
    visit->path = path;
    visit->interfaces.push_back(interface);
    // The size minus one is the index of the current visit, so stopAt 1 answers -5 on the second
    // interface, before its dictionary is read.
    if (static_cast<int>(visit->interfaces.size()) - 1 == visit->stopAt) return -5;
    if (interface == "com.velmora.common.StorageDaemon1.Device")
        return sdbus_utils::ParseProperties(m, visit->device);
    return 0;
}

class KorrinObjectManagerParse : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
    base::Bus bus_ = korrin_test::OpenUserBus();
};

// device ends with 2 entries rather than 3 because the icons struct has no untyped mapping.
TEST_F(KorrinObjectManagerParse, InterfacesAddedVisitsEveryInterfaceWhetherReadOrNot) {
    Body body(bus_.get(), DeviceAdded);
    ASSERT_TRUE(body.ok());
    AddedVisit visit;
    EXPECT_EQ(sdbus_utils::object_manager::ParseInterfaceAdded(body.get(), OnInterfaceAdded, &visit), 0);
    EXPECT_EQ(visit.path, "/com/velmora/common/StorageDaemon1/sda1");
    EXPECT_EQ(visit.interfaces, (std::vector<std::string>{"org.freedesktop.DBus.Properties",
                                                          "com.velmora.common.StorageDaemon1.Device",
                                                          "com.velmora.common.Other"}));
    ASSERT_EQ(visit.device.size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(visit.device["MountPoint"]), "/media/usb");
    EXPECT_EQ(std::any_cast<bool>(visit.device["ReadOnly"]), false);
}

TEST_F(KorrinObjectManagerParse, InterfacesAddedStopsAtAFailingCallback) {
    Body body(bus_.get(), DeviceAdded);
    ASSERT_TRUE(body.ok());
    AddedVisit visit;
    visit.stopAt = 1;
    // The callback's -5 comes back unchanged, and only two interfaces were visited, so the walk
    // did not go past the failing one.
    EXPECT_EQ(sdbus_utils::object_manager::ParseInterfaceAdded(body.get(), OnInterfaceAdded, &visit), -5);
    EXPECT_EQ(visit.interfaces.size(), 2u);
}

// The distinctive 7 lets the test see that the callback's result is returned as it is.
int OnInterfaceRemoved(std::string& path, void* userdata) {
    *static_cast<std::string*>(userdata) = path;
    return 7;
}

TEST_F(KorrinObjectManagerParse, InterfacesRemovedPassesThePathAndTheCallbackResult) {
    Body removed(bus_.get(), [](sd_bus_message* m) {
        return sd_bus_message_append(m, "oas", "/com/velmora/common/StorageDaemon1/sda1", 1, "x.Device");
    });
    ASSERT_TRUE(removed.ok());
    std::string path;
    EXPECT_EQ(sdbus_utils::object_manager::ParseInterfaceRemoved(removed.get(), OnInterfaceRemoved, &path),
              7);
    EXPECT_EQ(path, "/com/velmora/common/StorageDaemon1/sda1");

    // A body holding only a string must be rejected by both parsers before either callback runs,
    // which the empty path and interface list confirm.
    Body wrong(bus_.get(), [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "sda1"); });
    ASSERT_TRUE(wrong.ok());
    path.clear();
    EXPECT_LT(sdbus_utils::object_manager::ParseInterfaceRemoved(wrong.get(), OnInterfaceRemoved, &path), 0);
    AddedVisit visit;
    EXPECT_LT(sdbus_utils::object_manager::ParseInterfaceAdded(wrong.get(), OnInterfaceAdded, &visit), 0);
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(visit.interfaces.empty());
}

}  // namespace
