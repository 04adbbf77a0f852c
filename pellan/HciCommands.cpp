/*
 * Builds the hcitool argument lists for the LE advertising commands. Each command class sets ogf,
 * ocf and its parameter bytes in its constructor, and Arguments turns them into hex-digit entries.
 * The advertising data and scan response constructors lay out their AD structures with Append.
 * They shorten text that would overflow kMaxLeDataBytes, and Fit logs each such cut. The unit's
 * name is its serial number, taken through CompleteLocalNameADS.
 */
#include "HciCommands.h"

#include <cstdio>
#include <mutex>

#include "MakerIdentity.h"
#include "base/Log.h"
#include "merrow/Merrow.h"

namespace Bluetooth {

namespace {

// Gives zero-padded lower-case hex of exactly `digits` digits when the value fits, e.g. Hex(0x6,
// 4) gives "0006". The 8-byte buffer holds up to 7 digits and the terminator.
std::string Hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// The first `room` bytes of `text`. The first cut of a text is logged; the same text cut again
// (every tick re-sends the advertising) is not, until another text has been cut.
std::string Fit(const char* what, const std::string& text, size_t room) {
    if (text.size() <= room) return text;
    static std::mutex mutex;
    static std::string lastName, lastResponse;
    // Only "name" selects lastName; every other `what` shares lastResponse. The mutex serialises
    // the compare and the store on both statics.
    std::string& last = std::string(what) == "name" ? lastName : lastResponse;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (last != text) {
            last = text;
            Log(LOG_WARNING, "Advertised %s of %zu bytes cut to its first %zu: %s", what, text.size(), room,
                text.c_str());
        }
    }
    return text.substr(0, room);
}

// Writes one AD structure as its length byte, its AD type, then its data. Length counts the type
// and the data, so FlagsADS comes out as 02 01 03.
void Append(std::vector<uint8_t>& bytes, const AdvertisingDataStructure& structure) {
    bytes.push_back(structure.Length());
    bytes.push_back(structure.adType);
    const std::vector<uint8_t> data = structure.Data();
    bytes.insert(bytes.end(), data.begin(), data.end());
}

}  // namespace

std::vector<std::string> HCIToolInterface::Arguments() const {
    // For example, SetAdvertisingParametersCommand begins "/usr/bin/hcitool", "-i", "hci0", "cmd",
    // "08", "0006", "00", "08", and so on for its parameters.
    std::vector<std::string> argv{"/usr/bin/hcitool", "-i", "hci0", "cmd", Hex(ogf, 2), Hex(ocf, 4)};
    for (uint8_t byte : parameters) argv.push_back(Hex(byte, 2));
    return argv;
}

std::string HCIToolInterface::CommandLine() const {
    // Joins with one blank between arguments and none at either end.
    std::string line;
    for (const std::string& argument : Arguments()) {
        if (!line.empty()) line += ' ';
        line += argument;
    }
    return line;
}

SetAdvertisingParametersCommand::SetAdvertisingParametersCommand(uint8_t advertisingType)
    : HCIToolInterface(0x08, 0x0006) {
    // The interval bytes go least significant first, so 0x00, 0x08 is 0x0800 slots of 0.625 ms,
    // that is 1.28 s.
    parameters = {0x00,
                  0x08,  // shortest interval, 0x0800 slots
                  0x00,
                  0x08,  // longest interval
                  advertisingType,
                  0x00,  // own address type
                  0x00,  // peer address type
                  0x00,
                  0x00,
                  0x00,
                  0x00,
                  0x00,
                  0x00,   // peer address
                  0x07,   // all three channels
                  0x00};  // no filter
}

namespace ADS {

PartialServiceListADS::PartialServiceListADS()
    : PartialServiceListADS(std::vector<uint16_t>{Maker::kServiceUuid}) {}

PartialServiceListADS::PartialServiceListADS(const std::vector<uint16_t>& uuids)
    : AdvertisingDataStructure(0x02) {
    // Each UUID goes least significant byte first, e.g. 0x1234 as 34 12.
    for (uint16_t uuid : uuids) {
        data.push_back(static_cast<uint8_t>(uuid & 0xFF));
        data.push_back(static_cast<uint8_t>(uuid >> 8));
    }
}

CompleteLocalNameADS::CompleteLocalNameADS() : AdvertisingDataStructure(0x09) {
    std::string name = Merrow::ThisCCU::SerialNumber();
    if (name.empty()) name = "UNKNOWN";
    data.assign(name.begin(), name.end());
}

CompleteLocalNameADS::CompleteLocalNameADS(const std::string& name) : AdvertisingDataStructure(0x09) {
    data.assign(name.begin(), name.end());
}

}  // namespace ADS

namespace {
std::string UnitName() {
    // Goes through CompleteLocalNameADS so that the serial number and its "UNKNOWN" fallback are
    // decided in one place. It then turns the bytes back into text for Fit.
    const std::vector<uint8_t> name = ADS::CompleteLocalNameADS().data;
    return std::string(name.begin(), name.end());
}
}  // namespace

SetAdvertisingDataCommand::SetAdvertisingDataCommand() : SetAdvertisingDataCommand(UnitName()) {}

SetAdvertisingDataCommand::SetAdvertisingDataCommand(const std::string& name)
    : HCIToolInterface(0x08, 0x0008) {
    std::vector<uint8_t> bytes;
    Append(bytes, ADS::FlagsADS());
    Append(bytes, ADS::TxPowerLevelADS());
    Append(bytes, ADS::PartialServiceListADS());
    // The name's structure takes its two header bytes besides the name.
    const size_t room = kMaxLeDataBytes - bytes.size() - 2;
    Append(bytes, ADS::CompleteLocalNameADS(Fit("name", name, room)));
    // The command's parameters are the data's total length byte followed by the data itself.
    parameters.push_back(static_cast<uint8_t>(bytes.size()));
    parameters.insert(parameters.end(), bytes.begin(), bytes.end());
}

SetScanResponseDataCommand::SetScanResponseDataCommand(const ScanResponse::Base& response)
    : HCIToolInterface(0x08, 0x0009) {
    std::vector<uint8_t> payload = response.Payload();
    const size_t textBytes = response.text.size();
    // The payload holds one byte per text character, so this is the 10 bytes from the company
    // identifier to the address.
    const size_t fixedBytes = payload.size() - textBytes;  // company .. address
    // Besides the payload, the structure's length byte and its AD type.
    const size_t room = kMaxLeDataBytes - 2 - fixedBytes;
    if (textBytes > room) {
        // Fit is called here only for its once-per-text log. The cut itself is the resize below,
        // which drops the text bytes past room.
        Fit("scan response text", response.text, room);
        payload.resize(fixedBytes + room);
    }
    const uint8_t length = static_cast<uint8_t>(payload.size() + 1);
    // The first byte is the whole structure's size, its length byte included. For a 5-byte text
    // the payload is 15 bytes, length is 16, and the leading byte is 17.
    parameters = {static_cast<uint8_t>(length + 1), length, response.adType};
    parameters.insert(parameters.end(), payload.begin(), payload.end());
}

}  // namespace Bluetooth
