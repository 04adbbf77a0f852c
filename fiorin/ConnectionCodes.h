#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

// The result codes of the remote camera service: negative ones are failures, the others report
// how far a connection has come. Every reply and status document carries one with its text.
enum ConnectionErrorCode : int32_t {
    PARSE_CAMERA_LIST_FAILED = -100,
    GET_CAMERA_LIST_FAILED = -101,
    GET_NETWORK_STATE_FAILED = -103,
    GET_ASSOCIATED_SETTING_FAILED = -104,
    WIFI_NOT_IN_CLIENT_MODE = -105,
    SSID_NOT_A_CAMERA = -106,
    ACCESS_POINT_FAILED = -107,
    ASSOCIATION_FAILED = -108,
    ZEPH_CONFIGURATION_FAILED = -109,
    ZEPH_READ_FAILED = -110,
    CHANGE_MODE_FAILED = -111,
};

enum ConnectionStatusCode : int32_t {
    CONNECTION_COMPLETED = 100,
    CONNECTION_STARTED = 101,
    SWITCHED_TO_CLIENT = 102,
    ZEPH_CONFIGURED = 103,
    ACCESS_POINT_CONNECTED = 104,
    ASSOCIATED = 105,
};

// The text of a code from its table (errors for negative codes, progress for the others); empty
// for a code that is in neither.
const std::string& ConnectionCodeText(int32_t code);

// One-line JSON: keys in byte order, UTF-8 as it is, invalid bytes replaced rather than thrown.
std::string OneLine(const nlohmann::json& document);

// The status document of one step: "camera" (its document, or null), "code", "error" (code < 0)
// and "message".
nlohmann::json StatusDocument(int32_t code, const nlohmann::json& camera);
