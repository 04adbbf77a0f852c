/*
 * Builds the daemon's entry for each Bluetooth device BlueZ lists and writes entries as JSON text.
 * Create reads the maker's scan response from the manufacturer data and chooses between a
 * RemoteCamera and a plain Base; both then receive the same BlueZ fields. ToJson starts from the
 * Base object, and RemoteCamera adds its camera fields. Of those, the notification-fed ones are
 * read under bleMutex, and the scan-response ones are set once at creation. Dump and DumpList turn
 * documents into one-line text and return "null" instead of throwing.
 */
#include "ScannedDevice.h"

#include "MakerIdentity.h"
#include "ScanResponse.h"
#include "ScanResponseUtils.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace ScannedDevice {

nlohmann::json Base::ToJson() const {
    // nlohmann::json keeps object keys sorted, so the written order does not depend on the order
    // they are listed in here.
    return nlohmann::json{
        {"class", deviceClass}, {"class-name", className}, {"mac", mac},   {"name", name}, {"paired", paired},
        {"rssi", rssi},         {"trusted", trusted},      {"type", type},
    };
}

nlohmann::json RemoteCamera::ToJson() const {
    nlohmann::json document = Base::ToJson();
    // A camera whose response was not version 3 writes only the Base keys, even though its type is
    // 1.
    if (version != 3) return document;
    using namespace ScanResponse::Utils;
    nlohmann::json info = {
        {"batteryStatus", {{"number", batteryStatus}, {"string", BatteryStatusName(batteryStatus)}}},
        {"deviceType", {{"number", deviceType}, {"string", DeviceTypeName(deviceType)}}},
        {"ipAddress", {{"number", ipAddress}, {"string", IpToString(ipAddress)}}},
        {"ssid", ssid},
    };
    if (deviceType == 7) {
        uint8_t ble = 0, power = 0, wifi = 0;
        std::string frequency;
        {
            // The four fields are copied in one locked block so the document shows a single
            // consistent report, and the JSON is built after the lock is released.
            std::lock_guard<std::mutex> lock(bleMutex);
            ble = bleVersion;
            power = powerState;
            wifi = wifiState;
            frequency = wifiFrequency;
        }
        info["ble-info"] = {
            {"bleVersion", ble},
            {"powerStatus", {{"code", power}, {"string", PowerStatusName(power)}}},
            {"wifiFrequency", frequency},
            {"wifiStatus", {{"code", wifi}, {"string", WifiStatusName(wifi)}}},
        };
    }
    document["remote-cam-info"] = std::move(info);
    return document;
}

void RemoteCamera::Print() const {
    using namespace ScanResponse::Utils;
    Log(LOG_INFO, "Device Name: %s", base::Clipped(name).c_str());
    Log(LOG_INFO, "Device Mac:  %s", mac.c_str());
    Log(LOG_INFO, "Device RSSI: %d", rssi);
    Log(LOG_INFO, "Device Type: %d (%s)", type, TypeName(type).c_str());
    Log(LOG_INFO, "Device Code: %d (%s)", deviceType, DeviceTypeName(deviceType).c_str());
    // The address is printed as a signed number, so one whose most significant byte is 128 or more
    // shows as negative.
    Log(LOG_INFO, "Device IP:   %d (%s)", static_cast<int32_t>(ipAddress), IpToString(ipAddress).c_str());
    Log(LOG_INFO, "Device Bat:  %d (%s)", batteryStatus, BatteryStatusName(batteryStatus).c_str());
}

uint8_t RemoteCamera::GetBleVersion() const {
    std::lock_guard<std::mutex> lock(bleMutex);
    return bleVersion;
}
void RemoteCamera::SetBleVersion(uint8_t value) {
    std::lock_guard<std::mutex> lock(bleMutex);
    bleVersion = value;
}
uint8_t RemoteCamera::GetPowerState() const {
    std::lock_guard<std::mutex> lock(bleMutex);
    return powerState;
}
void RemoteCamera::SetPowerState(uint8_t letter) {
    std::lock_guard<std::mutex> lock(bleMutex);
    powerState = letter;
}
uint8_t RemoteCamera::GetWifiState() const {
    std::lock_guard<std::mutex> lock(bleMutex);
    return wifiState;
}
void RemoteCamera::SetWifiState(uint8_t letter) {
    std::lock_guard<std::mutex> lock(bleMutex);
    wifiState = letter;
}
std::string RemoteCamera::GetWifiFrequency() const {
    std::lock_guard<std::mutex> lock(bleMutex);
    return wifiFrequency;
}
void RemoteCamera::SetWifiFrequency(const std::string& value) {
    std::lock_guard<std::mutex> lock(bleMutex);
    wifiFrequency = value;
}

std::shared_ptr<Base> Create(const BluetoothDevice& device) {
    std::shared_ptr<ScanResponse::Base> response;
    const auto& data = device.get_manufacturer_data();
    auto entry = data.find(Maker::kCompanyIdentifier);
    // Without an entry under the company identifier, or when Parse gives no response, the device
    // becomes a generic Base.
    if (entry != data.end()) response = ScanResponse::Parse(entry->second);

    std::shared_ptr<Base> created;
    if (response && response->deviceType >= 1 && response->deviceType <= 9) {
        auto camera = std::make_shared<RemoteCamera>();
        // A response of another version still makes a RemoteCamera, but its fields and version
        // stay 0, so ToJson leaves out "remote-cam-info".
        if (response->version == 3) {
            camera->SetIpAddress(response->ipAddress);
            camera->SetSsid(response->text);
            camera->SetDeviceType(response->deviceType);
            camera->SetBatteryStatus(response->batteryStatus);
            camera->SetVersion(3);
        }
        created = camera;
    } else {
        created = std::make_shared<Base>();
    }
    // These fields are set for both kinds of entry; lives and lastSeen stay 0 here.
    created->rssi = device.get_rssi();
    created->name = device.get_name();
    created->paired = device.get_paired();
    created->mac = device.get_address();
    created->deviceClass = device.get_class();
    created->className = device.get_class_name();
    return created;
}

std::string TypeName(int32_t type) {
    switch (type) {
        case 0:
            return "Generic";
        case 1:
            return "RemoteCamera";
        case 2:
            return "HID";
        default:
            return "Unknown";
    }
}

std::string Dump(const nlohmann::json& document) {
    try {
        return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        Log(LOG_ERR, "ScannedDevice: a document could not be written: %s", e.what());
        return "null";
    }
}

std::string DumpList(const std::vector<std::shared_ptr<Base>>& devices) {
    if (devices.empty()) return "null";
    try {
        nlohmann::json list = nlohmann::json::array();
        // A json exception while collecting the documents, not only while writing them, gives
        // "null" for the whole list rather than dropping one device.
        for (const auto& device : devices) list.push_back(device->ToJson());
        return Dump(list);
    } catch (const nlohmann::json::exception& e) {
        Log(LOG_ERR, "ScannedDevice: a document could not be written: %s", e.what());
        return "null";
    }
}

}  // namespace ScannedDevice
