/*
 * Checks the JSON that ScannedDevice produces for scanned Bluetooth devices against golden files
 * kept in the source tree. Each case builds a BlueZ-style device with Device(), which may carry a
 * scan response under the family's company identifier. ScannedDevice::Create chooses the entry
 * type, and Dump of its ToJson must equal the text Golden reads. Cases marked reported first set
 * the camera's BLE-reported fields, so Create must have returned a RemoteCamera there. The other
 * two tests cover DumpList and bytes that are not UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MakerIdentity.h"
#include "ScannedDevice.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

#ifndef VELMORA_SOURCE_DIR
#error "VELMORA_SOURCE_DIR must name the source tree"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using testbench::cases::operator<<;

// Strips every trailing newline so the comparison does not depend on how many newlines the golden
// file ends with.
std::string Golden(const std::string& name) {
    std::string text =
        testbench::ReadFile(std::string(VELMORA_SOURCE_DIR) + "/pellan/tests/documents/" + name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A device as BlueZ lists it, with the family's scan response when `response` is not empty.
BluetoothDevice Device(const std::string& address, const std::string& name, int16_t rssi,
                       const Bytes& response, uint32_t deviceClass = 0) {
    tinyb_detail::DeviceProperties properties;
    properties.address = address;
    properties.name = name;
    properties.rssi = rssi;
    properties.deviceClass = deviceClass;
    // An empty response leaves manufacturerData without the family's entry, which is how the
    // Generic case gets a device with no manufacturer data at all.
    if (!response.empty()) properties.manufacturerData[Maker::kCompanyIdentifier] = response;
    std::string path = "/org/bluez/hci0/dev_" + address;
    return BluetoothDevice(path, properties);
}

// DeviceType 2 ("Tesk"), version 3, battery 3, 192.168.4.1, SSID "TESK-0042".
const Bytes kTeskV3 = {0x02, 0x00, 0x03, 0x03, 192, 168, 4, 1, 'T', 'E', 'S', 'K', '-', '0', '0', '4', '2'};
// DeviceType 7 ("Orvo Zeph"), version 3, battery 4, 192.168.5.1, SSID "OrvoZeph-17".
const Bytes kZephV3 = {0x07, 0x00, 0x03, 0x04, 192, 168, 5,   1,   'O', 'r',
                       'v',  'o',  'Z',  'e',  'p', 'h', '-', '1', '7'};
// DeviceType 2, version 4, serial "TE00000042".
const Bytes kTeskV4 = {0x02, 0x00, 0x04, 0x02, 0, 0, 0, 0, 'T', 'E', '0', '0', '0', '0', '0', '0', '4', '2'};

// One golden comparison: file names a document under pellan/tests/documents, and device is what
// Create receives.
struct GoldenCase {
    std::string name;
    std::string file;
    BluetoothDevice device;
    bool reported;  // the camera has answered the BLE information requests
};

class GoldenDocumentTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenDocumentTest, DocumentIsTheGoldenOne) {
    const GoldenCase& c = GetParam();
    auto entry = ScannedDevice::Create(c.device);
    // The four setters give the camera the values the reported golden file must show; ASSERT_NE
    // ends the test if Create chose any type other than RemoteCamera.
    if (c.reported) {
        auto camera = std::dynamic_pointer_cast<ScannedDevice::RemoteCamera>(entry);
        ASSERT_NE(camera, nullptr);
        camera->SetBleVersion(2);
        camera->SetPowerState('Z');
        camera->SetWifiState('C');
        camera->SetWifiFrequency("5.0");
    }
    EXPECT_EQ(ScannedDevice::Dump(entry->ToJson()), Golden(c.file));
}

// ZephBeforeReports and ZephReported use the same device, so the only difference between their
// documents comes from the setters. UnknownModel also passes a device class of 7936 and a shorter
// response.
INSTANTIATE_TEST_SUITE_P(
    Documents, GoldenDocumentTest,
    ::testing::Values(GoldenCase{"Generic", "generic.json",
                                 Device("AA:BB:CC:00:00:01", "Pump sensor", -67, {}), false},
                      GoldenCase{"CameraV3", "camera-v3.json",
                                 Device("AA:BB:CC:00:00:02", "TESK-0042", -55, kTeskV3), false},
                      GoldenCase{"ZephBeforeReports", "camera-zeph-new.json",
                                 Device("AA:BB:CC:00:00:07", "OrvoZeph-17", -60, kZephV3), false},
                      GoldenCase{"ZephReported", "camera-zeph-reported.json",
                                 Device("AA:BB:CC:00:00:07", "OrvoZeph-17", -60, kZephV3), true},
                      // A version-4 camera is a camera without the scan-response fields.
                      GoldenCase{"CameraV4", "camera-v4.json",
                                 Device("AA:BB:CC:00:00:04", "TE00000042", -71, kTeskV4), false},
                      // DeviceType 10 is no model of the family: a generic device.
                      GoldenCase{"UnknownModel", "generic-type-10.json",
                                 Device("AA:BB:CC:00:00:0A", "other", -80,
                                        {0x0A, 0x00, 0x03, 0x04, 10, 1, 2, 3, 'x'}, 7936),
                                 false}));

// The empty list must match list-empty.json, and the two entries must appear in the order they are
// given.
TEST(DocumentList, ListIsOneArrayInListOrderAndNullWhenEmpty) {
    EXPECT_EQ(ScannedDevice::DumpList({}), Golden("list-empty.json"));
    std::vector<std::shared_ptr<ScannedDevice::Base>> devices = {
        ScannedDevice::Create(Device("AA:BB:CC:00:00:02", "TESK-0042", -55, kTeskV3)),
        ScannedDevice::Create(Device("AA:BB:CC:00:00:01", "Pump sensor", -67, {})),
    };
    EXPECT_EQ(ScannedDevice::DumpList(devices), Golden("list.json"));
}

// Names from BlueZ are UTF-8, but a camera's Wi-Fi band arrives as raw bytes: a byte that is not
// UTF-8 is written as U+FFFD instead of making the serialisation throw.
TEST(DocumentText, BytesThatAreNotUtf8AreReplacedNotThrown) {
    // The name ends in a lead byte with nothing after it, so it is not valid UTF-8.
    auto entry = ScannedDevice::Create(Device("AA:BB:CC:00:00:07", "Zeph\xC3", -60, kZephV3));
    auto camera = std::dynamic_pointer_cast<ScannedDevice::RemoteCamera>(entry);
    ASSERT_NE(camera, nullptr);
    // The literal is split so that the '0' is not read as a further hex digit of the \xFF escape.
    camera->SetWifiFrequency(
        "5\xFF"
        "0");
    const std::string text = ScannedDevice::Dump(camera->ToJson());
    // EF BF BD is the UTF-8 encoding of U+FFFD.
    EXPECT_NE(text.find("\"name\":\"Zeph\xEF\xBF\xBD\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"wifiFrequency\":\"5\xEF\xBF\xBD"
                        "0\""),
              std::string::npos)
        << text;
    // The list serialisation must replace the bad bytes the same way instead of throwing.
    EXPECT_NE(ScannedDevice::DumpList({entry}).find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
