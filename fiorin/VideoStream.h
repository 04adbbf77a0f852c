#pragma once

#include <cstdint>
#include <string>

// The remote camera's video stream: a TCP connection to the camera at port 4000. Nothing opens it
// yet; the camera serves it beside its HTTP API.
constexpr uint16_t kVideoStreamPort = 4000;

// A connected TCP socket to `host` (an IPv4 address in dotted form) at `port`: its descriptor,
// which the caller closes, or -1 with the step that failed logged. The connection is given
// kCameraConnectSeconds, as the HTTP requests, so an unreachable camera cannot hold the caller.
int32_t OpenVideoStreamSocket(const std::string& host, uint16_t port);
// The same to the camera (CameraHost()) at kVideoStreamPort.
int32_t OpenVideoStreamSocket();
