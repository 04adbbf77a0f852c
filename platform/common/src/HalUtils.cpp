/*
 * Reads and writes the driver's text attributes through base's bounded node calls and pulls
 * "key:value" entries out of their text. FindValue finds where a value starts; ParseLong and
 * ParseLineText turn it into a number or a line of text. The GetValue overloads add a log line
 * through LogFailedLookup, and the uint32 and bool forms build on the int32 one. LookupNumber and
 * LookupText are the same lookups without logging.
 */
#include "common/HalUtils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "base/BoundedFile.h"
#include "base/Log.h"
#include "base/SystemPaths.h"

namespace HAL {

namespace {

// Logs according to the kind of failure and returns true only for Found, so callers can use it
// directly as their guard.
bool LogFailedLookup(Utils::Lookup result, const std::string& key) {
    if (result == Utils::Lookup::NotFound) {
        Log(LOG_ERR, "[HAL_UTILS]:%s", ("Cannot find " + key).c_str());
    } else if (result == Utils::Lookup::NoValue) {
        Log(LOG_ERR, "[HAL_UTILS]:%s", ("Cannot get value for " + key).c_str());
    }
    return result == Utils::Lookup::Found;
}

}  // namespace

int Utils::ReadFile(const std::string& unitPath, char* buffer, size_t size) {
    if (unitPath.empty() || buffer == nullptr || size == 0) return 0;
    std::memset(buffer, 0, size);
    // The limit of size - 1 keeps the terminator written at buffer[text.size()] inside the buffer:
    // a 1024-byte buffer takes at most 1023 bytes. Because the buffer is zeroed first, a failed
    // read leaves an empty string in it.
    const base::NodeResult read = base::ReadNode(base::SystemPath(unitPath), size - 1);
    // A node that did not answer returns 0, the same as an empty attribute.
    if (!read.Ran()) return 0;
    std::memcpy(buffer, read.text.data(), read.text.size());
    buffer[read.text.size()] = '\0';
    return static_cast<int>(read.text.size());
}

bool Utils::ReadText(const std::string& unitPath, size_t bufferSize, std::string& text) {
    text.clear();
    if (unitPath.empty() || bufferSize == 0) return false;
    // As ReadFile reads it, without its buffer in between.
    base::NodeResult read = base::ReadNode(base::SystemPath(unitPath), bufferSize - 1);
    if (!read.Ran()) return false;
    text = std::move(read.text);
    // An attribute that reads back empty also counts as a failure.
    return !text.empty();
}

bool Utils::EchoToFile(const std::string& fileName, const std::string& message, bool mustExist) {
    if (fileName.empty()) {
        Log(LOG_ERR, "%s: empty fileName", __PRETTY_FUNCTION__);
        return false;
    }
    if (message.empty()) {
        Log(LOG_ERR, "%s: empty message", __PRETTY_FUNCTION__);
        return false;
    }
    // Opened, checked and written off the loop, within the call bound: a driver that does not take
    // the command fails this write, and the next ones at once until it answers again.
    const base::NodeResult write = base::WriteNode(base::SystemPath(fileName), message, !mustExist);
    // A missing file gets its own message only when mustExist is set. Without it, WriteNode's
    // third argument lets base create the file.
    if (write.Ran() && !write.opened && write.error == ENOENT && mustExist) {
        Log(LOG_ERR, "%s: file %s doesn't exist", __PRETTY_FUNCTION__, fileName.c_str());
        return false;
    }
    // Any other failure to open, or a node that base refused, is reported as unopenable.
    if (write.Ran() && (!write.opened || write.refused)) {
        Log(LOG_ERR, "%s: file %s unable to open for writing", __PRETTY_FUNCTION__, fileName.c_str());
        return false;
    }
    // A call that did not run skips both checks above and is judged here only by its byte count.
    if (write.written != static_cast<ssize_t>(message.size())) {
        Log(LOG_ERR, "%s: file %s failed to write (entire) message", __PRETTY_FUNCTION__, fileName.c_str());
        return false;
    }
    return true;
}

bool Utils::WriteNode(const std::string& unitPath, const std::string& message) {
    const base::NodeResult write = base::WriteNode(base::SystemPath(unitPath), message);
    return write.Ran() && write.written == static_cast<ssize_t>(message.size());
}

Utils::Lookup Utils::FindValue(const std::string& text, const std::string& key, size_t& valueStart) {
    size_t at = text.find(key);
    if (at == std::string::npos) return Lookup::NotFound;
    // The first occurrence of the key anywhere in the text is taken. A key at the very end counts
    // as NoValue: in "rel:" the value would start at 4, the text's length. "rel:\n" is Found, and
    // its number then reads as 0.
    if (at + key.size() >= text.size()) return Lookup::NoValue;
    valueStart = at + key.size();
    return Lookup::Found;
}

int32_t Utils::ParseLong(const std::string& text, size_t pos) {
    if (pos >= text.size()) return 0;
    // strtoll reads 64 bits before clamping: "4294967295" gives INT32_MAX, and text that does not
    // start with a number gives 0.
    long long value = std::strtoll(text.c_str() + pos, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

std::string Utils::ParseLineText(const std::string& text, size_t pos) {
    if (pos >= text.size()) return {};
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // The line is cut again at its first control character, so "v1.2\r\n" gives "v1.2".
    return PrintableText(text.substr(pos, end - pos));
}

std::string Utils::PrintableText(const std::string& text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= 0x20 && text[n] <= 0x7E) ++n;
    return text.substr(0, n);
}

bool Utils::LookupNumber(const std::string& text, const std::string& key, int32_t& out) {
    size_t pos = 0;
    if (FindValue(text, key, pos) != Lookup::Found) return false;
    out = ParseLong(text, pos);
    return true;
}

bool Utils::LookupText(const std::string& text, const std::string& key, std::string& out) {
    size_t pos = 0;
    if (FindValue(text, key, pos) != Lookup::Found) return false;
    out = ParseLineText(text, pos);
    return true;
}

bool Utils::GetValue(const std::string& text, const std::string& key, int32_t& out) {
    size_t pos = 0;
    if (!LogFailedLookup(FindValue(text, key, pos), key)) return false;
    out = ParseLong(text, pos);
    return true;
}

bool Utils::GetValue(const std::string& text, const std::string& key, uint32_t& out) {
    int32_t value = 0;
    if (!GetValue(text, key, value)) return false;
    // A negative stored value wraps: -1 becomes 4294967295.
    out = static_cast<uint32_t>(value);
    return true;
}

bool Utils::GetValue(const std::string& text, const std::string& key, bool& out) {
    uint32_t value = 0;
    if (!GetValue(text, key, value)) return false;
    // Any non-zero value, negatives included, reads as true.
    out = value != 0;
    return true;
}

bool Utils::GetValue(const std::string& text, const std::string& key, std::string& out) {
    size_t pos = 0;
    if (!LogFailedLookup(FindValue(text, key, pos), key)) return false;
    out = ParseLineText(text, pos);
    return true;
}

}  // namespace HAL
