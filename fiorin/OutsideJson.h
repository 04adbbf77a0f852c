#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// How deep arrays and objects may nest in a JSON text from outside. The cameras' and the Bluetooth
// daemon's documents are a few levels deep; the JSON library writes, copies and compares a tree
// by recursion, so a deeper one could take the whole stack.
constexpr size_t kMaxJsonDepth = 32;

// Every JSON text that fiorin takes from outside (a camera's HTTP answer, the Bluetooth daemon's
// documents) is parsed here and nowhere else. A text that is not JSON, or whose arrays and objects
// nest deeper than kMaxJsonDepth, gives nullopt and `why` (when given) says what was wrong; the
// caller treats both as a malformed document. The depth is checked before the parse, without
// recursion.
std::optional<nlohmann::json> ParseOutsideJson(const std::string& text, std::string* why = nullptr);
