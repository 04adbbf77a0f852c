#include "ServiceKeyMonitor.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>

#include "SerialNumber.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "base/RegularFile.h"
#include "base/SystemPaths.h"
#include "merrow/Merrow.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kUnitKeyLength = 64;
constexpr size_t kMasterKeyLength = 32;
constexpr const char* kKeyFile = "key.txt";
constexpr const char* kMasterKeyFile = "master_key.txt";

}  // namespace

ssize_t ServiceKeyMonitor::ReadStart(const std::string& path, char* buffer, size_t size) {
    const base::FileText file = base::ReadRegularFile(path, size);
    if (file.status != base::FileStatus::Read && file.status != base::FileStatus::TooLarge) return -1;
    memcpy(buffer, file.text.data(), file.text.size());
    return static_cast<ssize_t>(file.text.size());
}

namespace {

// Calls `visit` with the path of `wanted` in every drive folder of the mount root where it is a
// regular file, in the root's directory order, until it returns true. Only the root is listed:
// the name is looked up in each drive directly, so a drive full of files costs no more than an
// empty one. Errors are logged with the operation's name; one listing the root ends the walk.
void WalkDrives(const char* operation, const char* wanted,
                const std::function<bool(const std::string&)>& visit) {
    const std::string root = base::SystemPath(ServiceKeyMonitor::kMountRoot);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;  // no drive mounted is no error
    std::string statusError;
    std::string drive;
    const fs::directory_iterator end;
    fs::directory_iterator drives(root, ec);
    bool stop = false;
    while (!ec && !stop && drives != end) {
        drive = drives->path().string();
        std::error_code statusEc;
        if (drives->is_directory(statusEc)) {
            const std::string path = drive + "/" + wanted;
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0) {
                if (S_ISREG(st.st_mode) && visit(path)) stop = true;
            } else if (errno != ENOENT) {
                statusError = strerror(errno);
            }
        } else if (statusEc) {
            statusError = statusEc.message();
        }
        if (!stop) drives.increment(ec);
    }
    if (ec) {
        Log(LOG_ERR, "%s: fs::directory_iterator(mount_root) threw exception - %s", operation,
            ec.message().c_str());
        Log(LOG_DEBUG, "%s: Directory mount_root: %s", operation, root.c_str());
        Log(LOG_DEBUG, "%s: Directory loop entry drive: %s", operation, base::Clipped(drive).c_str());
    }
    if (!statusError.empty())
        Log(LOG_ERR, "%s: Filesystem error:%s", operation, base::Clipped(statusError).c_str());
}

}  // namespace

ServiceKeyMonitor::ServiceKeyMonitor(sd_event* loop, ServiceKeyConfig config) : config_(std::move(config)) {
    if (loop) {
        uint64_t now = 0;
        int r = sd_event_now(loop, CLOCK_MONOTONIC, &now);
        if (r >= 0)
            r = sd_event_add_time(loop, timer_.out(), CLOCK_MONOTONIC, now, kPeriodUsec, OnTimer, this);
        if (r >= 0) r = sd_event_source_set_enabled(timer_.get(), SD_EVENT_ON);
        if (r < 0) Log(LOG_ERR, "ServiceKeyMonitor: cannot arm the key timer: %s", strerror(-r));
    }
    Recompute();
}

ServiceKeyMonitor::~ServiceKeyMonitor() = default;

void ServiceKeyMonitor::SetState(bool state) {
    if (state == state_) return;
    state_ = state;
    changed.emit(state_);
}

void ServiceKeyMonitor::Recompute() {
    expected_.clear();
    const Merrow::IdentityFile identity = Merrow::ReadIdentityFile();
    identityUnreadable_ = identity.Unreadable();
    if (identityUnreadable_) {
        // The serial is unknown, not missing: a unit whose identity file went bad is not opened
        // to every caller. Only the master key still counts; the file is looked at again each
        // second, and the state follows it once it can be read.
        watching_ = false;
        SetState(HasValidMasterKey());
        return;
    }
    const auto found = identity.keys.find("serial_number");
    const std::string serial = found == identity.keys.end() ? std::string() : found->second;
    if (!IsValidSerial(serial)) {
        // A unit without a serial number must be able to get its first one.
        watching_ = false;
        SetState(true);
        return;
    }
    watching_ = true;
    if (config_.UnitKeysOn()) expected_ = UnitKey(config_, Merrow::ThisModel::DisplayName(), serial);
    SetState(KeyPresent());
}

void ServiceKeyMonitor::Check() {
    if (identityUnreadable_)
        Recompute();
    else if (watching_)
        SetState(KeyPresent());
}

bool ServiceKeyMonitor::KeyPresent() const {
    return (config_.UnitKeysOn() && HasValidKeyFile(expected_)) || HasValidMasterKey();
}

std::string ServiceKeyMonitor::UnitKey(const ServiceKeyConfig& config, const std::string& model,
                                       const std::string& serial) {
    const std::string text = config.unitLabel + model + config.unitSeparator + serial;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        Log(LOG_ERR, "ServiceKeyMonitor: SHA-256 failed");
        return "";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

std::vector<std::string> ServiceKeyMonitor::GetKeyFiles() const {
    std::vector<std::string> paths;
    WalkDrives("GetKeyFiles", kKeyFile, [&](const std::string& path) {
        paths.push_back(path);
        return false;
    });
    return paths;
}

bool ServiceKeyMonitor::HasValidKeyFile(const std::string& expected) const {
    if (expected.empty()) {
        Log(LOG_WARNING, "%s:Hash is empty", "HasValidKeyFile");
        return false;
    }
    if (expected.size() != kUnitKeyLength) return false;
    for (const std::string& path : GetKeyFiles()) {
        char key[kUnitKeyLength];
        if (ServiceKeyMonitor::ReadStart(path, key, sizeof key) != static_cast<ssize_t>(sizeof key)) continue;
        if (CRYPTO_memcmp(key, expected.data(), sizeof key) == 0) return true;
    }
    return false;
}

bool ServiceKeyMonitor::HasValidMasterKey() const {
    if (!config_.MasterKeysOn()) return false;
    bool found = false;
    bool matches = false;
    WalkDrives("HasValidMasterKey", kMasterKeyFile, [&](const std::string& path) {
        found = true;
        char key[kMasterKeyLength];
        const ssize_t n = ServiceKeyMonitor::ReadStart(path, key, sizeof key);
        if (n < 0) return true;
        if (n != static_cast<ssize_t>(sizeof key)) {
            Log(LOG_INFO, "Error reading master key file");
            return true;
        }
        matches = CRYPTO_memcmp(key, config_.masterKey.data(), sizeof key) == 0;
        return true;
    });
    return found && matches;
}

int ServiceKeyMonitor::OnTimer(sd_event_source* source, uint64_t usec, void* userdata) {
    auto* self = static_cast<ServiceKeyMonitor*>(userdata);
    try {
        self->Check();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "ServiceKeyMonitor: the key check threw: %s", base::Clipped(e.what()).c_str());
    } catch (...) {
        Log(LOG_ERR, "ServiceKeyMonitor: the key check threw");
    }
    // After a stall the next run is a period from now, not a burst of runs catching up.
    uint64_t next = usec + kPeriodUsec;
    uint64_t now = 0;
    if (sd_event_now(sd_event_source_get_event(source), CLOCK_MONOTONIC, &now) >= 0 && next < now)
        next = now + kPeriodUsec;
    sd_event_source_set_time(source, next);
    return 0;
}
