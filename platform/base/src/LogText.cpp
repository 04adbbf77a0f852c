#include "base/LogText.h"

namespace base {

std::string Clipped(const std::string& text, size_t bound) {
    if (text.size() <= bound) return text;
    size_t cut = bound;
    // Step back over continuation bytes so the kept part ends on a whole character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string Clipped(const char* text, size_t bound) {
    return Clipped(std::string(text ? text : ""), bound);
}

}  // namespace base
