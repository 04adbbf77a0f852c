/*
 * Reaches the reel through the board's attribute files. Readers pull "key:" values from the count
 * attribute, the type, count-type and serial attributes, and the coefficient attribute. Writers
 * send text commands back, and most of them first require IsConnected(). ConfigureCableLength
 * chains several steps: the connection and type checks, a lookup of the cable spec, a calibration
 * refit, encoding into the 28-byte coefficient record, and a raw write of that record.
 */
#include "HalReel.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "base/Log.h"
#include "common/BoardPaths.h"
#include "common/HalUtils.h"
#include "tarvik/RefitReelCalibration.h"

namespace HAL {

namespace {

namespace paths = Vuzazed::paths;

constexpr const char* kReelTypePath = "/sys/arm0/reel_type";
constexpr const char* kReelCountTypePath = "/sys/arm0/reel_count_type";
constexpr const char* kSerialPath = "/sys/arm0/reel_serial";
constexpr const char* kBremstockSerialPath = "/sys/arm0/reel_bremstock_serial";

// The most bytes taken from the count attribute in one read.
constexpr size_t kCountBuffer = 1024;
// The serial attributes hold at most 12 characters and a line end.
constexpr size_t kSerialBuffer = 15;
// GetReelCountType gives this for a failed read and for any value of 2 or more.
constexpr int kCountTypeUnknown = 2;
// Count modes above this value are clamped to it.
constexpr int kCountModeUnknown = 2;
// The wait before GetReelType's single retry.
constexpr auto kReelTypeRetryDelay = std::chrono::milliseconds(10);

// The names the Type property reports, by the value of "reel_type:".
constexpr const char* kReelTypeNames[] = {
    "Unknown",        "Voltrin1", "Voltrin2",    "Kespel",     "Larnet",      "Pivra",    "TovakOverlay",
    "TovakNoOverlay", "Gorvan",   "TovakB_5580", "Kespel Duo", "Dalvo",       "Ostrel",   "Ostrelk",
    "TovakA",         "TovakB",   "Zilkon",      "Pruse",      "Kespel Trio", "Dalvoren", "Ostrelin",
};
// Bounds the lookup in GetReelTypeName.
constexpr unsigned kReelTypeCount = sizeof kReelTypeNames / sizeof kReelTypeNames[0];
static_assert(kReelTypeCount == 21, "reel types 0 to 20");

// The cable a configurable reel leaves the factory with, and the refit's parameter for it.
struct CableSpec {
    int factoryLength;  // metres
    int parameter;
};
// Indexed by type - kFirstConfigurableType; the static_assert below keeps one entry per type. The
// last entry's factory length is 0, so any non-zero length asked for that type logs the mismatch
// warning.
constexpr CableSpec kCableSpecs[] = {
    {200, 5},  // 11
    {200, 6},  // 12
    {325, 6},  // 13
    {200, 3},  // 14
    {165, 3},  // 15
    {131, 4},  // 16
    {131, 4},  // 17
    {100, 2},  // 18
    {200, 5},  // 19
    {0, 0},    // 20
};
static_assert(sizeof kCableSpecs / sizeof kCableSpecs[0] ==
                  Reel::kLastConfigurableType - Reel::kFirstConfigurableType + 1,
              "one entry per configurable reel type");

// Both ends of the range are inclusive.
bool Configurable(unsigned type) {
    return type >= Reel::kFirstConfigurableType && type <= Reel::kLastConfigurableType;
}

// Stores the reason for the caller and logs it, then returns false so callers can write `return
// Refuse(...)`.
bool Refuse(std::string& error, const char* reason) {
    error = reason;
    Log(LOG_WARNING, "%s", reason);
    return false;
}

bool WriteAttribute(const char* unitPath, const std::string& text) {
    return Utils::EchoToFile(unitPath, text, true);
}

template <typename T>
bool ReadCountKey(const char* key, T& value) {
    return Utils::GetValueFromFile(paths::kCount, key, value);
}

// A serial attribute: at most 12 characters, up to the first line end.
std::string ReadSerial(const char* unitPath) {
    std::string text;
    Utils::ReadText(unitPath, kSerialBuffer, text);
    // The text is cut to kSerialNumberLength before the line is parsed, so longer contents are
    // lost even when no line end comes first.
    return Utils::ParseLineText(text.substr(0, Reel::kSerialNumberLength), 0);
}

// 10^exponent, exact for the exponents of the record (powers of ten are exact doubles up to 10^22).
constexpr double PowerOfTen(uint8_t exponent) {
    double value = 1.0;
    // For exponent 3, value goes 1, 10, 100, 1000.
    for (uint8_t i = 0; i < exponent; ++i) value *= 10.0;
    return value;
}

// The coefficient scaled by 10^exponent and truncated toward zero; false when that is not a
// number an int64 holds (the cast would be undefined and the board would get garbage).
bool ScaleToInt64(double coefficient, uint8_t exponent, int64_t& out) {
    if (!std::isfinite(coefficient)) return false;
    // For example, 1.23456 with exponent 3 becomes 1234.56 and then 1234; -1.9 with exponent 0
    // becomes -1.
    const double scaled = std::trunc(coefficient * PowerOfTen(exponent));
    // -2^63 and 2^63 are exact doubles.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) return false;
    out = static_cast<int64_t>(scaled);
    return true;
}

void PutBigEndian(ReelCoefficientRecord::Bytes& record, size_t offset, int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    // Most significant byte first, with negatives sent as two's complement through the unsigned
    // cast: 0x0102 becomes seven bytes 00...00, then 01, then 02.
    for (size_t i = 0; i < 8; ++i) record[offset + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

}  // namespace

// Pins the record layout: each 8-byte base is followed at once by its 1-byte exponent, and the
// third exponent is the last byte.
static_assert(ReelCoefficientRecord::kFirstExponentOffset == ReelCoefficientRecord::kFirstBaseOffset + 8);
static_assert(ReelCoefficientRecord::kSecondBaseOffset == ReelCoefficientRecord::kFirstExponentOffset + 1);
static_assert(ReelCoefficientRecord::kSecondExponentOffset == ReelCoefficientRecord::kSecondBaseOffset + 8);
static_assert(ReelCoefficientRecord::kThirdBaseOffset == ReelCoefficientRecord::kSecondExponentOffset + 1);
static_assert(ReelCoefficientRecord::kThirdExponentOffset == ReelCoefficientRecord::kThirdBaseOffset + 8);
static_assert(ReelCoefficientRecord::kSize == ReelCoefficientRecord::kThirdExponentOffset + 1);
static_assert(sizeof(ReelCoefficientRecord::Bytes) == 28, "the board takes exactly 28 bytes");

bool ReelCoefficientRecord::Encode(const Eigen::VectorXd& coefficients, Bytes& record) {
    // At least two coefficients are needed. Any beyond the second are ignored, because the third
    // base and exponent are always written as 0.
    if (coefficients.size() < 2) return false;
    int64_t first = 0;
    int64_t second = 0;
    if (!ScaleToInt64(coefficients(0), kFirstExponent, first) ||
        !ScaleToInt64(coefficients(1), kSecondExponent, second)) {
        return false;
    }
    // Built in a zeroed local, so bytes not set below are 0.
    Bytes bytes{};
    bytes[kVersionOffset] = kVersion;
    PutBigEndian(bytes, kFirstBaseOffset, first);
    bytes[kFirstExponentOffset] = kFirstExponent;
    PutBigEndian(bytes, kSecondBaseOffset, second);
    bytes[kSecondExponentOffset] = kSecondExponent;
    PutBigEndian(bytes, kThirdBaseOffset, 0);
    bytes[kThirdExponentOffset] = 0;
    // The caller's record is changed only after every field is set; every failure returns before
    // touching it.
    record = bytes;
    return true;
}

bool Reel::Reset() {
    return WriteAttribute(paths::kCount, "reset");
}

bool Reel::IsConnected() {
    bool connected = false;
    // If the key cannot be read, the reel counts as not connected.
    if (!Utils::GetValueFromFile(paths::kCount, "reel_conn:", connected)) {
        Log(LOG_WARNING, "How did we get here, if reel is not connected?");
        return false;
    }
    return connected;
}

bool Reel::GetReelData(std::string& text) {
    if (!Utils::ReadText(paths::kCount, kCountBuffer, text)) {
        Log(LOG_ERR, "%s: Not able to read: %s", __PRETTY_FUNCTION__, paths::kCount);
        return false;
    }
    // A count text that begins with "nc" makes this return false, though text still holds what was
    // read.
    return text.compare(0, 2, "nc") != 0;
}

unsigned Reel::GetReelType() {
    uint32_t type = 0;
    // A failed read or a type of 0 leads to exactly one retry after kReelTypeRetryDelay, and the
    // second result is returned as it is.
    if (Utils::GetValueFromFile(kReelTypePath, "reel_type:", type) && type != 0) return type;
    // The board may not have identified the reel yet right after it connected.
    std::this_thread::sleep_for(kReelTypeRetryDelay);
    // The reset makes a failed second read give 0 rather than whatever the first read left.
    type = 0;
    Utils::GetValueFromFile(kReelTypePath, "reel_type:", type);
    return type;
}

std::string Reel::GetReelTypeName(unsigned type) {
    // Any type past the table gets the same name as type 0.
    return type < kReelTypeCount ? kReelTypeNames[type] : "Unknown";
}

std::string Reel::GetReelTypeName() {
    return GetReelTypeName(GetReelType());
}

bool Reel::SetReelType(int type) {
    if (!IsConnected()) return false;
    // For example, type 5 is written as "reel_type:5".
    return WriteAttribute(kReelTypePath, "reel_type:" + std::to_string(type));
}

int Reel::GetReelCountType() {
    int32_t type = 0;
    // Negative values are not caught by this test and are returned as read.
    if (!Utils::GetValueFromFile(kReelCountTypePath, "count_type:", type) || type >= kCountTypeUnknown) {
        return kCountTypeUnknown;
    }
    return type;
}

bool Reel::SetReelCountType(int type) {
    if (!IsConnected()) return false;
    return WriteAttribute(kReelCountTypePath, "count_type:" + std::to_string(type));
}

bool Reel::GetReelCountMode(int& mode) {
    int32_t value = 0;
    if (!ReadCountKey("rel:", value)) {
        Log(LOG_ERR, "Failed to read count mode");
        return false;
    }
    // For example, 7 becomes 2. On a failed read, mode is left untouched.
    mode = value > kCountModeUnknown ? kCountModeUnknown : value;
    return true;
}

bool Reel::SetReelCountMode(int mode) {
    // Only 0 and 1 are accepted; any other mode returns false and writes nothing.
    if (mode == 1) return WriteAttribute(paths::kCount, "rel:1");
    if (mode == 0) return WriteAttribute(paths::kCount, "rel:0");
    return false;
}

bool Reel::GetReelCount(unsigned& count) {
    uint32_t value = 0;
    // On failure count keeps its old value; GetOdometer does the same.
    if (!ReadCountKey("value:", value)) return false;
    count = value;
    return true;
}

bool Reel::ZeroReelCount() {
    return WriteAttribute(paths::kCount, "zero");
}

bool Reel::GetOdometer(int& value) {
    int32_t odometer = 0;
    if (!ReadCountKey("odo:", odometer)) return false;
    value = odometer;
    return true;
}

bool Reel::GetTimeDateOverlay(unsigned& value) {
    return ReadCountKey("td_ovl:", value);
}

bool Reel::GetCountOverlay(unsigned& value) {
    return ReadCountKey("cnt_ovl:", value);
}

bool Reel::GetTextOverlay(unsigned& value) {
    return ReadCountKey("text_ovl:", value);
}

bool Reel::SetOverlay(unsigned value) {
    // Only 0 and 1 are written.
    if (value > 1) return false;
    return WriteAttribute(paths::kCount, "overlay:" + std::to_string(value));
}

std::string Reel::GetFirmwareVersion() {
    std::string text;
    uint32_t major = 0;
    uint32_t minor = 0;
    // Both keys come from one read of the text, so major and minor belong to the same contents.
    // Any failure gives an empty string.
    if (!Utils::ReadText(paths::kCount, kCountBuffer, text) || !Utils::GetValue(text, "vs1:", major) ||
        !Utils::GetValue(text, "vs2:", minor)) {
        return "";
    }
    // A minor of 0 is left out: 3 and 0 give "3", while 3 and 2 give "3-2".
    if (minor == 0) return std::to_string(major);
    return std::to_string(major) + "-" + std::to_string(minor);
}

bool Reel::GetSerialNumber(std::string& serial) {
    std::string data;
    // The serial is read only when GetReelData succeeds; otherwise serial is left unchanged.
    if (!GetReelData(data)) return false;
    serial = ReadSerial(kSerialPath);
    return true;
}

bool Reel::GetBremstockSerialNumber(std::string& serial) {
    std::string data;
    if (!GetReelData(data)) return false;
    serial = ReadSerial(kBremstockSerialPath);
    return true;
}

bool Reel::SetSerialNumber(std::string& value, std::string& error) {
    if (!IsConnected()) return Refuse(error, "Cannot configure serial number if reel is not connected");
    // GetReelType may sleep once for its retry.
    if (!Configurable(GetReelType()))
        return Refuse(error, "Reel type does not support serial number configuration");
    // The value is truncated in place, so the caller's string ends up holding exactly what was
    // written.
    if (value.size() > kSerialNumberLength) value.resize(kSerialNumberLength);
    Log(LOG_INFO, "[VuzazeDevice] Writing '%s' to '%s'", value.c_str(), kSerialPath);
    return WriteAttribute(kSerialPath, value);
}

bool Reel::SetBremstockSerialNumber(std::string& value) {
    // Only the connection is checked here: there is no type check and no error text.
    if (!IsConnected()) return false;
    if (value.size() > kSerialNumberLength) value.resize(kSerialNumberLength);
    return WriteAttribute(kBremstockSerialPath, value);
}

bool Reel::GetTsApplied(int32_t& applied) {
    return Utils::GetValueFromFile(paths::kReelTsCoeffs, "applied:", applied);
}

bool Reel::GetTsAppliedName(std::string& name) {
    return Utils::GetValueFromFile(paths::kReelTsCoeffs, "applied_name:", name);
}

bool Reel::GetTsValue(const std::string& key, int32_t& value) {
    return Utils::GetValueFromFile(paths::kReelTsCoeffs, key, value);
}

bool Reel::ConfigureCableLength(unsigned type, int length, std::string& error) {
    if (!IsConnected()) return Refuse(error, "Cannot configure cable length if reel is not connected");
    if (!Configurable(type)) return Refuse(error, "Reel type does not support cable length configuration");

    // Configurable() has already bounded type, so the index is in range; the first configurable
    // type selects entry 0.
    const CableSpec& spec = kCableSpecs[type - kFirstConfigurableType];
    // A length that differs from the factory length only logs a warning; the requested length is
    // still used.
    if (length != spec.factoryLength) {
        Log(LOG_WARNING, "Factory cable lenght for the reel type %d is %d, but we are setting it to %d",
            static_cast<int>(type), spec.factoryLength, length);
    }

    Velmora::Reel::Calibration::RefitReelCalibration refit(
        static_cast<double>(length), static_cast<Velmora::Reel::ReelType>(type), spec.parameter);
    if (!refit.CalculateRefitReelCalibrationCoefficients()) {
        Log(LOG_ERR, "%s: Failed to refit the reel calibration to a cable of %d", __PRETTY_FUNCTION__,
            length);
        return false;
    }
    ReelCoefficientRecord::Bytes record{};
    // Fails when there are fewer than two coefficients or when a scaled coefficient does not fit
    // an int64.
    if (!ReelCoefficientRecord::Encode(refit.GetRefitCoefficients(), record)) {
        Log(LOG_ERR, "%s: The refitted coefficients do not fit the coefficient record", __PRETTY_FUNCTION__);
        return false;
    }
    // Built from the byte range rather than from a C string, so zero bytes inside the record are
    // written too.
    return WriteAttribute(paths::kReelTsCoeffs, std::string(record.begin(), record.end()));
}

}  // namespace HAL
