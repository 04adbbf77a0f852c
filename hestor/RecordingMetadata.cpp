/*
 * Reads what a media item records of the moment of capture and manages the hidden files beside a
 * recording. The camera angles come from the video daemon's client and the reel distances from the
 * Vuzaze client, with each reading logged under the function's signature. Marker files are created
 * and hidden through a FatAttributeAccess, which defaults to the vfat ioctls and can be replaced,
 * for example in tests, by any pair of functions keeping the same 0-or-negative-errno contract.
 * The remaining helpers remove the recActive marker, test for FAT, and tell a missing path from
 * one that could not be checked.
 */
#include "RecordingMetadata.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "StorageManager.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/MediaFileNames.h"
#include "clients/VideoDaemonDbusHandler.h"
#include "clients/VuzazeDaemonDbusHandler.h"

namespace ControllerDaemon {

namespace {

// The log lines start with these signature strings, so they read as the functions' own names.
constexpr const char* kCameraAngles = "void ControllerDaemon::GetCameraAngles(JobsManagerD::cameraAngles_t&)";
constexpr const char* kReelDistances =
    "void ControllerDaemon::GetReelDistances(JobsManagerD::reelDistance_t&)";
constexpr const char* kRemoveRecActive = "int ControllerDaemon::RemoveRecActiveFile(std::string&)";

// What the board daemon reports as the absolute distance when it has no reel.
constexpr int32_t kNoReelDistance = 2147483647;

const char* TrueFalse(bool value) {
    return value ? "True" : "False";
}

// Returns 0 or a negative errno, the contract FatAttributeAccess states for both members.
int IoctlGet(int fd, uint32_t& attributes) {
    return ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) < 0 ? -errno : 0;
}

int IoctlSet(int fd, uint32_t attributes) {
    return ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes) < 0 ? -errno : 0;
}

}  // namespace

const FatAttributeAccess& FatIoctls() {
    static const FatAttributeAccess access{IoctlGet, IoctlSet};
    return access;
}

void GetCameraAngles(JobsManagerD::cameraAngles_t& angles) {
    using Video = Videod::VideoDaemonDbusHandler;
    // The record is reset first so every field that is not read keeps its default; for example,
    // rollAngle stays at its default when no auto-rotate camera is connected.
    angles = JobsManagerD::cameraAngles_t{};
    Video::GetAutoRotateCameraConnected(angles.autoRotateConnected);
    Log(LOG_INFO, "%s GetAutoRotateCameraConnected: %s", kCameraAngles,
        TrueFalse(angles.autoRotateConnected));
    if (angles.autoRotateConnected) {
        Video::GetCameraRollAngle(angles.rollAngle);
        Log(LOG_INFO, "%s GetCameraRollAngle: %i", kCameraAngles, angles.rollAngle);
    }
    Video::GetOrsikCameraConnected(angles.orsikConnected);
    Log(LOG_INFO, "%s GetOrsikCameraConnected: %s", kCameraAngles, TrueFalse(angles.orsikConnected));
    if (angles.orsikConnected) {
        Video::GetCameraPitchAngle(angles.pitchAngle);
        Log(LOG_INFO, "%s GetCameraPitchAngle: %i", kCameraAngles, angles.pitchAngle);
    }
}

void GetReelDistances(JobsManagerD::reelDistance_t& distance) {
    using Vuzaze = Vuzazed::VuzazeDaemonDbusHandler;
    // The record is reset first; with no reel, the function returns at the next check before the
    // summary line is logged.
    distance = JobsManagerD::reelDistance_t{};
    Vuzaze::GetReelConnected(distance.valid);
    Log(LOG_INFO, "%s GetReelConnected reported %s", kReelDistances, TrueFalse(distance.valid));
    if (!distance.valid) return;

    Vuzaze::GetReelDistanceAbsolute(distance.absCentimetres);
    // The no-reel value of the absolute distance resets the whole record, including valid, as if
    // GetReelConnected had said false.
    if (distance.absCentimetres == kNoReelDistance) {
        Log(LOG_INFO, "%s GetReelDistanceAbsolute reported %i.  Assume no reel connected.", kReelDistances,
            distance.absCentimetres);
        distance = JobsManagerD::reelDistance_t{};
    } else {
        std::string mode;
        Vuzaze::GetReelDistanceSoftwareMode(mode);
        // In "absolute" mode only absCentimetres is kept; "relative" adds relCentimetres, and any
        // other mode string resets the record.
        if (mode == "relative") {
            Vuzaze::GetReelDistanceRelative(distance.relCentimetres);
            Log(LOG_INFO, "%s Reel in relative mode. GetReelDistanceRelative: %i", kReelDistances,
                distance.relCentimetres);
        } else if (mode != "absolute") {
            Log(LOG_INFO, "%s GetReelDistanceSoftwareMode reported %s.  Assume no reel connected.",
                kReelDistances, base::Clipped(mode).c_str());
            distance = JobsManagerD::reelDistance_t{};
        }
    }
    Log(LOG_INFO, "%s reelDist: [valid, absCentimetres, relCentimetres] = [%s, %i, %i]", kReelDistances,
        TrueFalse(distance.valid), distance.absCentimetres, distance.relCentimetres);
}

bool CreateHiddenFile(const std::string& path, bool flag, const FatAttributeAccess& fat) {
    // Emptied only once it is known to be a marker of its own: a hard link planted at the name
    // would otherwise truncate the file it shares, and a FIFO would hold the loop at the open.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, flag ? 0300 : 0200);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ftruncate(fd, 0) != 0) {
        close(fd);
        return false;
    }
    // If the attribute read fails, hidden stays false, so on a file system without FAT attributes
    // the file exists and is emptied but the call reports false.
    uint32_t attributes = 0;
    bool hidden = false;
    if (fat.get(fd, attributes) == 0) hidden = fat.set(fd, attributes | ATTR_HIDDEN) == 0;
    // A failed close turns an otherwise successful hide into false.
    if (close(fd) != 0) return false;
    return hidden;
}

int RemoveRecActiveFile(const std::string& mediaPath) {
    // An empty path means there is no recording, so there is nothing to remove and the call
    // succeeds.
    if (mediaPath.empty()) return 0;
    if (!StorageManager::IsAbsoluteWithoutParent(mediaPath)) {
        FLOOD_LOG_OF(kRemoveRecActive, LOG_WARNING,
                     "%s Refusing to remove the recActive file of %s: not an absolute media path",
                     base::Clipped(mediaPath).c_str());
        return EINVAL;
    }
    const std::string marker = Controllerd::GetRecActiveFilename(mediaPath);
    std::error_code ec;
    // A missing marker is not an error here: remove reports it by its return value, not through
    // ec, so the result is still 0.
    std::filesystem::remove(marker, ec);
    if (ec) {
        FLOOD_LOG_OF(kRemoveRecActive, LOG_ERR, "%s Filesystem error attempting to remove recActive file %s",
                     base::Clipped(marker).c_str());
        // This is a positive error value, unlike the negative errno of the FAT accessors.
        return ec.value();
    }
    return 0;
}

bool IsFatFilesystem(const std::string& path) {
    struct statfs info {};
    // A statfs failure is reported the same way as a non-FAT file system.
    if (statfs(path.c_str(), &info) != 0) return false;
    return info.f_type == MSDOS_SUPER_MAGIC;
}

bool MakeHidden(const std::string& path, const FatAttributeAccess& fat) {
    const int fd = open(path.c_str(), O_RDONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        Log(LOG_ERR, "MakeHidden: Failed to open file - %s", strerror(errno));
        return false;
    }
    uint32_t attributes = 0;
    int r = fat.get(fd, attributes);
    if (r < 0) {
        Log(LOG_ERR, "MakeHidden: Failed to read FAT attributes - %s", strerror(-r));
        close(fd);
        return false;
    }
    // A failed set is remembered but the descriptor is still closed before returning false.
    bool ok = true;
    r = fat.set(fd, attributes | ATTR_HIDDEN);
    if (r < 0) {
        Log(LOG_INFO, "CheckHidden: Failed to write FAT attributes - %s", strerror(-r));
        ok = false;
    }
    if (close(fd) != 0) {
        Log(LOG_ERR, "CheckHidden: Failed to close file - %s", strerror(errno));
        return false;
    }
    return ok;
}

bool TryFsExists(const std::string& path, bool& error) {
    error = false;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A missing path yields file_type::not_found rather than none, so it counts as absent without
    // an error; only failures such as a denied lookup set error.
    if (status.type() == std::filesystem::file_type::none) {
        Log(LOG_ERR, "TryFsExists - Filesystem error checking for existence of %s: %s.\n",
            base::Clipped(path).c_str(), ec.message().c_str());
        error = true;
        return false;
    }
    return std::filesystem::exists(status);
}

}  // namespace ControllerDaemon
