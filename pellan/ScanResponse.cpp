/*
 * Builds this unit's manufacturer-specific scan-response data and reads the same data received
 * from others. Refresh fills the shared fields from the unit's state plus the version's text, and
 * Payload serialises the fields in their on-air order. Parse rebuilds a response from received
 * bytes that start after the company identifier.
 */
#include "ScanResponse.h"

#include "MakerIdentity.h"
#include "ScanResponseUtils.h"
#include "merrow/Merrow.h"

namespace ScanResponse {

size_t Base::Length() const {
    // Ten fixed payload bytes plus the AD type byte, so a 6-byte text gives 17.
    return text.size() + 11;
}

std::vector<uint8_t> Base::Payload() const {
    std::vector<uint8_t> payload;
    payload.reserve(10 + text.size());
    payload.push_back(static_cast<uint8_t>(companyIdentifier & 0xFF));
    payload.push_back(static_cast<uint8_t>(companyIdentifier >> 8));
    payload.push_back(static_cast<uint8_t>(deviceType & 0xFF));
    payload.push_back(static_cast<uint8_t>(deviceType >> 8));
    payload.push_back(version);
    payload.push_back(batteryStatus);
    // The address goes most significant byte first: 0xC0A80001 goes out as C0 A8 00 01.
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(ipAddress >> shift));
    for (char c : text) payload.push_back(static_cast<uint8_t>(c));
    return payload;
}

namespace {
void RefreshCommon(Base& response) {
    response.companyIdentifier = Maker::kCompanyIdentifier;
    response.deviceType = Utils::OwnDeviceType();
    response.batteryStatus = static_cast<uint8_t>(Utils::ThisDevice::DeviceBatteryStatus());
    response.ipAddress = Utils::ThisDevice::ipAddress;
}
}  // namespace

void V3::Refresh() {
    RefreshCommon(*this);
    text = Utils::ThisDevice::ssid;
}

void V4::Refresh() {
    RefreshCommon(*this);
    text = Merrow::ThisCCU::SerialNumber();
}

std::shared_ptr<Base> Create(int version) {
    std::shared_ptr<Base> response;
    if (version == 3)
        response = std::make_shared<V3>();
    else if (version == 4)
        response = std::make_shared<V4>();
    // A version other than 3 or 4 yields null, with no Refresh.
    if (response) response->Refresh();
    return response;
}

std::shared_ptr<Base> Parse(const std::vector<uint8_t>& data) {
    const size_t n = data.size();
    if (n < 3) return nullptr;
    std::shared_ptr<Base> response;
    if (data[2] == 3) {
        response = std::make_shared<V3>();
        // Only a version 3 response gets the maker's company identifier; a parsed version 4
        // response keeps 0.
        response->companyIdentifier = Maker::kCompanyIdentifier;
    } else if (data[2] == 4) {
        response = std::make_shared<V4>();
    } else {
        return nullptr;
    }
    // Offsets are two less than on the air, because `data` does not include the company
    // identifier.
    response->deviceType = static_cast<uint16_t>(data[0] | (data[1] << 8));
    if (n >= 4) response->batteryStatus = data[3];
    // The address is read least significant byte first, so bytes C0 A8 00 01 give 0x0100A8C0.
    if (n >= 8)
        response->ipAddress = static_cast<uint32_t>(data[4]) | (static_cast<uint32_t>(data[5]) << 8) |
                              (static_cast<uint32_t>(data[6]) << 16) | (static_cast<uint32_t>(data[7]) << 24);
    // The text is every byte after offset 8, passed through Utils::Printable.
    if (n > 8) response->text = Utils::Printable(std::string(data.begin() + 8, data.end()));
    return response;
}

}  // namespace ScanResponse
