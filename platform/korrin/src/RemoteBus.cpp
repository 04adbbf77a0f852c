/*
 * Opens an anonymous client connection to a D-Bus daemon over TCP after checking the address
 * strictly. The address must read exactly "tcp:host=<ip>,port=<port>" for the given IP literal,
 * with a plain decimal port. Any other address is refused and logged.
 */
#include "korrin/RemoteBus.h"

#include <arpa/inet.h>

#include <cerrno>

#include "base/Handles.h"
#include "base/Log.h"

namespace Korrin {

bool IsIpLiteral(const std::string& ip) {
    // The buffer is sized for an IPv6 address, which also holds an IPv4 one.
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, ip.c_str(), buffer) == 1 || inet_pton(AF_INET6, ip.c_str(), buffer) == 1;
}

namespace {

// Plain decimal, no sign, no leading zero, 1 to 65535.
bool IsPort(const std::string& text) {
    // At most five digits and no leading zero: "8080" passes, while "0", "080", "+80" and "65536"
    // fail.
    if (text.empty() || text.size() > 5 || text[0] == '0') return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

bool IsTcpAddressOf(const std::string& address, const std::string& ip) {
    const std::string prefix = "tcp:host=" + ip + ",port=";
    // Everything after the prefix must be the port, so a further key such as ",family=ipv4" fails.
    return address.compare(0, prefix.size(), prefix) == 0 && IsPort(address.substr(prefix.size()));
}

}  // namespace

bool IsRemoteBusAddress(const std::string& ip, const std::string& address) {
    return IsIpLiteral(ip) && IsTcpAddressOf(address, ip);
}

int OpenRemoteUserBus(sd_bus** bus, const std::string& ip, const std::string& address) {
    // Argument errors return -1 instead of a negative errno.
    if (!bus) return -1;
    if (!IsRemoteBusAddress(ip, address)) {
        Log(LOG_WARNING, "Korrin: refused the remote bus address \"%s\" for \"%s\"", address.c_str(),
            ip.c_str());
        return -1;
    }
    base::RemoteBus made;
    int r = sd_bus_new(made.out());
    if (r >= 0) r = sd_bus_set_address(made.get(), address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(made.get(), 1);
    if (r >= 0) r = sd_bus_set_anonymous(made.get(), 1);
    if (r >= 0) r = sd_bus_start(made.get());
    // On failure, made still owns the partly built connection and releases it; *bus is written
    // only on success.
    if (r < 0) return r;
    *bus = made.release();
    return 0;
}

}  // namespace Korrin
