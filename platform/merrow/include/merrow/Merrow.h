#pragma once

// Our stand-in for the maker's unit-information library: who this unit is (serial number, model,
// radio, CPU, revisions) and what its model has. Everything lives in one identity file,
// <root>/etc/velmora/identity, of key=value lines; see README.md for the keys.
//
// Each call reads the file anew, since another daemon (the system daemon) writes the serial and
// model while the readers run. A missing file, key or unreadable number gives "", 0 or false.
// A file that is there but cannot be read (a link, a FIFO, too large, a read error) reads as
// empty too, but it is no empty identity: the setters refuse to write over it, and
// IdentityUnreadable tells the readers that need to know.

#include <map>
#include <string>
#include <utility>

namespace Merrow {

struct ThisCCU {
    static std::string SerialNumber();
    // Both setters store the value in the identity file, keeping its other keys, and answer true
    // once it is on disk. A value with a line break or a NUL is refused: it would forge other keys
    // of the file. So is every write while the file is there but cannot be read: a write would
    // replace the keys it holds with the one value.
    static bool SetSerialNumber(const std::string& serial);
    static bool SetModel(const std::string& model);
    static int RadioType();
    static int CpuFrequency();
    static std::string HardwareRevision();
    static std::string SOMModel();
};

struct ThisModel {
    // The model name SetModel stored (e.g. "TESK"), as it was stored.
    static std::string DisplayName();
    // (width, height) of the unit's panel.
    static std::pair<int, int> DisplayResolution();
    static bool HasCustomKeyboard();
    static bool HasGPS();
};

// The path of the identity file under the current root prefix.
std::string IdentityPath();

// Replaces the whole identity file (tests and the simulator set up a unit with it). False when a
// key or value cannot be stored (a line break, a NUL, a key with '=') or the file cannot be written.
bool WriteIdentity(const std::map<std::string, std::string>& keys);

// The identity file's keys as they stand; empty when it is missing, unreadable, not a regular file
// (a link is not followed, a FIFO not waited on) or larger than base::kFileReadBound.
std::map<std::string, std::string> ReadIdentity();

// The identity file as a read finds it.
struct IdentityFile {
    bool missing = false;  // no file: an empty identity, which the setters may write
    std::string refusal;   // why a file that is there cannot be read; "" when it was read
    std::map<std::string, std::string> keys;

    bool Unreadable() const { return !refusal.empty(); }
};

// Reads the file. Every process logs one line when the file turns unreadable (or unreadable for
// another reason) and one when it can be read again, not one per read: every property read of a
// caller reads it.
IdentityFile ReadIdentityFile();

// "" when the identity file can be read or is missing; else why it cannot ("a symbolic link",
// "not a regular file", "larger than 65536 bytes", an errno text).
std::string IdentityUnreadable();

}  // namespace Merrow
