#include "common/OrvoArmControl.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "base/SystemPaths.h"

namespace lc {

namespace {

constexpr const char* kStatePath = "/sys/arm0/state";
constexpr std::string_view kModeKey = "arm_mode:";
constexpr std::string_view kFaultKey = "fault_word:";

bool ReadAttribute(const std::string& path, std::string& text) {
    FILE* file = std::fopen(base::SystemPath(path).c_str(), "r");
    if (file == nullptr) return false;
    char buffer[1024];
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    text.assign(buffer, n);
    return n > 0;
}

std::string_view SkipBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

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
    size_t lineEnd = view.find('\n');
    if (lineEnd == std::string_view::npos || !ParseDecimal(view.substr(lineEnd + 1), readKey)) return false;

    mode = readMode;
    powerUpKey = readKey;
    faultWord = readFault;
    return true;
}

}  // namespace lc
