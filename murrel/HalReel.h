#pragma once

#include <Eigen/Core>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace HAL {

// The reel's attributes of the board driver: the counter (count), the reel type, the count type,
// the two serial numbers and the counter's calibration coefficients. Every call is one read or
// write of an attribute; failures come back as false, 0 or an empty text, never as exceptions.
class Reel {
public:
    // Reel types whose serial number and cable length can be configured.
    static constexpr unsigned kFirstConfigurableType = 11;
    static constexpr unsigned kLastConfigurableType = 20;
    static constexpr size_t kSerialNumberLength = 12;

    static bool Reset();
    // "reel_conn:" of the counter; false (with a warning) when it cannot be read.
    static bool IsConnected();
    // The counter's text; false when nothing is read or the board reports no reel ("nc...").
    static bool GetReelData(std::string& text);

    // "reel_type:", read a second time 10 ms later when the first read fails or gives 0.
    static unsigned GetReelType();
    static std::string GetReelTypeName(unsigned type);
    static std::string GetReelTypeName();
    static bool SetReelType(int type);
    // "count_type:"; 2 when unreadable or 2 or more.
    static int GetReelCountType();
    static bool SetReelCountType(int type);

    // "rel:" of the counter: 0 absolute, 1 relative, 2 for anything above.
    static bool GetReelCountMode(int& mode);
    // Only 0 (absolute) and 1 (relative) are written.
    static bool SetReelCountMode(int mode);
    static bool GetReelCount(unsigned& count);
    static bool ZeroReelCount();

    static bool GetOdometer(int& value);
    static bool GetTimeDateOverlay(unsigned& value);
    static bool GetCountOverlay(unsigned& value);
    static bool GetTextOverlay(unsigned& value);
    // 0 or 1; anything above is refused without a write.
    static bool SetOverlay(unsigned value);
    // "vs1" or "vs1-vs2" (vs2 left out when 0); empty when either cannot be read.
    static std::string GetFirmwareVersion();

    // At most 12 characters, up to the first line end; false when no reel is connected.
    static bool GetSerialNumber(std::string& serial);
    static bool GetBremstockSerialNumber(std::string& serial);
    // `error` tells the caller why a configuration was refused (empty when the write failed).
    static bool SetSerialNumber(std::string& value, std::string& error);
    static bool SetBremstockSerialNumber(std::string& value);

    // The coefficients the board applies, as it reports them: "applied:", "applied_name:" and
    // the "fx^n_base:"/"fx^n_exp:"/"ux^n_base:"/"ux^n_exp:" values.
    static bool GetTsApplied(int32_t& applied);
    static bool GetTsAppliedName(std::string& name);
    static bool GetTsValue(const std::string& key, int32_t& value);

    // Refits the counter's calibration to a cable of `length` metres and writes the new
    // coefficients to the board in one record. `error` gives the reason of a refusal; it stays
    // empty when the refit or the write failed. A failed refit writes nothing.
    static bool ConfigureCableLength(unsigned type, int length, std::string& error);
};

// The 28 bytes that set the counter's calibration coefficients: a version byte, then three
// (base, exponent) pairs, each base a big-endian int64 and each exponent a byte, the pair
// meaning base x 10^-exponent. The first coefficient travels with exponent 10, the second with
// exponent 17; the third pair is zero.
class ReelCoefficientRecord {
public:
    static constexpr size_t kVersionOffset = 0;
    static constexpr size_t kFirstBaseOffset = 1;
    static constexpr size_t kFirstExponentOffset = 9;
    static constexpr size_t kSecondBaseOffset = 10;
    static constexpr size_t kSecondExponentOffset = 18;
    static constexpr size_t kThirdBaseOffset = 19;
    static constexpr size_t kThirdExponentOffset = 27;
    static constexpr size_t kSize = 28;

    static constexpr uint8_t kVersion = 1;
    static constexpr uint8_t kFirstExponent = 10;
    static constexpr uint8_t kSecondExponent = 17;

    using Bytes = std::array<uint8_t, kSize>;

    // False, leaving `record` untouched, when fewer than two coefficients are given or one of the
    // first two is not finite or does not fit an int64 once scaled.
    static bool Encode(const Eigen::VectorXd& coefficients, Bytes& record);
};

}  // namespace HAL
