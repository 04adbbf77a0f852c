#include "clients/MediaFileNames.h"

#include <filesystem>

namespace Controllerd {

namespace {

std::string BeforeLastDot(const std::string& path, const char* suffix) {
    if (path.empty()) return "";
    return path.substr(0, path.rfind('.')) + suffix;
}

// The leading dot hides the file on the unit's Linux file systems; the recorders also set the
// FAT hidden attribute.
std::string Hidden(const std::string& path, const char* suffix) {
    if (path.empty()) return "";
    const std::filesystem::path p(path);
    return p.parent_path().string() + "/." + p.filename().string() + suffix;
}

}  // namespace

std::string GetThumbnailFilename(const std::string& path, bool video) {
    return BeforeLastDot(path, video ? "-video-thumb.jpeg" : "-thumb.jpeg");
}

std::string GetRecActiveFilename(const std::string& path) {
    return Hidden(path, "-recActive");
}

std::string GetRecoveryFilename(const std::string& path) {
    return Hidden(path, "-recovery");
}

std::string GetXmlFilename(const std::string& path) {
    return BeforeLastDot(path, ".xml");
}

}  // namespace Controllerd
