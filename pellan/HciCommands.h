#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ScanResponse.h"

// LE controller commands as hcitool command lines, and the AD structures of the unit's
// advertising data. Every parameter byte reaches hcitool as two hexadecimal digits, so no text
// of the unit (serial number, SSID) is ever part of a command line as text.
namespace Bluetooth {

// An LE data command carries at most this many bytes after its length byte.
inline constexpr size_t kMaxLeDataBytes = 31;

class HCIToolInterface {
public:
    virtual ~HCIToolInterface() = default;

    // "/usr/bin/hcitool", "-i", "hci0", "cmd", the OGF (2 digits), the OCF (4 digits), then one
    // entry of 2 lower-case digits per parameter byte.
    std::vector<std::string> Arguments() const;
    // The arguments joined by blanks.
    virtual std::string CommandLine() const;

    uint8_t ogf = 0;
    uint16_t ocf = 0;
    std::vector<uint8_t> parameters;

protected:
    HCIToolInterface(uint8_t groupField, uint16_t commandField) : ogf(groupField), ocf(commandField) {}
};

class SetAdvertisingParametersCommand : public HCIToolInterface {
public:
    // Both intervals 1.28 s, public addresses, no peer, all three channels, no filter.
    explicit SetAdvertisingParametersCommand(uint8_t advertisingType);
};

class AdvertisingDataStructure {
public:
    virtual ~AdvertisingDataStructure() = default;
    // The data's length and the AD type byte.
    virtual uint8_t Length() const { return static_cast<uint8_t>(data.size() + 1); }
    virtual std::vector<uint8_t> Data() const { return data; }

    uint8_t adType = 0;
    std::vector<uint8_t> data;

protected:
    explicit AdvertisingDataStructure(uint8_t type) : adType(type) {}
};

namespace ADS {

class FlagsADS : public AdvertisingDataStructure {
public:
    FlagsADS() : AdvertisingDataStructure(0x01) { data = {0x03}; }
};

class TxPowerLevelADS : public AdvertisingDataStructure {
public:
    TxPowerLevelADS() : AdvertisingDataStructure(0x0A) { data = {0x14}; }
};

class PartialServiceListADS : public AdvertisingDataStructure {
public:
    // The maker's service UUID only.
    PartialServiceListADS();
    explicit PartialServiceListADS(const std::vector<uint16_t>& uuids);
};

class CompleteLocalNameADS : public AdvertisingDataStructure {
public:
    // The unit's serial number, "UNKNOWN" when it has none.
    CompleteLocalNameADS();
    explicit CompleteLocalNameADS(const std::string& name);
};

}  // namespace ADS

// Flags, transmit power, the service list and the name. A name longer than the room the other
// three leave is cut to fit (logged once per name): a controller refuses longer data while
// hcitool still exits 0, so the unit would silently not advertise.
class SetAdvertisingDataCommand : public HCIToolInterface {
public:
    SetAdvertisingDataCommand();
    explicit SetAdvertisingDataCommand(const std::string& name);
};

// The scan response as one manufacturer-specific AD structure. A text longer than 19 bytes is cut
// to fit the command (logged once per text), for the same reason as the name.
class SetScanResponseDataCommand : public HCIToolInterface {
public:
    explicit SetScanResponseDataCommand(const ScanResponse::Base& response);
};

}  // namespace Bluetooth
