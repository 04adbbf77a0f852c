#include "ServiceKeyMonitor.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>

#include "SerialNumber.h"
#include "base/Log.h"
#include "base/SystemPaths.h"
#include "merrow/Merrow.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kUnitKeyLength = 64;
constexpr size_t kMasterKeyLength = 32;
constexpr const char* kKeyFile = "key.txt";
constexpr const char* kMasterKeyFile = "master_key.txt";

// Up to `size` bytes from the start of a regular file; -1 when it cannot be opened or is anything
// else. The open does not wait: a FIFO put in the place of a key file would hold the loop.
ssize_t ReadStart(const std::string& path, char* buffer, size_t size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<ssize_t>(done);
}

// Calls `visit` with every regular file named `wanted` directly inside a drive folder of the mount
// root, in directory order, until it returns true. Errors end the walk and are logged with the
// operation's name.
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
            std::error_code driveEc;
            std::string entry;
            fs::directory_iterator files(drives->path(), driveEc);
            while (!driveEc && files != end) {
                entry = files->path().string();
                std::error_code fileEc;
                const fs::file_status st = files->symlink_status(fileEc);
                if (fileEc) {
                    statusError = fileEc.message();
                } else if (fs::is_regular_file(st) && files->path().filename() == wanted && visit(entry)) {
                    stop = true;
                    break;
                }
                files.increment(driveEc);
            }
            if (driveEc) {
                Log(LOG_ERR, "%s: fs::directory_iterator(drive.path()) threw exception - %s", operation,
                    driveEc.message().c_str());
                Log(LOG_DEBUG, "%s: Loop within %s : entry %s", operation, drive.c_str(), entry.c_str());
                stop = true;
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
        Log(LOG_DEBUG, "%s: Directory loop entry drive: %s", operation, drive.c_str());
    }
    if (!statusError.empty()) Log(LOG_ERR, "%s: Filesystem error:%s", operation, statusError.c_str());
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
    const std::string serial = Merrow::ThisCCU::SerialNumber();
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
    if (watching_) SetState(KeyPresent());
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
        if (ReadStart(path, key, sizeof key) != static_cast<ssize_t>(sizeof key)) continue;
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
        const ssize_t n = ReadStart(path, key, sizeof key);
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
        Log(LOG_ERR, "ServiceKeyMonitor: the key check threw: %s", e.what());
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
