/*
 * Implements the lc board calls. GetArmState parses /sys/arm0/state itself with std::from_chars.
 * Most other calls pass through to VuzazeDevice, and the calls that return nothing turn a false
 * result into lc::Exception. The coprocessor calls go through AuthChip::Current().
 * Pic_Update_Comm_Tx builds a request and writes it to /dev/arm-comms in a single write.
 */
#include "common/OrvoArmControl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "base/SystemPaths.h"
#include "common/ArmCommRequest.h"
#include "common/AuthChip.h"
#include "common/BoardPaths.h"
#include "common/HalUtils.h"
#include "common/VuzazeDevice.h"

namespace lc {

namespace {

constexpr const char* kStatePath = "/sys/arm0/state";
constexpr std::string_view kModeKey = "arm_mode:";
constexpr std::string_view kFaultKey = "fault_word:";

// With a 1024-byte buffer, at most 1023 bytes of the attribute are read.
bool ReadAttribute(const std::string& path, std::string& text) {
    return HAL::Utils::ReadText(path, 1024, text);
}

std::string_view SkipBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Only spaces and tabs are skipped, and from_chars rejects a leading '+'. Unlike
// HAL::Utils::ParseLong, a value outside int's range fails here instead of being clamped.
bool ParseDecimal(std::string_view s, int& out) {
    s = SkipBlanks(s);
    int value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    if (ec != std::errc() || end == s.data()) return false;
    out = value;
    return true;
}

bool ParseHex32(std::string_view s, uint32_t& out) {
    s = SkipBlanks(s);
    // from_chars does not accept a 0x prefix itself, so it is stripped here: "0x1A" gives 26. "0x"
    // followed by no digits fails, and so do more than eight significant hex digits.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (ec != std::errc() || end == s.data()) return false;
    out = value;
    return true;
}

bool ValueAfterKey(std::string_view text, std::string_view key, std::string_view& value) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) return false;
    // The value runs on to the end of the text; the parsers stop at the first character that is
    // not part of a number.
    value = text.substr(at + key.size());
    return true;
}

}  // namespace

bool OrvoArmControl::GetArmState(int& mode, int& powerUpKey, uint32_t& faultWord) {
    std::string text;
    if (!ReadAttribute(kStatePath, text)) return false;
    std::string_view view(text);

    std::string_view value;
    int readMode = 0;
    uint32_t readFault = 0;
    int readKey = 0;
    if (!ValueAfterKey(view, kModeKey, value) || !ParseDecimal(value, readMode)) return false;
    if (!ValueAfterKey(view, kFaultKey, value) || !ParseHex32(value, readFault)) return false;
    // The power-up key is the number at the start of the second line. For "arm_mode: 2 fault_word:
    // 0x10\n3" the results are mode 2, fault word 16 and key 3.
    size_t lineEnd = view.find('\n');
    if (lineEnd == std::string_view::npos || !ParseDecimal(view.substr(lineEnd + 1), readKey)) return false;

    // The outputs are assigned only after all three values have parsed, so any failure leaves them
    // unchanged.
    mode = readMode;
    powerUpKey = readKey;
    faultWord = readFault;
    return true;
}

}  // namespace lc

// ---- calls over murrel's board attribute code ----

namespace lc {

namespace {

using HAL::Utils;
using Vuzazed::VuzazeDevice;

void WriteOrThrow(const char* unitPath, const std::string& command) {
    // WriteNode neither logs nor creates the node, so the exception is the only report and it
    // names the path.
    if (!Utils::WriteNode(unitPath, command)) throw Exception(std::string("Failed writing ") + unitPath);
}

}  // namespace

std::string OrvoArmControl::GetVuzazeSwVersion() {
    return VuzazeDevice::GetVuzazeSwVersion();
}

bool OrvoArmControl::GetPowerStates(std::vector<bool>& states) {
    return VuzazeDevice::GetPowerStates(states);
}

void OrvoArmControl::SetReelOverlay(ReelOverlayCtrlType state) {
    // The overlay switch and ZeroReelCount both write to the count attribute.
    WriteOrThrow(Vuzazed::paths::kCount, state == REEL_OVERLAY_ON ? "overlay:1" : "overlay:0");
}

uint8_t OrvoArmControl::GetMagSensorState() {
    return VuzazeDevice::GetMagSensorState() ? 1 : 0;
}

bool OrvoArmControl::GetReelState(CountMode& mode, int& count, bool& sonde, bool& atex) {
    // The outputs are zeroed first, so every failing return leaves them at zero.
    mode = COUNT_MODE_ABSOLUTE;
    count = 0;
    sonde = false;
    atex = false;
    std::string text;
    int32_t rel = 0, value = 0, sondeValue = 0, atexValue = 0;
    // The lookups stop at the first key that is missing or has no value; the order of the keys
    // within the text does not matter.
    if (!VuzazeDevice::GetReelData(text) || !Utils::LookupNumber(text, "rel:", rel) ||
        !Utils::LookupNumber(text, "value:", value) || !Utils::LookupNumber(text, "sonde:", sondeValue) ||
        !Utils::LookupNumber(text, "ATEX_mode:", atexValue)) {
        return false;
    }
    // rel of 0 or below is absolute and 1 is relative; 2 or more, for example 5, is unknown.
    mode = rel <= 0 ? COUNT_MODE_ABSOLUTE : rel == 1 ? COUNT_MODE_RELATIVE : COUNT_MODE_UNKNOWN;
    count = value;
    sonde = sondeValue != 0;
    atex = atexValue != 0;
    return true;
}

bool OrvoArmControl::GetKeyPadState(std::vector<bool>& keys, std::vector<ArmOrvo::LedStates>& leds) {
    return VuzazeDevice::GetKeyPadState(keys, leds);
}

bool OrvoArmControl::SetReelSondeState(bool on) {
    return VuzazeDevice::SetReelSonde(on);
}

void OrvoArmControl::SetLedStates(const std::vector<ArmOrvo::LedStates>& states) {
    if (!VuzazeDevice::SetLedStates(states)) throw Exception("Failed setting the keypad LEDs");
}

void OrvoArmControl::ZeroReelCount() {
    WriteOrThrow(Vuzazed::paths::kCount, "zero");
}

int OrvoArmControl::GetBatInfo(bat_info_to_ui& info) {
    return VuzazeDevice::GetBatInfo(info, __PRETTY_FUNCTION__) ? 1 : 0;
}

void OrvoArmControl::Ipad_Auth_Chip_Tx(unsigned char reg, unsigned char* buffer, int length) {
    // A length of 0 with a null buffer is accepted, and only the register number is sent. A
    // negative length throws without touching the bus.
    if (length < 0 || (length > 0 && buffer == nullptr) ||
        !AuthChip::Current().Write(reg, buffer, static_cast<size_t>(length))) {
        throw Exception("Failed writing to the authentication coprocessor");
    }
}

bool OrvoArmControl::Ipad_Auth_Chip_Rx(unsigned char reg, unsigned char* buffer, int length, int* got) {
    // *got is cleared before the checks, so a call that is rejected also reports 0 bytes received.
    if (got != nullptr) *got = 0;
    if (length < 0 || got == nullptr || (length > 0 && buffer == nullptr)) return false;
    return AuthChip::Current().Read(reg, buffer, static_cast<size_t>(length), *got);
}

bool OrvoArmControl::Pic_Update_Comm_Tx(PicUpdateDevType device, PicUpdateCmdType command, int length,
                                        const unsigned char* data) {
    if (length < 0 || (length > 0 && data == nullptr)) return false;
    // The printed message names I2C even though the request goes to /dev/arm-comms.
    if (static_cast<size_t>(length) > kArmCommMaxPayload) {
        std::puts("Data Length Too Large For I2C Comm Tx");
        return false;
    }
    const std::vector<uint8_t> request =
        BuildArmCommRequest(device, command, data, static_cast<size_t>(length));
    // The driver takes a request only whole, in one write; the node is never created here.
    const int fd = ::open(base::SystemPath(Vuzazed::paths::kArmComms).c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("Failed opening %s\n", Vuzazed::paths::kArmComms);
        return false;
    }
    ssize_t written = -1;
    // Only an interrupted write is retried. A short write is not continued; it is reported as a
    // failure below.
    do {
        written = ::write(fd, request.data(), request.size());
    } while (written < 0 && errno == EINTR);
    // errno is saved before close(), which may overwrite it.
    const int error = written < 0 ? errno : 0;
    ::close(fd);
    // A short write with no error prints error 0.
    if (written != static_cast<ssize_t>(request.size())) {
        std::printf("failed write on %s with error %d\n", Vuzazed::paths::kArmComms, error);
        return false;
    }
    return true;
}

}  // namespace lc
