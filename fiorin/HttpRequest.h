#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

// The remote camera's HTTP API as the daemon calls it: one blocking request per call, never on
// the loop thread (CameraSession).
// The most of an answer that is kept; a longer one fails the request.
constexpr size_t kMaxAnswerBytes = 1024 * 1024;

// How long a connection to the camera may take to open, for the HTTP requests and the video stream.
constexpr long kCameraConnectSeconds = 3;

// The bound of one request, and of all the requests made for one event together (the call bound).
constexpr std::chrono::milliseconds kCameraRequestBound{3000};
using CameraDeadline = std::chrono::steady_clock::time_point;
// One bound from now.
CameraDeadline CameraDeadlineFromNow();

// libcurl's global set-up; call once before any thread starts. 0 or -1.
int32_t HttpGlobalInit();

// The camera's address on its own Wi-Fi network as "host" or "host:port": 192.168.1.1, or
// VELMORA_CAMERA_ADDRESS when set (read once, on the first call).
const std::string& CameraAddress();
// The host part of CameraAddress().
std::string CameraHost();
// "http://" + CameraAddress() + path.
std::string CameraUrl(const std::string& path);

// `method` to `url`, within kCameraRequestBound and by `deadline` (none: one bound from now). A
// POST sends `body` (when not null) as one-line JSON of exactly its size. 0 after a 200 answer
// longer than 2 bytes, which ReadAnswer takes; -1 for any other answer, a failed or timed-out
// transfer, an answer over kMaxAnswerBytes, a deadline already passed and a camera known not to
// answer (CameraAnswers::Shared(), by the URL's host and port), which is not asked.
int32_t HttpRequest(const std::string& method, const std::string& url, nlohmann::json& response,
                    const nlohmann::json* body, CameraDeadline deadline = {});

// The body of a successful answer to the request `label` ("METHOD url"): parsed into `response`
// and shown in a debug line. A body that is not JSON or nests too deep (ParseOutsideJson) is
// logged and leaves `response` as it was. 0 either way.
int32_t ReadAnswer(const std::string& label, const std::string& body, nlohmann::json& response);
