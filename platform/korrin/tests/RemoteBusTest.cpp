/*
 * Tests OpenRemoteUserBus in three ways. A table of addresses checks that each is refused with -1
 * and leaves the handle empty. A refused unixexec address is checked for never running its
 * program, and the check looks for a file that program would have made. Two opens are expected to
 * succeed: a plain tcp address to a real dbus-daemon, checked by making a call over it, and an
 * IPv6 literal, which only has to avoid the -1 refusal.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "base/Handles.h"
#include "korrin/RemoteBus.h"
#include "testing/CaseNames.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;

// One refused case: ip is the host the caller names, address is the text the stored address holds,
// and label names the generated test.
struct Refused {
    const char* label;
    std::string ip;
    std::string address;
};

class KorrinRemoteBusRefusal : public ::testing::TestWithParam<Refused> {};

// Whatever the board daemon was told to store, only a plain TCP address of a literal IP opens.
TEST_P(KorrinRemoteBusRefusal, RefusesWithMinusOneAndRunsNothing) {
    const Refused& c = GetParam();
    base::RemoteBus bus;
    // The refusal is -1 rather than a negative errno, and the out-handle must stay null so nothing
    // is left to close.
    EXPECT_EQ(Korrin::OpenRemoteUserBus(bus.out(), c.ip, c.address), -1);
    EXPECT_EQ(bus.get(), nullptr);
}

// Refused here: a unixexec entry on its own or after a tcp entry, a unix socket, a host name, a
// short IPv4 form, an empty host, a host other than ip, a port of 0 or above 65535, a port with a
// sign, a leading zero or no digits, an extra key, and nonce-tcp.
INSTANTIATE_TEST_SUITE_P(
    Addresses, KorrinRemoteBusRefusal,
    ::testing::Values(Refused{"unixexec", "127.0.0.1", "unixexec:path=/bin/sh,argv1=-c,argv2=true"},
                      Refused{"unixexec_after_tcp", "127.0.0.1",
                              "tcp:host=127.0.0.1,port=80;unixexec:path=/bin/touch"},
                      Refused{"unix_socket", "127.0.0.1", "unix:path=/run/dbus/system_bus_socket"},
                      Refused{"host_name", "localhost", "tcp:host=localhost,port=4000"},
                      Refused{"short_ipv4", "127.1", "tcp:host=127.1,port=4000"},
                      Refused{"empty_ip", "", "tcp:host=,port=4000"},
                      Refused{"other_host_than_ip", "127.0.0.1", "tcp:host=10.1.2.3,port=4000"},
                      Refused{"port_zero", "127.0.0.1", "tcp:host=127.0.0.1,port=0"},
                      Refused{"port_above_range", "127.0.0.1", "tcp:host=127.0.0.1,port=65536"},
                      Refused{"port_with_sign", "127.0.0.1", "tcp:host=127.0.0.1,port=+4000"},
                      Refused{"port_with_leading_zero", "127.0.0.1", "tcp:host=127.0.0.1,port=04000"},
                      Refused{"port_missing", "127.0.0.1", "tcp:host=127.0.0.1,port="},
                      Refused{"extra_key", "127.0.0.1", "tcp:host=127.0.0.1,port=4000,family=ipv4"},
                      Refused{"nonce_tcp", "127.0.0.1", "nonce-tcp:host=127.0.0.1,port=4000"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return info.param.label; });

// The marker lives in a fresh temporary directory and only /bin/touch would create it, so its
// absence after the call shows the program was never started.
TEST(KorrinRemoteBus, UnixexecNeverStartsItsProgram) {
    testbench::TempDir dir;
    const std::string marker = dir / "ran";
    base::RemoteBus bus;
    EXPECT_EQ(Korrin::OpenRemoteUserBus(bus.out(), "127.0.0.1", "unixexec:path=/bin/touch,argv1=" + marker),
              -1);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

std::string PortOf(const std::string& address) {
    size_t at = address.find("port=") + 5;
    return address.substr(at, address.find(',', at) - at);
}

TEST(KorrinRemoteBus, ReachesABusListeningOnTcp) {
    // Port 0 lets the daemon choose a free port. Address() reports the one it took, and PortOf
    // copies it into an address of host and port alone, because a port of 0 or any extra key would
    // be refused.
    testbench::DbusDaemon remote("tcp:host=127.0.0.1,port=0");
    base::RemoteBus bus;
    ASSERT_EQ(Korrin::OpenRemoteUserBus(bus.out(), "127.0.0.1",
                                        "tcp:host=127.0.0.1,port=" + PortOf(remote.Address())),
              0);
    ASSERT_NE(bus.get(), nullptr);
    base::Message reply;
    const char* id = nullptr;
    // GetId is answered by the bus daemon itself, so a reply with a string shows the remote
    // connection carries calls both ways.
    EXPECT_GE(sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", nullptr, reply.out(), ""),
              0);
    EXPECT_GT(sd_bus_message_read(reply.get(), "s", &id), 0);
}

TEST(KorrinRemoteBus, AcceptsAnIpv6Literal) {
    base::RemoteBus bus;
    int r = Korrin::OpenRemoteUserBus(bus.out(), "::1", "tcp:host=::1,port=9");
    EXPECT_NE(r, -1);  // not refused; whether anything listens there is another matter
}

}  // namespace
