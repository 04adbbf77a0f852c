/*
 * Reads, parses and rewrites the key=value information files of the unit's two systems, and
 * gathers the data read around them. AddSoftwareInfo splits read text into lines, passes each
 * through ParseSoftwareLine and adds it to a SoftwareEntries map; WriteSoftwareInfo writes the
 * whole map back. The session bookkeeping edits that map and rewrites the file through it.
 * ReadFallbackInfo finds the running partition with RunningPartitionId, mounts the other one
 * through a Mounter, reads its system_version or else its legacy ccu.conf, and detaches it through
 * MountedPartition. ReadUibVersion runs the keypad tool through base::RunCommand and keeps the
 * first usable answer.
 */
#include "SoftwareInfo.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/CommandRunner.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "base/RegularFile.h"
#include "base/ReplaceFile.h"
#include "base/SystemPaths.h"

namespace {

// Prefix of the fallback read's log lines; the two paths below are relative to the mounted
// partition's root, with no leading slash, so they can be opened beneath its descriptor.
constexpr const char* kFallbackPrefix = "FallbackSoftwareInterface";
constexpr const char* kFallbackInfo = "etc/system_version";
constexpr const char* kFallbackLegacy = "etc/ccu.conf";

// The six characters that isspace accepts in the C locale, checked directly so the result does not
// depend on the current locale.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A directory of ours at `path`, made 0700 when missing; anything else there (a link, a file,
// another user's directory) is refused.
bool OwnDirectory(const std::string& path) {
    // EEXIST is not a failure here, because lstat below then decides whether the existing entry is
    // acceptable; lstat is used so that a symlink to a directory is refused rather than followed.
    if (mkdir(path.c_str(), 0700) < 0 && errno != EEXIST) return false;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Detaches a mounted partition on every way out of the read, an exception's too.
class MountedPartition {
public:
    MountedPartition(Mounter& mounter, std::string mountPoint)
        : mounter_(mounter), mountPoint_(std::move(mountPoint)) {}
    // Runs on every return after the mount and during stack unwinding. A failed detach is only
    // logged, since a destructor has no way to report it.
    ~MountedPartition() {
        Log(LOG_INFO, "%s:Trying to unmount %s", kFallbackPrefix, mountPoint_.c_str());
        if (mounter_.Detach(mountPoint_) < 0)
            Log(LOG_ERR, "%s:Failed to un-mount fallback partition", kFallbackPrefix);
        else
            Log(LOG_INFO, "%s:Fallback mountpoint %s unmounted", kFallbackPrefix, mountPoint_.c_str());
    }
    // Copying is disabled because each copy would detach the same mount point again when it is
    // destroyed.
    MountedPartition(const MountedPartition&) = delete;
    MountedPartition& operator=(const MountedPartition&) = delete;

private:
    Mounter& mounter_;
    std::string mountPoint_;
};

}  // namespace

// Any blank anywhere rejects the line, so a CRLF line such as "a=1\r" is no entry. For "a=b=c",
// key is "a" and value is "b=c"; "=x" and "x=" are rejected. key and value are written only on
// success.
bool ParseSoftwareLine(const std::string& line, std::string& key, std::string& value) {
    for (char c : line) {
        if (IsBlank(c)) return false;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == line.size()) return false;
    key = line.substr(0, equals);
    value = line.substr(equals + 1);
    return true;
}

bool AddSoftwareInfo(const base::FileText& file, const std::string& path, SoftwareEntries& entries) {
    if (file.status == base::FileStatus::Missing) {
        Log(LOG_ERR, "File %s does not exist", path.c_str());
        return false;
    }
    if (!file.Whole()) {
        Log(LOG_ERR, "%s is not read: %s", path.c_str(), file.Refusal().c_str());
        Log(LOG_ERR, "Failed to open %s", path.c_str());
        return false;
    }
    std::string key, value;
    size_t at = 0;
    // Walks line by line without copying the text up front. For "a=1\nb=2", it takes "a=1" (end 3)
    // and then "b=2" (end npos, taken as 7), and stops at 8. A trailing newline leaves at equal to
    // size, so no empty last line is parsed.
    while (at < file.text.size()) {
        size_t end = file.text.find('\n', at);
        if (end == std::string::npos) end = file.text.size();
        // emplace never overwrites, so the first line of a key wins and entries already present
        // stay.
        if (ParseSoftwareLine(file.text.substr(at, end - at), key, value)) entries.emplace(key, value);
        at = end + 1;
    }
    return true;
}

bool ReadSoftwareInfo(const std::string& path, SoftwareEntries& entries) {
    return AddSoftwareInfo(base::ReadRegularFile(path), path, entries);
}

bool WriteSoftwareInfo(const std::string& path, const SoftwareEntries& entries) {
    static const char* const kPrefix = "write";
    struct stat st {};
    // stat follows a symlink, so the mode and owner copied below are those of the file it names.
    if (stat(path.c_str(), &st) < 0) {
        Log(LOG_ERR, "%s: File %s does not exist", kPrefix, path.c_str());
        return false;
    }
    std::string text;
    for (const auto& [key, value] : entries) text += key + "=" + value + "\n";

    // The new file keeps the old one's mode and owner.
    const base::ReplaceResult replaced =
        base::ReplaceFile(path, text, {st.st_mode & 07777, base::FileOwner{st.st_uid, st.st_gid}});
    // A failure at the Create step is reported as an open failure; any other unfinished step is
    // reported with the errno the replace recorded.
    if (replaced.step == base::ReplaceStep::Create) {
        Log(LOG_ERR, "%s: Failed to open %s", kPrefix, path.c_str());
        return false;
    }
    if (!replaced.Done()) {
        Log(LOG_ERR, "%s: Failed to write %s: %s", kPrefix, path.c_str(), strerror(replaced.error));
        return false;
    }
    return true;
}

std::string SoftwareEntry(const SoftwareEntries& entries, const std::string& key) {
    const auto found = entries.find(key);
    return found == entries.end() ? std::string() : found->second;
}

// Trailing text is allowed, so "42abc" gives 42, while "abc" gives nothing because end stays at
// begin. errno is cleared first because strtol only sets it on overflow. The INT range check
// matters where long is wider than int: "3000000000" fits a 64-bit long but is refused.
std::optional<int> ParseSoftwareNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

int IncrementSessionCount(const std::string& path, SoftwareEntries& entries) {
    static const char* const kPrefix = "increment_session_count_file";
    const auto found = entries.find(software_keys::kUserSessionCount);
    // A missing key and an empty value are treated alike, since neither holds a number to
    // increment.
    if (found == entries.end() || found->second.empty()) {
        Log(LOG_ERR, "%s:Failed, user session count is empty string", kPrefix);
        return -1;
    }
    const auto count = ParseSoftwareNumber(found->second);
    if (!count) {
        Log(LOG_ERR, "%s: Failed to parse running user session count", kPrefix);
        return -1;
    }
    // A unit that has counted to the top stays there.
    found->second = std::to_string(*count == INT_MAX ? INT_MAX : *count + 1);
    // The whole map is written, so every other entry in it is stored again as well. On failure,
    // the map keeps the incremented value.
    if (!WriteSoftwareInfo(path, entries)) {
        Log(LOG_ERR, "Failed to write runing software info to the file");
        return -1;
    }
    return 0;
}

int SetRequestsThisSession(const std::string& path, SoftwareEntries& entries, int requests) {
    static const char* const kPrefix = "set_requests_this_session_to_file";
    const auto found = entries.find(software_keys::kRequestsThisSession);
    // Only an existing key is reset; it is never added to the map.
    if (found == entries.end()) {
        Log(LOG_ERR, "%s: Failed to set local requests_this_session", kPrefix);
        return -1;
    }
    found->second = std::to_string(requests);
    if (!WriteSoftwareInfo(path, entries)) {
        Log(LOG_ERR, "Failed to write runing software info to the file");
        return -1;
    }
    return 0;
}

void CountUserSession(const std::string& path, SoftwareEntries& entries) {
    static const char* const kPrefix = "RunningSoftwareInterface";
    const std::string requests = SoftwareEntry(entries, software_keys::kRequestsThisSession);
    if (requests.empty()) return;
    const auto count = ParseSoftwareNumber(requests);
    if (!count) {
        Log(LOG_ERR, "Failed to parse running requests this session");
        return;
    }
    // Zero or a negative count means no requests were made this session, so the file is left
    // untouched.
    if (*count <= 0) return;
    // The reset runs even when the increment failed, and each of the two steps writes the file on
    // its own.
    if (IncrementSessionCount(path, entries) < 0)
        Log(LOG_ERR, "%s:Failed to increment user_session_count", kPrefix);
    if (SetRequestsThisSession(path, entries, 0) < 0) Log(LOG_ERR, "Failed to reset requests_this_session");
}

std::optional<std::string> RunningPartitionId(const std::string& cmdlinePath) {
    const base::FileText file = base::ReadRegularFile(cmdlinePath);
    if (!file.Whole()) {
        Log(LOG_ERR, "Failed to open %s", cmdlinePath.c_str());
        return std::nullopt;
    }
    // If there is no newline, find returns npos and substr keeps the whole text.
    const std::string line = file.text.substr(0, file.text.find('\n'));
    // NFS is checked first and wins over any root= word on the same line.
    if (line.find("nfsroot=") != std::string::npos) {
        Log(LOG_INFO, "Mounted over NFS, defaulting to backup block 1, partition 2");
        return std::string("1");
    }
    static const std::string kRoot = "root=/dev/mmcblk";
    size_t start = 0;
    // The loop uses <= so that the last word, which has no space after it, is still examined; once
    // start passes the end, the loop exits. A word such as "root=/dev/mmcblk0p3" has 16 + 3 = 19
    // characters and yields "3". "root=/dev/mmcblk0p12" has 20 and is skipped.
    while (start <= line.size()) {
        size_t space = line.find(' ', start);
        if (space == std::string::npos) space = line.size();
        const std::string word = line.substr(start, space - start);
        // root=/dev/mmcblk<digit>p<digit>, the whole word.
        if (word.size() == kRoot.size() + 3 && word.compare(0, kRoot.size(), kRoot) == 0 &&
            isdigit(static_cast<unsigned char>(word[kRoot.size()])) && word[kRoot.size() + 1] == 'p' &&
            isdigit(static_cast<unsigned char>(word[kRoot.size() + 2])))
            return word.substr(word.size() - 1);
        start = space + 1;
    }
    return std::nullopt;
}

bool GetLegacyInfo(const base::FileText& file, const std::string& path, SoftwareEntries& entries) {
    static const char* const kPrefix = "GetLegacyInfo";
    if (!AddSoftwareInfo(file, path, entries)) {
        Log(LOG_ERR, "%s: Failed to read software info:%s", kPrefix, path.c_str());
        return false;
    }
    const auto found = entries.find(software_keys::kLegacyVersion);
    if (found == entries.end()) {
        Log(LOG_ERR, "%s: Could not find 'firmware-ver' key", kPrefix);
        return false;
    }
    // The value is copied before erase, because erase invalidates found. Both emplace calls leave
    // any software_version or build_tag that is already present.
    const std::string version = found->second;
    entries.erase(found);
    entries.emplace(software_keys::kSoftwareVersion, version);
    entries.emplace(software_keys::kBuildTag, version);
    return true;
}

int SystemMounter::Mount(const std::string& device, const std::string& target, const std::string& type,
                         unsigned long flags) {
    // Returns the negated errno so that callers can treat the result like other negative error
    // codes.
    return mount(device.c_str(), target.c_str(), type.c_str(), flags, nullptr) < 0 ? -errno : 0;
}

int SystemMounter::Detach(const std::string& target) {
    // MNT_DETACH removes the mount from the tree at once, even if files on it are still open.
    return umount2(target.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) < 0 ? -errno : 0;
}

SoftwareEntries ReadFallbackInfo(Mounter& mounter, const std::string& runtimeDirectory) {
    SoftwareEntries entries;
    const auto running = RunningPartitionId(base::SystemPath("/proc/cmdline"));
    if (!running) {
        Log(LOG_ERR, "Failed to read fallback partition id");
        return entries;
    }
    Log(LOG_INFO, "%s: Got running partition ID:%s", kFallbackPrefix, base::Clipped(*running).c_str());
    // Any id other than "1" selects p1. For example, running "2" gives /dev/mmcblk1p1, while
    // running "1", or an NFS root, gives /dev/mmcblk1p2.
    const std::string device = base::SystemPath(std::string("/dev/mmcblk1p") + (*running == "1" ? "2" : "1"));
    Log(LOG_INFO, "%s: Fallback device is:%s", kFallbackPrefix, device.c_str());

    // A place nobody else can reach: in a shared folder a planted link would have the
    // partition mounted over whatever it names.
    const std::string mountPoint = runtimeDirectory + "/fallback";
    std::error_code made;
    // The error is ignored on purpose, since OwnDirectory then checks both directories itself and
    // refuses anything it does not own.
    std::filesystem::create_directories(runtimeDirectory, made);
    if (!OwnDirectory(runtimeDirectory) || !OwnDirectory(mountPoint)) {
        Log(LOG_ERR, "Failed to create fallback mountpoint");
        return entries;
    }
    // The directory is opened without following a link and then checked by descriptor. Mounting on
    // /proc/self/fd/N then targets exactly the directory that was checked, even if the name is
    // swapped afterwards.
    const int dir = open(mountPoint.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || fstat(dir, &st) < 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        if (dir >= 0) close(dir);
        Log(LOG_ERR, "Failed to create fallback mountpoint, error");
        return entries;
    }
    const std::string target = "/proc/self/fd/" + std::to_string(dir);
    Log(LOG_INFO, "%s:Trying to mount fallback partition %s on %s", kFallbackPrefix, device.c_str(),
        mountPoint.c_str());
    // Read-only, with no set-id, no device nodes and no execution, so nothing on the other
    // system's partition can take effect through the mount.
    const int r = mounter.Mount(device, target, "ext4", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
    // The mount stays attached to the directory itself, so the descriptor is no longer needed once
    // mount has returned.
    close(dir);
    if (r < 0) {
        Log(LOG_ERR, "%s:Failed to mount fallback partition", kFallbackPrefix);
        return entries;
    }
    MountedPartition mounted(mounter, mountPoint);
    Log(LOG_INFO, "%s:Fallback partition %s mounted on %s", kFallbackPrefix, device.c_str(),
        mountPoint.c_str());

    // The partition's own tree: no name in it is followed as a link, since an absolute one would
    // resolve in the running system.
    const int root = open(mountPoint.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved at once, because any later call could overwrite it before the lambda reports
    // the failure.
    const int rootError = errno;
    const auto read = [root, rootError](const char* relative) {
        return root < 0 ? base::FileText{base::FileStatus::Failed, {}, rootError, {}}
                        : base::ReadRegularFileBeneath(root, relative);
    };
    const std::string infoPath = mountPoint + "/" + kFallbackInfo;
    const std::string legacyPath = mountPoint + "/" + kFallbackLegacy;
    const base::FileText info = read(kFallbackInfo);
    // The legacy file is read only when system_version is missing; otherwise the default FileText
    // is never consulted.
    const base::FileText legacy =
        info.status == base::FileStatus::Missing ? read(kFallbackLegacy) : base::FileText{};
    if (root >= 0) close(root);
    // system_version is used whenever it exists, and also when both files are missing, so that the
    // missing-file error is logged for it. Only a missing system_version with a present ccu.conf
    // takes the legacy path.
    if (info.status != base::FileStatus::Missing || legacy.status == base::FileStatus::Missing) {
        if (!AddSoftwareInfo(info, infoPath, entries))
            Log(LOG_ERR, "%s: Failed to read software info:%s", kFallbackPrefix, infoPath.c_str());
    } else if (!GetLegacyInfo(legacy, legacyPath, entries)) {
        Log(LOG_ERR, "%s: Failed to read (legacy) software info:%s", kFallbackPrefix, legacyPath.c_str());
    }
    return entries;
}

const std::vector<std::string>& UibToolArgv() {
    // Built once, so the returned reference stays valid for every attempt.
    static const std::vector<std::string> argv = {"kpd-query", "-version"};
    return argv;
}

base::RunOptions UibToolOptions() {
    base::RunOptions options;
    options.out = base::Output::Capture;
    options.err = base::Output::Discard;
    options.timeout = kUibAttemptBound;
    return options;
}

std::optional<std::string> UibVersionOf(const base::CommandResult& attempt) {
    const auto end = attempt.out.find('\n');
    // The newline is kept: the output "v1.2\nextra" gives "v1.2\n", and output without a newline
    // is taken whole.
    const std::string line = end == std::string::npos ? attempt.out : attempt.out.substr(0, end + 1);
    if (line.empty() || !attempt.status.Succeeded()) return std::nullopt;
    return line;
}

std::optional<std::string> ReadUibVersion() {
    // Fresh options are built for each attempt, and the loop returns at the first attempt that
    // prints a line and exits 0.
    for (int attempt = 0; attempt < kUibAttempts; ++attempt) {
        if (auto version = UibVersionOf(base::RunCommand(UibToolArgv(), UibToolOptions()))) return version;
    }
    return std::nullopt;
}
