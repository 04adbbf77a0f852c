#pragma once

// The information files of the two systems on the unit (the running one's /etc/system_version, a
// fallback's system_version or its legacy ccu.conf) and what is read around them: the running
// partition from the kernel command line, the fallback partition through a mount, and the keypad
// board's version from its tool.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/CommandRunner.h"
#include "base/RegularFile.h"

// key -> value, in byte order of the keys, as the file is written back.
using SoftwareEntries = std::map<std::string, std::string>;

namespace software_keys {
constexpr const char* kRequestsThisSession = "requests_this_session";
constexpr const char* kUserSessionCount = "user_session_count";
constexpr const char* kSoftwareVersion = "software_version";
constexpr const char* kBuildTag = "build_tag";
constexpr const char* kLegacyVersion = "firmware-ver";
}  // namespace software_keys

// One line of an information file: an entry only when it has no white space at all and some
// text on each side of its first "=". The value may hold further "=".
bool ParseSoftwareLine(const std::string& line, std::string& key, std::string& value);

// Adds the entries of an information file that was read (`path` names it in log lines); false,
// logged, when it was not read whole. Keys already in `entries`, and later lines of a key, are left
// as they are.
bool AddSoftwareInfo(const base::FileText& file, const std::string& path, SoftwareEntries& entries);
// The same for the file at `path`, read only when it is a regular file of at most
// base::kFileReadBound bytes (a unit path is the caller's business: this opens what it is given).
bool ReadSoftwareInfo(const std::string& path, SoftwareEntries& entries);

// Replaces the file at `path`, which must exist, with one key=value line per entry. The text
// goes to a temporary file beside it, which is synced and renamed over it with the old file's
// mode and owner, so a power cut leaves the old text or the new one, never an empty file.
bool WriteSoftwareInfo(const std::string& path, const SoftwareEntries& entries);

// The value of `key`, "" when missing.
std::string SoftwareEntry(const SoftwareEntries& entries, const std::string& key);

// A number as the files hold it: base 10, leading blanks and trailing text allowed; empty when
// there is no number or it does not fit an int.
std::optional<int> ParseSoftwareNumber(const std::string& text);

// Start-up bookkeeping of the running system: when requests_this_session is above 0, counts one
// more user session and sets requests_this_session to 0, writing `path` after each. The entries
// follow what was stored.
void CountUserSession(const std::string& path, SoftwareEntries& entries);
int IncrementSessionCount(const std::string& path, SoftwareEntries& entries);
int SetRequestsThisSession(const std::string& path, SoftwareEntries& entries, int requests);

// The running root partition's digit, from the first line of the kernel command line at
// `cmdlinePath`. A root over NFS counts as partition 1.
std::optional<std::string> RunningPartitionId(const std::string& cmdlinePath);

// A legacy ccu.conf: its firmware-ver becomes software_version and build_tag (entries already
// there win).
bool GetLegacyInfo(const base::FileText& file, const std::string& path, SoftwareEntries& entries);

// The two calls the fallback read makes on the kernel; a stand-in in tests.
class Mounter {
public:
    virtual ~Mounter() = default;
    // 0 or a negative errno.
    virtual int Mount(const std::string& device, const std::string& target, const std::string& type,
                      unsigned long flags) = 0;
    virtual int Detach(const std::string& target) = 0;
};

// mount(2) with no data; umount2(2) with MNT_DETACH, not following a link at the target.
class SystemMounter : public Mounter {
public:
    int Mount(const std::string& device, const std::string& target, const std::string& type,
              unsigned long flags) override;
    int Detach(const std::string& target) override;
};

// The fallback system's entries: the partition that is not running (/dev/mmcblk1p1 or p2 under
// the root prefix) mounted read-only at "fallback" in `runtimeDirectory`, read (no link in it
// followed, only regular files of at most base::kFileReadBound bytes) and detached on every path.
// Empty (and logged) when any step fails.
SoftwareEntries ReadFallbackInfo(Mounter& mounter, const std::string& runtimeDirectory);

// The keypad board's tool: "kpd-query -version", asked up to kUibAttempts times, each attempt
// killed after kUibAttemptBound.
constexpr int kUibAttempts = 5;
constexpr std::chrono::milliseconds kUibAttemptBound{2000};
const std::vector<std::string>& UibToolArgv();
base::RunOptions UibToolOptions();
// The first line an attempt printed, line end kept, when it printed one and exited 0.
std::optional<std::string> UibVersionOf(const base::CommandResult& attempt);

// The first line of "kpd-query -version", line end kept, from the first of five attempts that
// prints one and exits 0; each attempt is killed after two seconds. Empty when all failed.
std::optional<std::string> ReadUibVersion();
