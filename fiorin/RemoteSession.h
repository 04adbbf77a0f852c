#pragma once

#include <string>

// Whether `socket`, the D-Bus address a remote camera reports for its session, may be handed to
// the camera daemon: a single "tcp:" address of at most 256 printable characters with a host, a
// port 1-65535 and at most a family (ipv4, ipv6) besides, whose host is `cameraHost`, a wildcard
// (0.0.0.0, ::) or loopback (127.0.0.1, ::1, localhost). Anything else (another transport, such
// as unixexec: which runs a program, a list of addresses, another host on the camera's Wi-Fi) is
// refused.
bool IsCameraSessionAddress(const std::string& socket, const std::string& cameraHost);
