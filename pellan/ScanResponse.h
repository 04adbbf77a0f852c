#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The manufacturer-specific AD structure (type 0xFF) by which units and cameras of the family
// describe themselves in their scan responses. On the air its data is:
//
//   offset 0  company identifier, 2 bytes, least significant first
//          2  DeviceType, 2 bytes, least significant first
//          4  version (3 or 4)
//          5  BatteryStatus
//          6  IPv4 address, 4 bytes: a.b.c.d as a, b, c, d
//         10  text (version 3: the Wi-Fi SSID, version 4: the serial number), no terminator
namespace ScanResponse {

class Base {
public:
    virtual ~Base() = default;

    // The AD structure's length field: the payload and the AD type byte (text length + 11).
    virtual size_t Length() const;
    virtual std::vector<uint8_t> Payload() const;
    // Fills the fields from this unit's state.
    virtual void Refresh() = 0;

    uint8_t adType = 0xFF;
    uint16_t companyIdentifier = 0;
    uint16_t deviceType = 0;
    uint8_t version = 0;
    uint8_t batteryStatus = 0;
    uint32_t ipAddress = 0;
    std::string text;

protected:
    explicit Base(uint8_t responseVersion) : version(responseVersion) {}
};

// Carries the unit's Wi-Fi SSID.
class V3 : public Base {
public:
    V3() : Base(3) {}
    void Refresh() override;
};

// Carries the unit's serial number.
class V4 : public Base {
public:
    V4() : Base(4) {}
    void Refresh() override;
};

// A refreshed response of `version` (3 or 4); empty for any other version.
std::shared_ptr<Base> Create(int version);

// Reads a received manufacturer-data entry (the bytes after the company identifier). Empty for
// fewer than 3 bytes or a version other than 3 and 4; fields the data is too short for stay 0.
// The IPv4 is read with its first byte least significant, so IpToString gives it in byte order.
std::shared_ptr<Base> Parse(const std::vector<uint8_t>& data);

}  // namespace ScanResponse
