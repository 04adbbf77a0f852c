#pragma once

#include <string>

// The names of the files that accompany a recording or a snapshot, all formed from the media
// file's full path. An empty path gives an empty name.
//
// The thumbnail and XML names cut at the last "." of the whole path, so a file name without an
// extension under a folder with a "." is cut inside the folder (/a.b/clip gives /a-thumb.jpeg);
// the recorders only pass paths ending in .mp4 or .jpeg. The hidden names put "/." between the
// folder and the file name, so a bare file name gives "/.clip.mp4-recovery".
namespace Controllerd {

// The path before its last "." (all of it without one), then "-video-thumb.jpeg" for a video's
// thumbnail or "-thumb.jpeg".
std::string GetThumbnailFilename(const std::string& path, bool video);
// The marker that exists while a recording runs: folder, "/.", file name, "-recActive".
std::string GetRecActiveFilename(const std::string& path);
// The file whose path the video daemon gets to recover a recording: folder, "/.", file name,
// "-recovery".
std::string GetRecoveryFilename(const std::string& path);
// The path before its last "." (all of it without one), then ".xml".
std::string GetXmlFilename(const std::string& path);

}  // namespace Controllerd
