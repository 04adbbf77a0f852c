#include "WavePlayTime.h"

#include <algorithm>
#include <cstdint>

#include "base/RegularFile.h"

namespace ControllerDaemon {

namespace {

// Every chunk a player needs before the samples sits in the file's first bytes.
constexpr size_t kHeaderBytes = 4096;

uint32_t Little32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

}  // namespace

std::optional<std::chrono::milliseconds> WavePlayTime(const std::string& header, uint64_t fileSize) {
    if (header.size() < 12 || header.compare(0, 4, "RIFF") != 0 || header.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    uint32_t byteRate = 0;
    // Chunk lengths are untrusted: the walk stops at the first one that runs past the bytes given.
    for (size_t at = 12; at + 8 <= header.size();) {
        const uint32_t length = Little32(header, at + 4);
        const size_t body = at + 8;
        if (header.compare(at, 4, "fmt ") == 0 && length >= 12 && body + 12 <= header.size()) {
            byteRate = Little32(header, body + 8);
        } else if (header.compare(at, 4, "data") == 0) {
            if (byteRate == 0) return std::nullopt;
            // A header written while streaming claims more than there is.
            const uint64_t held = fileSize > body ? fileSize - body : 0;
            const uint64_t bytes = std::min<uint64_t>(length, held);
            return std::chrono::milliseconds(bytes * 1000 / byteRate);
        }
        if (length > header.size() - body) return std::nullopt;
        at = body + length + (length & 1);  // chunks are padded to an even length
    }
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> WaveFilePlayTime(const std::string& path) {
    const base::FileText file = base::ReadRegularFile(path, kHeaderBytes);
    if (file.status != base::FileStatus::Read && file.status != base::FileStatus::TooLarge)
        return std::nullopt;
    return WavePlayTime(file.text, static_cast<uint64_t>(file.info.st_size));
}

}  // namespace ControllerDaemon
