/*
 * Reads and writes one unit's identity file of key=value lines, rereading it on every property
 * lookup. Getters go through Value, Number or Flag, which parse a fresh ReadIdentityFile. Setters
 * go through Store, which rereads the file, merges one key and rewrites the whole map with
 * WriteIdentity. NoteState keeps one process-wide record of the last read's refusal so that
 * logging happens only on a change.
 */
#include "merrow/Merrow.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "base/Log.h"
#include "base/RegularFile.h"
#include "base/ReplaceFile.h"
#include "base/SystemPaths.h"

namespace Merrow {
namespace {

constexpr const char* kSerialNumber = "serial_number";
constexpr const char* kModel = "model";

// An absent key, a missing file and an unreadable file all give "", so they cannot be told apart
// from a key stored with an empty value.
std::string Value(const std::string& key) {
    const auto keys = ReadIdentity();
    const auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
}

// Parses base 10 and answers 0 on any doubt: "12abc" stops early so end is not at the NUL, and
// "3000000000" passes strtoll but exceeds INT32_MAX.
int Number(const std::string& key) {
    const std::string text = Value(key);
    if (text.empty()) return 0;
    // strtoll only sets errno on failure, so it must be cleared first or an earlier error would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int>(value);
}

// Any nonzero integer is true; text such as "yes" parses to 0 and reads as false.
bool Flag(const std::string& key) {
    return Number(key) != 0;
}

bool Storable(const std::string& text) {
    // The explicit length 3 puts the NUL into the set; a plain literal would end before it. '\r'
    // is refused too because the reader strips a trailing one.
    return text.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

bool Store(const std::string& key, const std::string& value) {
    if (!Storable(value)) {
        Log(LOG_ERR, "Merrow: refusing to store %s: the value holds a line break or NUL", key.c_str());
        return false;
    }
    // Reread just before writing so that keys another process stored meanwhile are carried into
    // the rewrite.
    IdentityFile file = ReadIdentityFile();
    if (file.Unreadable()) {
        Log(LOG_ERR, "Merrow: refusing to store %s: %s cannot be read (%s)", key.c_str(),
            IdentityPath().c_str(), file.refusal.c_str());
        return false;
    }
    file.keys[key] = value;
    return WriteIdentity(file.keys);
}

// Logs the read's outcome when it differs from the last read's, in this process.
void NoteState(const std::string& refusal) {
    // The statics are shared by all threads and start as "", so a first read that succeeds logs
    // nothing.
    static std::mutex mutex;
    static std::string last;
    std::lock_guard<std::mutex> lock(mutex);
    // The refusal text is compared, so a change from one reason to another also logs.
    if (refusal == last) return;
    if (refusal.empty())
        Log(LOG_INFO, "Merrow: %s is read again", IdentityPath().c_str());
    else
        Log(LOG_ERR, "Merrow: %s is not read: %s", IdentityPath().c_str(), refusal.c_str());
    last = refusal;
}

}  // namespace

std::string IdentityPath() {
    return base::SystemPath("/etc/velmora/identity");
}

std::map<std::string, std::string> ReadIdentity() {
    return ReadIdentityFile().keys;
}

std::string IdentityUnreadable() {
    return ReadIdentityFile().refusal;
}

IdentityFile ReadIdentityFile() {
    IdentityFile identity;
    // Every daemon reads this file on its loop: a FIFO or a link to a device there must not hold
    // it, nor a huge file fill its memory.
    const base::FileText file = base::ReadRegularFile(IdentityPath());
    identity.missing = file.status == base::FileStatus::Missing;
    // A missing file leaves refusal "", so Store treats it as empty and may create it.
    if (!file.Whole() && !identity.missing) identity.refusal = file.Refusal();
    NoteState(identity.refusal);
    if (!file.Whole()) return identity;
    auto& keys = identity.keys;
    std::istringstream in(file.text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        // Text after the first '=' is kept whole, so "a=b=c" stores "b=c" under "a"; for a
        // repeated key the later line wins.
        keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return identity;
}

bool WriteIdentity(const std::map<std::string, std::string>& keys) {
    std::ostringstream text;
    for (const auto& [key, value] : keys) {
        // Every entry is checked before any write happens; an empty map passes and writes an empty
        // file.
        if (key.empty() || key.find('=') != std::string::npos || !Storable(key) || !Storable(value)) {
            Log(LOG_ERR, "Merrow: refusing to store the key %s", key.c_str());
            return false;
        }
        text << key << '=' << value << '\n';
    }

    // A reader must see the old file or the new one, never half of one.
    const std::string path = IdentityPath();
    const base::ReplaceResult replaced = base::ReplaceFile(path, text.str());
    // A failure at the Create step is reported with the temporary file's path rather than the
    // target's.
    if (replaced.step == base::ReplaceStep::Create) {
        Log(LOG_ERR, "Merrow: cannot create %s: %s", replaced.temporary.c_str(),
            std::strerror(replaced.error));
        return false;
    }
    if (!replaced.Done()) {
        Log(LOG_ERR, "Merrow: cannot write %s: %s", path.c_str(), std::strerror(replaced.error));
        return false;
    }
    return true;
}

std::string ThisCCU::SerialNumber() {
    return Value(kSerialNumber);
}
bool ThisCCU::SetSerialNumber(const std::string& serial) {
    return Store(kSerialNumber, serial);
}
bool ThisCCU::SetModel(const std::string& model) {
    return Store(kModel, model);
}
int ThisCCU::RadioType() {
    return Number("radio_type");
}
int ThisCCU::CpuFrequency() {
    return Number("cpu_frequency");
}
std::string ThisCCU::HardwareRevision() {
    return Value("hardware_revision");
}
std::string ThisCCU::SOMModel() {
    return Value("som_model");
}

std::string ThisModel::DisplayName() {
    return Value(kModel);
}
std::pair<int, int> ThisModel::DisplayResolution() {
    return {Number("display_width"), Number("display_height")};
}
bool ThisModel::HasCustomKeyboard() {
    return Flag("custom_keyboard");
}
bool ThisModel::HasGPS() {
    return Flag("gps");
}

}  // namespace Merrow
