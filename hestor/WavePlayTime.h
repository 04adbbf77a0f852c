#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ControllerDaemon {

// How long a sound file plays, from its RIFF/WAVE header: the bytes of its "data" chunk (at most
// what the file holds) over the byte rate of its "fmt " chunk. Empty when the header does not
// say (not a WAVE file, no byte rate, no data chunk in the bytes given).
std::optional<std::chrono::milliseconds> WavePlayTime(const std::string& header, uint64_t fileSize);

// The same for the file at `path`, read as a regular file and never followed as a link.
std::optional<std::chrono::milliseconds> WaveFilePlayTime(const std::string& path);

}  // namespace ControllerDaemon
