#include "common/ExportedGlobals.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

int Cmd = 0;
int GpsPicMode = 254;
int GpsPicVersion = 0;
int mArmCommFd = -1;

namespace {

// Writable storage, so the table can be the char* array the board library expects.
char kSystem[] = "system:";
char kGps[] = "gps:";
char kCamera[] = "camera:";
char kUsbHost[] = "usbh:";
char kUsbPeripheral[] = "usbp:";
char kDecoder[] = "dec:";
char kMfiReset[] = "mfi_reset";

constexpr int kMaxNumberChars = 10;

// Scans the characters of a number at text[pos] that `accept` takes (and an "x" in the second
// place), advancing pos. Returns how many were accepted, or -1 when the number cannot be taken.
template <typename Accept>
int ScanNumber(char const* text, int& pos, int end, Accept accept, char (&digits)[kMaxNumberChars + 1]) {
    if (text == nullptr || pos < 0 || end < 0 || pos + 1 >= end) return -1;
    int accepted = 0;
    while (pos < end) {
        const char c = text[pos];
        const bool take = accept(static_cast<unsigned char>(c)) || (c == 'x' && accepted == 1);
        if (!take) break;
        if (accepted < kMaxNumberChars) digits[accepted] = c;
        ++accepted;
        ++pos;
    }
    if (accepted == 0 || pos >= end - 1 || accepted > kMaxNumberChars) return -1;
    digits[accepted] = '\0';
    return accepted;
}

}  // namespace

char* PwrStateNames[8] = {kSystem, kGps, kCamera, kUsbHost, kUsbPeripheral, kDecoder, kMfiReset, nullptr};

int GetPowerStateIndex(char const* text) {
    if (text == nullptr) return -1;
    for (int i = 0; PwrStateNames[i] != nullptr; ++i) {
        if (std::strncmp(text, PwrStateNames[i], std::strlen(PwrStateNames[i])) == 0) return i;
    }
    return -1;
}

int GetIntFromString(char const* text, int& pos, int end, int dflt) {
    char digits[kMaxNumberChars + 1];
    if (ScanNumber(
            text, pos, end, [](unsigned char c) { return std::isdigit(c) != 0; }, digits) < 0)
        return dflt;
    // Ten digits can exceed 32 bits: limit the value as the unit's 32-bit strtol does.
    long long value = std::strtoll(digits, nullptr, 10);
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

namespace Vuzazed {

unsigned GetHexFromString(char const* text, int& pos, int end, unsigned dflt) {
    char digits[kMaxNumberChars + 1];
    if (ScanNumber(
            text, pos, end, [](unsigned char c) { return std::isxdigit(c) != 0; }, digits) < 0)
        return dflt;
    unsigned long long value = std::strtoull(digits, nullptr, 16);
    if (value > std::numeric_limits<unsigned>::max()) return std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(value);
}

const char* GetPowerStateName(unsigned index) {
    return index < 8 ? PwrStateNames[index] : nullptr;
}

}  // namespace Vuzazed
