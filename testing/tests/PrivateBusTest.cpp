/*
 * Checks the private D-Bus daemons of the test bench: a bus set exports its own session address,
 * separate sets and the user and system buses differ, and a TCP daemon asked for port 0 reports
 * the real port.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>

#include "base/Handles.h"
#include "testing/PrivateBus.h"

namespace {

TEST(PrivateBuses, UserBusAnswersAndIsOurs) {
    testbench::PrivateBuses buses;
    ASSERT_STREQ(getenv("DBUS_SESSION_BUS_ADDRESS"), buses.UserAddress().c_str());
    base::Bus bus;
    ASSERT_GE(sd_bus_open_user(bus.out()), 0);
    const char* id = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(bus.get(), &id), 0);
    // rfind with position 0 only tests whether the unique name starts with ":1.".
    EXPECT_EQ(std::string(id).rfind(":1.", 0), 0u);
}

TEST(PrivateBuses, TwoSetsAreSeparate) {
    testbench::PrivateBuses first;
    testbench::DbusDaemon second;
    EXPECT_NE(first.UserAddress(), second.Address());
    EXPECT_NE(first.UserAddress(), first.SystemAddress());
}

TEST(DbusDaemon, TcpListenReportsRealPort) {
    testbench::DbusDaemon tcp("tcp:host=127.0.0.1,port=0");
    EXPECT_NE(tcp.Address().find("tcp:host=127.0.0.1,port="), std::string::npos) << tcp.Address();
    EXPECT_EQ(tcp.Address().find("port=0,"), std::string::npos);
}

}  // namespace
