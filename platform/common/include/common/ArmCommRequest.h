#pragma once

// The requests written to /dev/arm-comms: the board library sends them for its callers (the
// satellite controllers' updates) and murrel sends its own GPS queries the same way.

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kArmCommGpsTarget = 5;
constexpr size_t kArmCommMaxPayload = 255;

// The bytes of one request: for the GPS board (target 5) "gps", command, payload length, payload;
// for the battery-family controllers "zoq", target, command, payload length, payload. Empty when
// the payload is longer than a length byte can say.
inline std::vector<uint8_t> BuildArmCommRequest(uint8_t target, uint8_t command, const uint8_t* payload,
                                                size_t payloadLength) {
    std::vector<uint8_t> request;
    if (payloadLength > kArmCommMaxPayload || (payloadLength > 0 && payload == nullptr)) return request;
    if (target == kArmCommGpsTarget) {
        request = {'g', 'p', 's', command, static_cast<uint8_t>(payloadLength)};
    } else {
        request = {'z', 'o', 'q', target, command, static_cast<uint8_t>(payloadLength)};
    }
    if (payloadLength > 0) request.insert(request.end(), payload, payload + payloadLength);
    return request;
}
