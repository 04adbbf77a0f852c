/*
 * Checks a reported D-Bus session address before it is passed on. After the "tcp:" prefix the text
 * is split at commas into key=value pairs. Only the four known keys are admitted, each at most
 * once. Then port, family and guid are validated, and the host is matched against the camera host
 * or a wildcard or loopback name.
 */
#include "RemoteSession.h"

#include <cstdlib>
#include <map>

namespace {

constexpr size_t kMaxAddressLength = 256;

// At most five decimal digits before strtol, so it cannot overflow; the range check then refuses
// "0" and "65536".
bool IsPort(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long port = std::strtol(text.c_str(), nullptr, 10);
    return port >= 1 && port <= 65535;
}

}  // namespace

bool IsCameraSessionAddress(const std::string& socket, const std::string& cameraHost) {
    constexpr const char* kPrefix = "tcp:";
    if (socket.size() > kMaxAddressLength || socket.rfind(kPrefix, 0) != 0) return false;
    // Refusing spaces, control bytes, non-ASCII bytes and ';' rules out lists of addresses and
    // hidden separators before any splitting.
    for (unsigned char c : socket)
        if (c <= 0x20 || c >= 0x7f || c == ';') return false;

    std::map<std::string, std::string> keys;
    const std::string rest = socket.substr(std::char_traits<char>::length(kPrefix));
    size_t start = 0;
    // Using <= lets an empty rest or a trailing comma produce an empty pair, which has no '=' and
    // is refused; e.g. "tcp:host=a," fails on the pair after the comma.
    while (start <= rest.size()) {
        size_t end = rest.find(',', start);
        if (end == std::string::npos) end = rest.size();
        const std::string pair = rest.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) return false;
        const std::string key = pair.substr(0, equals);
        if (key != "host" && key != "port" && key != "family" && key != "guid") return false;
        // emplace fails on a repeated key, so "host=a,host=b" is refused instead of one value
        // silently winning.
        if (!keys.emplace(key, pair.substr(equals + 1)).second) return false;
        start = end + 1;
    }
    if (!keys.count("host") || !keys.count("port") || !IsPort(keys["port"])) return false;
    if (keys.count("family") && keys["family"] != "ipv4" && keys["family"] != "ipv6") return false;
    // A guid, when present, must be exactly 32 lowercase hexadecimal digits.
    if (keys.count("guid") && (keys["guid"].size() != 32 ||
                               keys["guid"].find_first_not_of("0123456789abcdef") != std::string::npos))
        return false;
    const std::string& host = keys["host"];
    return host == cameraHost || host == "0.0.0.0" || host == "::" || host == "127.0.0.1" || host == "::1" ||
           host == "localhost";
}
