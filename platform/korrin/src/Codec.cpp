#include "korrin/Codec.h"

#include <cstdlib>

namespace Korrin {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the character that starts at `at`, as sd-bus accepts it in a text, or 0 when the
// bytes there are none: a NUL (it would end the text early), a stray or missing continuation
// byte, an overlong form, a UTF-16 surrogate, a code point past U+10FFFF or a non-character
// (U+FDD0 to U+FDEF, and the last two of every plane).
size_t CharacterAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead >= 0x01 && lead < 0x80) return 1;
    size_t length;
    uint32_t point;
    uint32_t least;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
        (point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFE) == 0xFFFE)
        return 0;
    return length;
}

}  // namespace

bool IsBusText(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = CharacterAt(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string BusText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = CharacterAt(text, at);
        if (length == 0) {
            out += kReplacement;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string PathLabel(const std::string& path, const std::string& prefix) {
    char* decoded = nullptr;
    if (sd_bus_path_decode(path.c_str(), prefix.c_str(), &decoded) <= 0 || !decoded) return {};
    std::string label(decoded);
    std::free(decoded);
    return label;
}

}  // namespace Korrin
