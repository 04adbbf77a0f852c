#pragma once

#include <string>

// Where a new capture goes: the jobs daemon names the folder and the file-name stem of a new media
// item in the current job, the controller makes sure the folder exists and adds the suffix of the
// capture's kind. Every result is 0 or a Korrin::CaptureErrorCode, so a capture can answer it as
// its own.
//
// The folder and the stem come from another process and become paths hestor creates, truncates
// and removes: a stem that is not a plain file name, and a folder that is not absolute or climbs
// with "..", are refused like any other unusable answer (-4).
class StorageManager {
public:
    // The folder and the stem of a new media item, the folder created when missing: 0, -4 or -7
    // (no current job).
    static int GetFilepathComponents(std::string& folder, std::string& fileNameStem);

    // The path of the next capture of each kind: GetFilepathComponents' result; `path` is set on
    // 0 and left as it was otherwise.
    static int GetNextSnapshotPath(std::string& path);
    static int GetNextVideoRecordingPath(std::string& path);
    static int GetNextDruvetPath(std::string& path);
    static int GetNextAutoLogPath(std::string& path);

    // A file name of its own: not empty, not "." or "..", no "/" and no NUL.
    static bool IsPlainFileName(const std::string& stem);
    // An absolute path without a ".." component.
    static bool IsAbsoluteWithoutParent(const std::string& path);
};
