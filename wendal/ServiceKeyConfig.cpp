/*
 * Loads the service-key secrets from one file and checks them. Load reads the file with a size cap
 * and refuses it unless it is a regular file of this user with no group or other permissions. Any
 * refusal or open failure gives an empty config, so both key kinds are off. Parse splits key=value
 * lines and validates the master key and the unit label pair independently. So one bad entry turns
 * off only its own kind of key.
 */
#include "ServiceKeyConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/Log.h"
#include "base/RegularFile.h"
#include "base/SystemPaths.h"

namespace {

constexpr size_t kMasterKeyLength = 32;
constexpr size_t kLabelLength = 6;
constexpr size_t kSeparatorLength = 8;
// Far more than the three lines take; a bigger file is not ours.
constexpr size_t kMaxFileSize = 4096;

// An empty text passes here; the length check before it keeps that from mattering.
bool IsLowerHex(const std::string& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The first occurrence of each key; comment lines (#) and lines without '=' are skipped.
std::map<std::string, std::string> Entries(const std::string& text) {
    std::map<std::string, std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // A trailing "\r" or spaces stay in the line, so "master_key = ..." yields the key
        // "master_key " and no match.
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find('=');
        // The '=' test comes first, so an empty line never reaches line[0].
        if (eq == std::string::npos || line[0] == '#') continue;
        entries.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return entries;
}

}  // namespace

ServiceKeyConfig ServiceKeyConfig::Parse(const std::string& text) {
    const auto entries = Entries(text);
    ServiceKeyConfig config;
    auto master = entries.find("master_key");
    // Exactly 32 characters of 0-9 or a-f; any upper-case letter rejects the key.
    if (master != entries.end() && master->second.size() == kMasterKeyLength && IsLowerHex(master->second)) {
        config.masterKey = master->second;
    } else {
        Log(LOG_ERR, "%s: no valid master_key (32 lower-case hexadecimal characters): master keys are off",
            kPath);
    }
    auto label = entries.find("unit_key_label");
    auto separator = entries.find("unit_key_separator");
    // Only the lengths are checked: any characters are accepted, and both must be valid or neither
    // is used.
    if (label != entries.end() && separator != entries.end() && label->second.size() == kLabelLength &&
        separator->second.size() == kSeparatorLength) {
        config.unitLabel = label->second;
        config.unitSeparator = separator->second;
    } else {
        Log(LOG_ERR,
            "%s: no valid unit_key_label (6 characters) and unit_key_separator (8 characters): unit keys are "
            "off",
            kPath);
    }
    return config;
}

ServiceKeyConfig ServiceKeyConfig::Load() {
    const base::FileText file = base::ReadRegularFile(base::SystemPath(kPath), kMaxFileSize);
    std::string refusal;
    switch (file.status) {
        case base::FileStatus::Read:
            // The owner must be the effective user, and every group and other permission bit must
            // be clear: mode 0600 passes, 0640 is refused.
            if (file.info.st_uid != geteuid())
                refusal = "not owned by this user";
            else if ((file.info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
                refusal = "open to group or others";
            break;
        case base::FileStatus::NotRegular:
            refusal = "not a regular file";
            break;
        case base::FileStatus::TooLarge:
            refusal = "too large";
            break;
        default:
            // Every other status is taken as a failure to open, reported with its errno text.
            Log(LOG_ERR, "%s: cannot be opened (%s): service keys are off", kPath, strerror(file.error));
            return {};
    }
    if (!refusal.empty()) {
        Log(LOG_ERR, "%s: %s: service keys are off", kPath, refusal.c_str());
        return {};
    }
    return Parse(file.text);
}
