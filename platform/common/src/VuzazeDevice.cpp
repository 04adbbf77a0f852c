/*
 * Gives the board's device-control calls (power states, LEDs, keypad, reel, DLS, buzzer and
 * battery info) by reading and writing text attributes under paths::. Reads fill a fixed buffer or
 * a string and pick out values by key or by position. Writes echo one command string each. Battery
 * attributes go through FetchBatInfo, which fills a batteryInfo_t field by field from the
 * kNumberKeys and kTextKeys tables. GetBatInfo then stamps the power source read from the right
 * battery onto both entries.
 */
#include "common/VuzazeDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/FloodLog.h"
#include "base/Log.h"
#include "common/BoardPaths.h"
#include "common/ExportedGlobals.h"
#include "common/HalUtils.h"

namespace Vuzazed {

namespace {

using HAL::Utils;

constexpr size_t kVersionBuffer = 64;
constexpr size_t kTextBuffer = 1024;
constexpr size_t kListBuffer = 4096;
constexpr size_t kLedGroupSize = 4;
constexpr std::string_view kBitmapPrefix = "Bitmap: ";
constexpr const char* kVideoKey = "flt_video_recv:";
constexpr const char* kTestStringKey = "teststr:";

bool WriteAttribute(const char* unitPath, const std::string& text) {
    return Utils::EchoToFile(unitPath, text, true);
}

// '\0' counts as blank, so NUL bytes in a read buffer are skipped like whitespace.
bool IsBlank(char c) {
    return c == '\r' || c == '\t' || c == '\n' || c == ' ' || c == '\0';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The numeric keys of a battery attribute and where each goes.
struct NumberKey {
    const char* key;
    const char* missingValueLog;
    void (*store)(batteryInfo_t& info, int32_t value);
};
// The entries are looked up in this order. Each value is cast to its field's width, so a number
// too large for a uint16_t field keeps only its low bits.
const NumberKey kNumberKeys[] = {
    {"pelko:", "DBusObjectPower FetchBatInfo - Invalid pelko_type param\n",
     [](batteryInfo_t& i, int32_t v) { i.pelko_type = static_cast<uint16_t>(v); }},
    {"capacity:", "DBusObjectPower FetchBatInfo - Invalid bat_capacity param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_capacity = static_cast<uint32_t>(v); }},
    {"chrg_dischrg_cycle:", "DBusObjectPower FetchBatInfo - Invalid bat_chrg_dischrg_cycle param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_chrg_dischrg_cycle = static_cast<uint32_t>(v); }},
    {"bat_vs:", "DBusObjectPower FetchBatInfo - Invalid bat_vs param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_vs = static_cast<uint16_t>(v); }},
    {"bat_hw:", "DBusObjectPower FetchBatInfo - Invalid bat_hw param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_hw = static_cast<uint16_t>(v); }},
    {"bat_self_fw:", "DBusObjectPower FetchBatInfo - Invalid bat_self_soft_vs param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_self_soft_vs = static_cast<uint16_t>(v); }},
    {"bat_itf_fw:", "DBusObjectPower FetchBatInfo - Invalid bat_itf_soft_vs param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_itf_soft_vs = static_cast<uint16_t>(v); }},
    {"bat_chrg_fw:", "DBusObjectPower FetchBatInfo - Invalid bat_charger_soft_vs param\n",
     [](batteryInfo_t& i, int32_t v) { i.bat_charger_soft_vs = static_cast<uint16_t>(v); }},
};

// The text keys: a fixed number of characters after the key.
struct TextKey {
    const char* key;
    size_t length;
    const char* missingValueLog;
    char* (*field)(batteryInfo_t& info);
    size_t fieldSize;
};
const TextKey kTextKeys[] = {
    {"sn:", 12, "DBusObjectPower FetchBatInfo - Invalid serial_num param\n",
     [](batteryInfo_t& i) { return i.serial_num; }, sizeof(batteryInfo_t::serial_num)},
    {"manu_date:", 8, "DBusObjectPower FetchBatInfo - Invalid manu_date param\n",
     [](batteryInfo_t& i) { return i.manu_date; }, sizeof(batteryInfo_t::manu_date)},
};

// A battery attribute with at least a key in it; fewer than 5 bytes is taken as unreadable.
bool ReadBatteryAttribute(const char* caller, const char* unitPath, std::string& text) {
    // ReadText is given a 1024-byte limit, the same as kTextBuffer.
    if (Utils::ReadText(unitPath, 1024, text) && text.size() >= 5) return true;
    Log(LOG_ERR, "%s: Not able to read: %s", caller, unitPath);
    return false;
}

}  // namespace

std::string VuzazeDevice::ReadVersion(const char* unitPath) {
    std::string text;
    // "--" stands in for any version that cannot be read.
    if (!Utils::ReadText(unitPath, kVersionBuffer, text)) return "--";
    return Utils::PrintableText(text);
}

std::string VuzazeDevice::GetVuzazeSwVersion() {
    return ReadVersion(paths::kSwVersion);
}
std::string VuzazeDevice::GetVuzazeHwVersion() {
    return ReadVersion(paths::kHwVersion);
}
std::string VuzazeDevice::GetKeypadPicVersion() {
    return ReadVersion(paths::kKeypadPicVersion);
}

bool VuzazeDevice::SetPowerState(unsigned index, bool on) {
    const char* name = GetPowerStateName(index);
    if (name == nullptr) return false;
    // The command is the state's name followed by the digit, e.g. a name plus "1\n" to switch that
    // state on. An index with no name writes nothing and returns false.
    return WriteAttribute(paths::kPower, std::string(name) + (on ? "1" : "0") + "\n");
}

bool VuzazeDevice::SetPowerTimeout(uint32_t value) {
    return WriteAttribute(paths::kPower, "pwrt:" + std::to_string(value) + "\n");
}

bool VuzazeDevice::GetPowerStates(std::vector<bool>& states) {
    // Every state starts as on. States the attribute never mentions therefore stay true, and they
    // also stay true when the read fails.
    states.assign(kPowerStateCount, true);
    char buffer[kListBuffer];
    const int end = Utils::ReadFile(paths::kPower, buffer, sizeof buffer);
    if (end <= 0) return false;

    int pos = 0;
    while (pos < end) {
        const char c = buffer[pos];
        if (IsBlank(c)) {
            ++pos;
            continue;
        }
        // When a state name matches at pos, pos skips the name's characters and the number after
        // it is read. A character that starts no name is skipped one at a time.
        const int index = GetPowerStateIndex(buffer + pos);
        if (index < 0) {
            // A garbled attribute would print a line for each of its 4096 characters.
            if (base::FloodLog::Let(LOG_INFO, "Ignoring character: %i, '%c'\n"))
                std::printf("Ignoring character: %i, '%c'\n", c, c);
            ++pos;
            continue;
        }
        pos += static_cast<int>(std::char_traits<char>::length(PwrStateNames[index]));
        const int value = GetIntFromString(buffer, pos, end, 1);
        // The bound check keeps an index past kPowerStateCount from writing outside states.
        if (static_cast<size_t>(index) < kPowerStateCount) states[static_cast<size_t>(index)] = (value == 1);
    }
    return true;
}

int VuzazeDevice::GetPowerKey() {
    std::string text;
    // The key is the number on the second line of the state attribute. For example, "x\n42" gives
    // 42. A single line, no digits, or a value outside int32 gives -1.
    if (!Utils::ReadText(paths::kState, kTextBuffer, text)) return -1;
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos) return -1;
    const char* start = text.c_str() + lineEnd + 1;
    char* stop = nullptr;
    const long long value = std::strtoll(start, &stop, 10);
    if (stop == start || value < INT32_MIN || value > INT32_MAX) return -1;
    return static_cast<int>(value);
}

bool VuzazeDevice::SetLedState(unsigned led, unsigned state) {
    // The attribute takes one digit per state: any other number would read as a different command.
    if (led >= kLedCount || !IsLedState(state)) return false;
    // For example, led 2 and state 1 write "21\n".
    return WriteAttribute(paths::kLeds, std::to_string(led) + std::to_string(state) + "\n");
}

bool VuzazeDevice::SetLedStates(const std::vector<ArmOrvo::LedStates>& states) {
    if (states.size() != kLedCount) {
        std::puts("Incorrect number of LEDs");
        return false;
    }
    // Every state is checked before any write, so a bad entry leaves all LEDs untouched.
    for (ArmOrvo::LedStates state : states) {
        if (!IsLedState(state)) return false;
    }
    bool ok = true;
    for (unsigned led = 0; led < kLedCount; ++led) {
        // SetLedState is called first so a failure on one LED does not skip the rest. The result
        // is false if any write failed.
        ok = SetLedState(led, static_cast<unsigned>(states[led])) && ok;
    }
    return ok;
}

bool VuzazeDevice::GetKeyPadState(std::vector<bool>& keys, std::vector<ArmOrvo::LedStates>& leds) {
    // Both outputs are reset first, so a partial read still leaves every key up and every LED off.
    keys.assign(kKeyCount, false);
    leds.assign(kLedCount, ArmOrvo::LED_OFF);

    char buffer[kListBuffer];
    const int ledBytes = Utils::ReadFile(paths::kLeds, buffer, sizeof buffer);
    // The LED attribute is read as 4-byte groups, LED digit at offset 0 and state digit at offset
    // 2. For example, "0 1\n1 3\n" sets LED 0 to 1 and LED 1 to 3. A failed read (0 or negative
    // bytes) skips the loop, and any trailing partial group is ignored.
    for (int group = 0; group + static_cast<int>(kLedGroupSize) <= ledBytes; group += kLedGroupSize) {
        const char index = buffer[group];
        const char state = buffer[group + 2];
        if (!IsDigit(index) || !IsDigit(state)) {
            std::puts("Invalid digit!");
            return false;
        }
        const int led = index - '0';
        if (led >= static_cast<int>(kLedCount)) {
            std::printf("Invalid range: %i\n", led);
            return false;
        }
        // A digit above 3 only skips its group, while a non-digit or an out-of-range LED fails the
        // whole call.
        if (state > '3') {
            std::puts("Unknown format");
            continue;
        }
        leds[static_cast<size_t>(led)] = static_cast<ArmOrvo::LedStates>(state - '0');
    }

    const int keyBytes = Utils::ReadFile(paths::kKeys, buffer, sizeof buffer);
    if (keyBytes <= 0) {
        std::puts("Failed reading keypad");
        return false;
    }
    // Without the "Bitmap: " prefix the keys stay all false but the call still succeeds.
    if (std::string_view(buffer, static_cast<size_t>(keyBytes)).substr(0, kBitmapPrefix.size()) ==
        kBitmapPrefix) {
        int pos = static_cast<int>(kBitmapPrefix.size());
        const unsigned bitmap = GetHexFromString(buffer, pos, keyBytes, 0);
        // Bit i of the hex number is key i. For example, "Bitmap: 5" sets keys 0 and 2.
        for (size_t i = 0; i < kKeyCount; ++i) keys[i] = (bitmap >> i) & 1u;
    }
    return true;
}

bool VuzazeDevice::GetMagSensorState() {
    std::string text;
    // An empty read yields the terminating '\0' at text[0], which reads as false.
    return Utils::ReadText(paths::kMagSensor, kTextBuffer, text) && text[0] == '1';
}

bool VuzazeDevice::SetReelSonde(bool on) {
    return WriteAttribute(paths::kCount, on ? "sonde:1" : "sonde:0");
}

bool VuzazeDevice::SetReelAtex(bool on) {
    return WriteAttribute(paths::kCount, on ? "ATEX_mode:1" : "ATEX_mode:0");
}

bool VuzazeDevice::SetCameraLedBrightness(int brightness) {
    return WriteAttribute(paths::kCount, "brightness:" + std::to_string(brightness));
}

bool VuzazeDevice::GetReelData(std::string& text) {
    if (!Utils::ReadText(paths::kCount, kTextBuffer, text)) {
        Log(LOG_ERR, "%s: Not able to read: %s", __PRETTY_FUNCTION__, paths::kCount);
        return false;
    }
    // A successful read that starts with "nc" still counts as no data.
    return text.compare(0, 2, "nc") != 0;
}

bool VuzazeDevice::ReadReelKey(const char* key, int32_t& value) {
    std::string text;
    return GetReelData(text) && Utils::LookupNumber(text, key, value);
}

bool VuzazeDevice::GetReelSonde(bool& on) {
    on = false;
    int32_t value = 0;
    if (!ReadReelKey("sonde:", value)) return false;
    on = value != 0;
    return true;
}

bool VuzazeDevice::GetReelAtex(bool& on) {
    on = false;
    int32_t value = 0;
    if (!ReadReelKey("ATEX_mode:", value)) return false;
    on = value != 0;
    return true;
}

bool VuzazeDevice::GetCameraLedBrightness(int& brightness) {
    brightness = 0;
    int32_t value = 0;
    if (!ReadReelKey("brightness:", value)) return false;
    brightness = value;
    return true;
}

bool VuzazeDevice::GetReelTs(std::string& text) {
    return Utils::ReadText(paths::kReelTsCoeffs, kTextBuffer, text);
}

bool VuzazeDevice::BeepBuzzer(uint32_t a, uint32_t b, uint32_t c) {
    return WriteAttribute(paths::kAudio,
                          "buz:" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
}

int VuzazeDevice::CtrlDlUsClk(int state) {
    // The clock is off (0) or on (1); anything else would reach the driver as a command it
    // cannot mean.
    if (state < 0 || state > 1) {
        std::puts("Invalid State for US Clk Control");
        return -1;
    }
    // Returns 1 when written and 0 when the write fails, keeping -1 for a bad state.
    return WriteAttribute(paths::kDls, "usclk:" + std::to_string(state)) ? 1 : 0;
}

bool VuzazeDevice::ReadDlsNumber(const char* key, int& value) {
    // value is cleared first, so on failure callers see 0, not a stale number.
    value = 0;
    std::string text;
    int32_t found = 0;
    if (!Utils::ReadText(paths::kDls, kTextBuffer, text) || !Utils::LookupNumber(text, key, found))
        return false;
    value = found;
    return true;
}

bool VuzazeDevice::LoopTestStatus(int& status) {
    return ReadDlsNumber("dl_loop_test:", status);
}

bool VuzazeDevice::CheckStreamStatus(int& status) {
    return ReadDlsNumber("us_streaming:", status);
}

bool VuzazeDevice::GetTestString(std::string& text) {
    text.clear();
    std::string dls;
    return Utils::ReadText(paths::kDls, kTextBuffer, dls) && Utils::LookupText(dls, kTestStringKey, text);
}

bool VuzazeDevice::GetFixedLenTestString(std::string& text, int length) {
    text.clear();
    // The length comes from a bus caller: a negative one has no answer, and a longer one than the
    // attribute's read can hold is cut to what it can.
    if (length < 0) return false;
    // With length 5 and a longer test string, text gets its first 5 characters.
    // kMaxFixedTestStringLength caps larger requests.
    const size_t wanted = static_cast<size_t>(std::min(length, kMaxFixedTestStringLength));
    std::string dls;
    std::string found;
    if (!Utils::ReadText(paths::kDls, wanted + 9, dls) || !Utils::LookupText(dls, kTestStringKey, found)) {
        return false;
    }
    text = found.substr(0, wanted);
    return true;
}

int VuzazeDevice::GetVideoDetected() {
    std::string text;
    size_t pos = 0;
    if (!Utils::ReadText(paths::kState, kTextBuffer, text) ||
        Utils::FindValue(text, kVideoKey, pos) != Utils::Lookup::Found) {
        return -1;
    }
    // FindValue leaves pos on the value's first character; only a single '0' or '1' there is
    // accepted.
    switch (text[pos]) {
        case '0':
            return 0;
        case '1':
            return 1;
        default:
            return -1;
    }
}

bool VuzazeDevice::SetForcePowerDown(bool on) {
    return WriteAttribute(paths::kForceShutdown, on ? "1" : "0");
}

// ---- battery attributes ----

void VuzazeDevice::FetchBatInfo(const std::string& text, batteryInfo_t& info) {
    // pos is shared across lookups and is only read after FindValue reports Found.
    size_t pos = 0;
    for (const NumberKey& k : kNumberKeys) {
        const Utils::Lookup found = Utils::FindValue(text, k.key, pos);
        // Only a key present without a value is logged; a key that is absent altogether is skipped
        // silently.
        if (found == Utils::Lookup::NoValue) Log(LOG_INFO, "%s", k.missingValueLog);
        if (found == Utils::Lookup::Found) k.store(info, Utils::ParseLong(text, pos));
    }
    for (const TextKey& k : kTextKeys) {
        const Utils::Lookup found = Utils::FindValue(text, k.key, pos);
        if (found == Utils::Lookup::NoValue) Log(LOG_INFO, "%s", k.missingValueLog);
        if (found != Utils::Lookup::Found) continue;
        // The value goes out as a D-Bus string, which must be valid UTF-8: it ends where the
        // printable characters do, so the next line or a stray byte never comes along.
        const std::string value = Utils::PrintableText(text.substr(pos, k.length));
        char* field = k.field(info);
        std::memset(field, 0, k.fieldSize);
        // The field is zeroed and at most fieldSize - 1 bytes are copied, so it always ends in a
        // NUL even when the value fills it.
        std::memcpy(field, value.data(), std::min(value.size(), k.fieldSize - 1));
    }
}

bool VuzazeDevice::GetBatInfo(bat_info_to_ui& info, const char* caller) {
    const char* batteries[2] = {paths::kRightBattery, paths::kLeftBattery};
    for (int n : {RIGHT_BATT_INDEX, LEFT_BATT_INDEX}) {
        std::string text;
        // Right is read before left. A failure on either returns at once, possibly with the right
        // battery already filled in.
        if (!ReadBatteryAttribute(caller, batteries[n], text)) return false;
        FetchBatInfo(text, info.battery_info[n]);
    }
    const ActivePowerSource source = ReadActivePowerSource(caller);
    if (source == POWER_SOURCE_UNREADABLE) {
        Log(LOG_INFO, "DBusObjectPower GetBatInfo - Unable to read active power source\n");
        return false;
    }
    // The power source is read from the right battery's attribute but stored in every battery
    // entry.
    for (batteryInfo_t& battery : info.battery_info) battery.power_source = static_cast<uint16_t>(source);
    return true;
}

ActivePowerSource VuzazeDevice::ReadActivePowerSource(const char* caller) {
    return static_cast<ActivePowerSource>(
        RightBatteryNumber(caller, "power_source:", 0, 3, POWER_SOURCE_UNREADABLE));
}

int32_t VuzazeDevice::RightBatteryNumber(const char* caller, const char* key, int32_t low, int32_t high,
                                         int32_t otherwise) {
    std::string text;
    int32_t value = 0;
    // Any read, lookup or range failure returns otherwise. For power_source, 5 or -1 both give
    // POWER_SOURCE_UNREADABLE.
    if (!ReadBatteryAttribute(caller, paths::kRightBattery, text) || !Utils::LookupNumber(text, key, value) ||
        value < low || value > high) {
        return otherwise;
    }
    return value;
}

}  // namespace Vuzazed
