#pragma once

#include <cstddef>
#include <string>

namespace base {

// Texts that callers, neighbours or files hand us are logged at most this long, so one call or
// one signal cannot write megabytes of log.
inline constexpr size_t kLoggedTextBound = 256;

// `text` as a log line may carry it: whole when it fits the bound; else its first bytes up to the
// bound (never ending inside a UTF-8 sequence) followed by "... (<n> bytes)".
std::string Clipped(const std::string& text, size_t bound = kLoggedTextBound);
std::string Clipped(const char* text, size_t bound = kLoggedTextBound);

}  // namespace base
