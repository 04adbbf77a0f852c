#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace Korrin {

// Opens a connection to the user bus of another unit, in place of the sd_bus_open_user_remote
// that Debian's libsystemd lacks.
//
// Only a literal IPv4 or IPv6 address is accepted for `ip`, and only the address
// "tcp:host=<ip>,port=<1-65535>" (the host exactly as `ip`, the port in plain decimal) for
// `address`: any other transport is refused, above all unixexec:, which would start a program.
// The connection authenticates anonymously, as sd-bus can over TCP.
//
// Returns 0 with *bus set, -1 when the texts are refused, or the negative errno of a failed
// open. A TCP connect is started, not awaited: the first call on the bus waits for it. Release
// the bus with sd_bus_close_unref (a flush would wait for a remote that may not answer).
int OpenRemoteUserBus(sd_bus** bus, const std::string& ip, const std::string& address);

// The check OpenRemoteUserBus makes: true when `ip` is a literal IPv4 or IPv6 address and
// `address` is exactly "tcp:host=<ip>,port=<1-65535>". A service that stores such a pair for its
// clients refuses what they would refuse.
bool IsRemoteBusAddress(const std::string& ip, const std::string& address);
// True when `ip` is a literal IPv4 or IPv6 address.
bool IsIpLiteral(const std::string& ip);

}  // namespace Korrin
