/*
 * Maps the service's result codes to their texts and builds the JSON status documents that carry
 * them. The sign of a code picks the table it is looked up in.
 */
#include "ConnectionCodes.h"

#include <map>

namespace {

const std::map<int32_t, std::string> kErrorTexts = {
    {PARSE_CAMERA_LIST_FAILED, "Failed to parse camera list from bluetooth daemon"},
    {GET_CAMERA_LIST_FAILED, "Failed to get camera list from bluetooth daemon"},
    {GET_NETWORK_STATE_FAILED, "Failed to get network mode/SSID"},
    {GET_ASSOCIATED_SETTING_FAILED, "Failed to get associated device setting"},
    {WIFI_NOT_IN_CLIENT_MODE, "Switch Wi-Fi mode to 'Client' to connect to remote-devices"},
    {SSID_NOT_A_CAMERA, "Requested SSID does not belong to a remote camera"},
    {ACCESS_POINT_FAILED, "Could not connect to requested SSID"},
    {ASSOCIATION_FAILED, "Connection successful, but did not associate"},
    {ZEPH_CONFIGURATION_FAILED, "Could not configure Zeph device over BLE"},
    {ZEPH_READ_FAILED, "Could not read configuration for Zeph device over BLE"},
    {CHANGE_MODE_FAILED, "Failed to switch Wi-Fi mode from 'Host' to 'Client'"},
};

const std::map<int32_t, std::string> kStatusTexts = {
    {CONNECTION_COMPLETED, "Connection completed"},
    {CONNECTION_STARTED, "Connection started"},
    {SWITCHED_TO_CLIENT, "Switched Wi-Fi to 'Client' mode"},
    {ZEPH_CONFIGURED, "Configured Zeph device over BLE"},
    {ACCESS_POINT_CONNECTED, "Connected to Access Point"},
    {ASSOCIATED, "Associated with device"},
};

}  // namespace

const std::string& ConnectionCodeText(int32_t code) {
    // The static empty string lets unknown codes return a reference too. Every returned string
    // lives for the whole program.
    static const std::string kNone;
    // 0 counts as a status code. It finds no entry in the status table and gets the empty text.
    const auto& table = code < 0 ? kErrorTexts : kStatusTexts;
    auto it = table.find(code);
    return it == table.end() ? kNone : it->second;
}

std::string OneLine(const nlohmann::json& document) {
    // dump(-1) adds no indentation, so the output stays on one line. ensure_ascii false keeps
    // UTF-8 as it is, and replace swaps invalid bytes for U+FFFD instead of throwing.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json StatusDocument(int32_t code, const nlohmann::json& camera) {
    // For example, StatusDocument(104, nullptr) gives camera null, code 104, error false and
    // message "Connected to Access Point".
    return {{"camera", camera}, {"code", code}, {"error", code < 0}, {"message", ConnectionCodeText(code)}};
}
