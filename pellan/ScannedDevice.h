#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tinyb/tinyb.h"

// The daemon's entries of scanned Bluetooth LE devices and the scanned-device document each one
// writes of itself: one JSON object on one line, keys in byte order, non-ASCII bytes as they are.
namespace ScannedDevice {

class Base {
public:
    virtual ~Base() = default;

    virtual nlohmann::json ToJson() const;

    int32_t type = 0;  // 0 generic device, 1 remote camera
    uint32_t deviceClass = 0;
    int16_t rssi = 0;
    int32_t lives = 0;      // passes the entry may still be missed before it is removed
    uint64_t lastSeen = 0;  // the scanner's count of passes when BlueZ last listed it
    bool paired = false;
    bool trusted = false;  // nothing in the daemon sets it
    std::string name;
    std::string mac;
    std::string className;
};

// A camera of the family, recognised by the scan response in its manufacturer data. The
// scan-response fields are set once when it is created; the four BLE fields come from the
// camera's notifications on another thread and are guarded by the camera's mutex. No call into
// the Bluetooth layer is made while that mutex is held.
class RemoteCamera : public Base {
public:
    RemoteCamera() { type = 1; }

    // Adds "remote-cam-info" for a version-3 camera, with "ble-info" for DeviceType 7.
    nlohmann::json ToJson() const override;
    // The seven log lines of a newly found camera.
    void Print() const;

    uint16_t GetDeviceType() const { return deviceType; }
    void SetDeviceType(uint16_t value) { deviceType = value; }
    uint16_t GetVersion() const { return version; }
    void SetVersion(uint16_t value) { version = value; }
    uint8_t GetBatteryStatus() const { return batteryStatus; }
    void SetBatteryStatus(uint8_t value) { batteryStatus = value; }
    // As ScanResponse::Parse reads it: the first address byte least significant.
    uint32_t GetIpAddress() const { return ipAddress; }
    void SetIpAddress(uint32_t value) { ipAddress = value; }
    std::string GetSsid() const { return ssid; }
    void SetSsid(const std::string& value) { ssid = value; }

    uint8_t GetBleVersion() const;
    void SetBleVersion(uint8_t value);
    // The PowerStatus and WifiStatus letters, 0 before the first report.
    uint8_t GetPowerState() const;
    void SetPowerState(uint8_t letter);
    uint8_t GetWifiState() const;
    void SetWifiState(uint8_t letter);
    std::string GetWifiFrequency() const;
    void SetWifiFrequency(const std::string& value);

private:
    uint16_t deviceType = 0;
    uint16_t version = 0;  // 3, or 0 when the fields did not come from a version-3 response
    uint8_t batteryStatus = 0;
    uint32_t ipAddress = 0;
    std::string ssid;

    mutable std::mutex bleMutex;
    uint8_t bleVersion = 0;
    uint8_t powerState = 0;
    uint8_t wifiState = 0;
    std::string wifiFrequency;
};

// A remote camera when the device's manufacturer data holds a scan response of the family (under
// the maker's company identifier) with a DeviceType of 1 to 9, else a generic device.
std::shared_ptr<Base> Create(const BluetoothDevice& device);

// "Generic", "RemoteCamera", "HID"; "Unknown" for any other type.
std::string TypeName(int32_t type);

// The document as its one-line text. Bytes that are not UTF-8 are written as U+FFFD, so no text
// from the air can make the serialisation throw; should it fail anyway, "null" (logged).
std::string Dump(const nlohmann::json& document);
// The documents of the devices as one array, in list order; "null" for an empty list.
std::string DumpList(const std::vector<std::shared_ptr<Base>>& devices);

}  // namespace ScannedDevice
