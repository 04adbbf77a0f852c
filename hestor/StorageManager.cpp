/*
 * Forms the paths of new capture files. GetFilepathComponents asks the jobs daemon over D-Bus for
 * a folder and a file-name stem, refuses unusable answers, and creates the folder when it is
 * missing. NextPath adds the separator and a kind's suffix, and the four GetNext* functions differ
 * only in the PathKind they pass. Every failure ends as a Korrin capture code that callers return
 * unchanged.
 */
#include "StorageManager.h"

#include <filesystem>
#include <system_error>

#include "ErrorCodes.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "clients/JobsManagerDaemonDbusHandler.h"

namespace {

// The jobs daemon's own answer code for "no current job", the only one mapped to
// CAPTURE_NO_CURRENT_JOB.
constexpr int32_t kNoCurrentJob = 7;

// One kind of capture: the suffix after the stem, the name its success line starts with and its
// failure line.
struct PathKind {
    const char* suffix;
    const char* name;
    const char* failed;
};

// Example: folder "/data/job1" and stem "m001" with the snapshot kind give "/data/job1/m001.jpeg".
// On failure `path` is not touched and the code is passed on unchanged.
int NextPath(const PathKind& kind, std::string& path) {
    std::string folder, stem;
    const int r = StorageManager::GetFilepathComponents(folder, stem);
    if (r != 0) {
        Log(LOG_ERR, "%s", kind.failed);
        return r;
    }
    path = folder + "/" + stem + kind.suffix;
    Log(LOG_INFO, "%s file %s ok", kind.name, base::Clipped(path).c_str());
    return 0;
}

}  // namespace

// Examples: "a/b" and ".." are refused, while "..x" and "m 1" are accepted.
bool StorageManager::IsPlainFileName(const std::string& stem) {
    return !stem.empty() && stem != "." && stem != ".." && stem.find('/') == std::string::npos &&
           stem.find('\0') == std::string::npos;
}

// The check works on path components: "/a/../b" and "/a/b/.." are refused, while "/a/./b" and "a
// relative "a/b" differ, the first accepted, the second refused for lacking the leading "/".
bool StorageManager::IsAbsoluteWithoutParent(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    for (const std::filesystem::path& part : std::filesystem::path(path))
        if (part == "..") return false;
    return true;
}

int StorageManager::GetFilepathComponents(std::string& folder, std::string& fileNameStem) {
    Log(LOG_INFO, "Controller - StorageManager::GetFilepathComponents");
    int32_t code = 0;
    const int r =
        JobsManagerD::JobsManagerDaemonDbusHandler::GetNewMediaPathComponents(code, folder, fileNameStem);
    // A negative r is a failed D-Bus exchange; `code` is only meaningful once the call itself went
    // through.
    if (r < 0) {
        Log(LOG_ERR, "JobsManager.GetNewMediaPathComponents() failed %d", r);
        return Korrin::CAPTURE_PATH_FAILED;
    }
    if (code == kNoCurrentJob) {
        Log(LOG_ERR,
            "ControllerDaemon - StorageManager::GetFilename : JobsManager::GetNewMediaPathComponents - No "
            "current "
            "job.");
        return Korrin::CAPTURE_NO_CURRENT_JOB;
    }
    if (code != 0) {
        Log(LOG_ERR,
            "ControllerDaemon - StorageManager::GetFilename : JobsManager::GetNewMediaPathComponents error: "
            "%s",
            JobsManagerD::JobsManagerDaemonDbusHandler::ReturnCodeToString(code).c_str());
        return Korrin::CAPTURE_PATH_FAILED;
    }
    // Checked before IsPlainFileName, which would also refuse it, so an empty stem gets its own
    // log line.
    if (fileNameStem.empty()) {
        Log(LOG_ERR,
            "ControllerDaemon - StorageManager::GetFilename : JobsManager::GetNewMediaPathComponents "
            "returned empty "
            "filenameStem");
        return Korrin::CAPTURE_PATH_FAILED;
    }
    if (!IsPlainFileName(fileNameStem)) {
        Log(LOG_ERR,
            "ControllerDaemon - StorageManager::GetFilename : JobsManager::GetNewMediaPathComponents "
            "returned "
            "filenameStem that is no file name: %s",
            base::Clipped(fileNameStem).c_str());
        return Korrin::CAPTURE_PATH_FAILED;
    }
    if (!IsAbsoluteWithoutParent(folder)) {
        Log(LOG_ERR, "Path beneath media item is not an absolute folder: %s", base::Clipped(folder).c_str());
        return Korrin::CAPTURE_PATH_FAILED;
    }

    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(folder, ec);
    // A status error, such as a missing folder, falls through to creation instead of failing here.
    if (!ec && std::filesystem::exists(status)) {
        if (!std::filesystem::is_directory(status)) {
            Log(LOG_ERR, "Path beneath media item exists, but is not a folder: %s",
                base::Clipped(folder).c_str());
            return Korrin::CAPTURE_PATH_FAILED;
        }
        return 0;
    }
    // The creation error is ignored on purpose: the is_directory check that follows decides. That
    // way a folder another process created in the meantime still counts as success.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        Log(LOG_ERR, "Path beneath media item could not be created: %s", base::Clipped(folder).c_str());
        return Korrin::CAPTURE_PATH_FAILED;
    }
    return 0;
}

int StorageManager::GetNextSnapshotPath(std::string& path) {
    static constexpr PathKind kSnapshot{".jpeg", "Snapshot",
                                        "GetNextSnapshotPath: Failed to get new snapshot file path"};
    return NextPath(kSnapshot, path);
}

int StorageManager::GetNextVideoRecordingPath(std::string& path) {
    static constexpr PathKind kVideo{".mp4", "Video",
                                     "GetNextVideoRecordingPath: Failed to get new video file path"};
    return NextPath(kVideo, path);
}

int StorageManager::GetNextDruvetPath(std::string& path) {
    static constexpr PathKind kDruvet{"-druvet.mp4", "Druvet",
                                      "GetNextDruvetPath: Failed to get new druvet file path"};
    return NextPath(kDruvet, path);
}

int StorageManager::GetNextAutoLogPath(std::string& path) {
    static constexpr PathKind kAutoLog{"-autolog.mp4", "Autolog",
                                       "GetNextAutoLogPath: Failed to get new autolog file path"};
    return NextPath(kAutoLog, path);
}
