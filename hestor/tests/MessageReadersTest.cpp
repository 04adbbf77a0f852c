// The pieces nothing in the daemon calls: the "a{sv}" walker, the JSON value reader and the
// connection holder.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "DbusInterface.h"
#include "MessageReaders.h"
#include "testing/PrivateBus.h"
#include "testing/ReadableMessage.h"
#include "testing/WireValue.h"

namespace {

// A message of the test's own, sealed and rewound so that it reads as one received.
class Readable : public testbench::ReadableMessage {};

// Values the handler takes are read by it; the rest are skipped and the walk goes on past them.
TEST_F(Readable, VariantDictionaryHandsEveryEntryAndSkipsWhatIsRefused) {
    ASSERT_GE(sd_bus_message_append(m_.get(), "a{sv}", 3, "name", "s", "reel", "count", "(ii)", 1, 2, "mode",
                                    "s", "absolute"),
              0);
    ASSERT_GE(sd_bus_message_append(m_.get(), "u", 7u), 0);
    Seal();
    std::map<std::string, std::string> seen;
    int cookie = 0;
    const int r = ControllerDaemon::ParseVariantDictionary(
        m_.get(),
        [&](sd_bus_message* m, const std::string& contents, const std::string& key, void* userdata) {
            EXPECT_EQ(userdata, &cookie);
            if (contents != "s") {
                seen[key] = "skipped " + contents;
                return false;
            }
            const char* text = nullptr;
            EXPECT_GT(sd_bus_message_read_basic(m, 's', &text), 0);
            seen[key] = text;
            return true;
        },
        &cookie);
    EXPECT_GE(r, 0);
    EXPECT_EQ(seen, (std::map<std::string, std::string>{
                        {"name", "reel"}, {"count", "skipped (ii)"}, {"mode", "absolute"}}));
    uint32_t after = 0;
    EXPECT_GT(sd_bus_message_read_basic(m_.get(), 'u', &after), 0);  // the array was left
    EXPECT_EQ(after, 7u);
}

TEST_F(Readable, VariantDictionaryReturnsAFailedEntryAsItIs) {
    ASSERT_GE(sd_bus_message_append(m_.get(), "s", "not a dictionary"), 0);
    Seal();
    bool called = false;
    EXPECT_LT(
        ControllerDaemon::ParseVariantDictionary(
            m_.get(),
            [&](sd_bus_message*, const std::string&, const std::string&, void*) { return called = true; },
            nullptr),
        1);
    EXPECT_FALSE(called);
}

TEST_F(Readable, JsonValueStoresTheBasicTypesAndRefusesOthers) {
    ASSERT_GE(sd_bus_message_append(m_.get(), "bdiusxy", 1, 2.5, -3, 4u, "five", int64_t{-6000000000}, 7), 0);
    Seal();
    nlohmann::json object = nlohmann::json::object();
    for (std::string signature : {"b", "d", "i", "u", "s", "x"})
        EXPECT_TRUE(ControllerDaemon::ReadJsonValue(m_.get(), signature, signature, object)) << signature;
    std::string byte = "y";
    EXPECT_FALSE(ControllerDaemon::ReadJsonValue(m_.get(), byte, "y", object));
    EXPECT_EQ(object.dump(), R"({"b":true,"d":2.5,"i":-3,"s":"five","u":4,"x":-6000000000})");
    std::string integer = "i";
    EXPECT_FALSE(ControllerDaemon::ReadJsonValue(m_.get(), integer, "again", object));  // a byte is next
}

TEST(DbusInterface, HoldsAUserBusConnectionOfItsOwn) {
    testbench::PrivateBuses buses;
    int owner = 0;
    ControllerDaemon::DbusInterface holder(&owner);
    EXPECT_NE(holder.GetBus(), nullptr);
    EXPECT_EQ(holder.Run(), 0);
}

}  // namespace
