#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The properties of one BlueZ object as the reply that listed it carried them. A property that was
// absent or of another type than BlueZ documents keeps the default below.
namespace tinyb_detail {

struct AdapterProperties {
    std::string address;
    bool powered = false;
    bool pairable = false;
    bool discoverable = false;
    bool discovering = false;
};

struct DeviceProperties {
    std::string address;
    std::string name;  // "Name" only; BlueZ's "Alias" is never taken in its place
    uint32_t deviceClass = 0;
    int16_t rssi = 0;
    bool paired = false;
    bool trusted = false;
    bool connected = false;
    bool servicesResolved = false;
    std::string adapter;
    std::map<uint16_t, std::vector<uint8_t>> manufacturerData;
};

struct GattServiceProperties {
    std::string uuid;
    std::string device;
    bool primary = false;
};

struct GattCharacteristicProperties {
    std::string uuid;
    std::string service;
    bool notifying = false;
    std::vector<uint8_t> value;
    std::vector<std::string> flags;
};

}  // namespace tinyb_detail
