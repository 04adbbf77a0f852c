#include "OutsideJson.h"

namespace {

// The deepest nesting of arrays and objects in `text`, counted up to `bound` + 1 at most. Brackets
// inside strings do not count; for a text the parser takes, what is a string here is one there.
size_t NestingDepth(const std::string& text, size_t bound) {
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) deepest = depth;
                if (deepest > bound) return deepest;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

}  // namespace

std::optional<nlohmann::json> ParseOutsideJson(const std::string& text, std::string* why) {
    if (NestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
        if (why) *why = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return std::nullopt;
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        if (why) *why = e.what();
        return std::nullopt;
    }
}
