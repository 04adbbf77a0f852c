#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace HAL {

// Reading and writing the board driver's text attributes. An attribute holds entries of a key
// ending in ":" directly followed by its value; a key is looked up anywhere in the text.
class Utils {
public:
    enum class Lookup { Found, NotFound, NoValue };

    // Every read and write below goes through base's bounded nodes: opened without waiting and
    // without following a link at the name, refused unless a regular file, and done off the
    // calling thread within the call bound. An attribute that ran out the bound fails at once
    // until it answers again.
    //
    // Zeroes the buffer, reads at most size - 1 bytes of the attribute and terminates them. Returns
    // the byte count; 0 when the path, buffer or size is missing or the file cannot be opened,
    // is not a regular file or does not answer.
    static int ReadFile(const std::string& unitPath, char* buffer, size_t size);
    // The whole attribute as text, read with a buffer of `bufferSize` bytes; false when nothing
    // was read.
    static bool ReadText(const std::string& unitPath, size_t bufferSize, std::string& text);

    // One write of the whole message, then closed: what fopen "w", fwrite and fflush would send.
    // With mustExist the file must exist already (attributes are never created); without, a
    // missing file is created empty first.
    static bool EchoToFile(const std::string& fileName, const std::string& message, bool mustExist);
    // One write() of the whole message to an existing node, opened write-only and never created:
    // a missing attribute is a failure, not a new file. Silent; false when any of it failed.
    static bool WriteNode(const std::string& unitPath, const std::string& message);

    // Look `key` up in `text` and read its value; a failed lookup is logged. Numbers are read as
    // base-10 signed longs of 32 bits, as on the unit, whatever the width of long on the host:
    // values beyond that range saturate, and a negative value stored as uint32 wraps.
    static bool GetValue(const std::string& text, const std::string& key, int32_t& out);
    static bool GetValue(const std::string& text, const std::string& key, uint32_t& out);
    static bool GetValue(const std::string& text, const std::string& key, bool& out);
    static bool GetValue(const std::string& text, const std::string& key, std::string& out);
    // The same on an attribute read with a 1024-byte buffer; false when nothing was read.
    template <typename T>
    static bool GetValueFromFile(const std::string& unitPath, const std::string& key, T& out) {
        std::string text;
        return ReadText(unitPath, 1024, text) && GetValue(text, key, out);
    }

    // The silent forms, for callers that only fail.
    static Lookup FindValue(const std::string& text, const std::string& key, size_t& valueStart);
    static bool LookupNumber(const std::string& text, const std::string& key, int32_t& out);
    static bool LookupText(const std::string& text, const std::string& key, std::string& out);

    // strtol in base 10 from pos (leading blanks allowed, stops at the first character that is
    // not part of a number), limited to the unit's 32-bit long.
    static int32_t ParseLong(const std::string& text, size_t pos);
    // The text from pos to the first "\r\n", else to the first "\n", else to the end, cut at the
    // first non-printable character.
    static std::string ParseLineText(const std::string& text, size_t pos);
    // The text up to its first character outside printable ASCII. Texts from attributes travel as
    // D-Bus strings, which must be valid UTF-8: a stray byte would make the whole message fail.
    static std::string PrintableText(const std::string& text);
};

}  // namespace HAL
