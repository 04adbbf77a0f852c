#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "clients/JobsMediaTypes.h"

// What a media item records of the moment it was captured (the camera head's angles, the reel's
// distances) and the hidden files beside a recording: the recActive marker while it runs and the
// recovery file the video daemon is given.
namespace ControllerDaemon {

// Fills the record from the video daemon: the roll angle only for a camera that can auto-rotate,
// the pitch angle only for an Orsik camera. A read that fails leaves its field as the client
// leaves it.
void GetCameraAngles(JobsManagerD::cameraAngles_t& angles);
// Fills the record from the board daemon's reel: valid only for a connected reel in "absolute"
// or "relative" mode whose absolute distance is not the no-reel value.
void GetReelDistances(JobsManagerD::reelDistance_t& distance);

// The FAT attribute word of an open file, through the vfat ioctls by default. Each returns 0 or
// a negative errno.
struct FatAttributeAccess {
    std::function<int(int fd, uint32_t& attributes)> get;
    std::function<int(int fd, uint32_t attributes)> set;
};
const FatAttributeAccess& FatIoctls();

// Creates (or empties) the file with mode 0300, or 0200 without `flag`, as creat does but without
// following a symbolic link at the name, and sets its FAT hidden attribute. True when the
// attribute was written; false when the file could not be made, on a file system without FAT
// attributes, or when it could not be closed.
bool CreateHiddenFile(const std::string& path, bool flag, const FatAttributeAccess& fat = FatIoctls());

// Removes the recActive marker of the recording at `mediaPath`: 0, also when there was none, or
// the file-system error's value. A path that is not absolute or climbs with ".." (it comes from
// the video daemon) removes nothing and gives EINVAL.
int RemoveRecActiveFile(const std::string& mediaPath);

// Whether `path` lies on a FAT file system.
bool IsFatFilesystem(const std::string& path);
// Sets the FAT hidden attribute of an existing file; true when everything worked.
bool MakeHidden(const std::string& path, const FatAttributeAccess& fat = FatIoctls());
// Whether something exists at `path`; `error` tells that it could not be found out.
bool TryFsExists(const std::string& path, bool& error);

}  // namespace ControllerDaemon
