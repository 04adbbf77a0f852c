#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

// Reading files that someone else may have put in place: the information files, a mounted
// partition's files, the identity file, key files on a drive. A FIFO there would hold the reader
// until someone writes to it, a link could name /dev/zero or any file of the running system, and a
// huge file would be read whole into memory. So the last name is never followed as a link, the open
// never waits, only a regular file is read, and at most a bound of it.
namespace base {

// Far more than any information or identity file holds.
inline constexpr size_t kFileReadBound = 64 * 1024;

enum class FileStatus {
    Read,        // the whole file is in `text`
    TooLarge,    // longer than the bound: `text` holds its first `bound` bytes
    Missing,     // no such file (or a folder on the way is missing)
    Link,        // a symbolic link stands at the name (or, beneath a folder, on the way)
    NotRegular,  // a FIFO, device, socket or folder
    Failed,      // the open or a read failed otherwise; `error` says why
};

struct FileText {
    FileStatus status = FileStatus::Failed;
    std::string text;
    int error = 0;        // the errno of a failed open or read
    struct stat info {};  // of the opened file, when it was opened

    // The whole file was read.
    bool Whole() const { return status == FileStatus::Read; }
    // For log lines: "not a regular file", "a symbolic link", "larger than 65536 bytes", ...
    std::string Refusal(size_t bound = kFileReadBound) const;
};

// The file at `path`, read when it is a regular file.
FileText ReadRegularFile(const std::string& path, size_t bound = kFileReadBound);

// The file at `relative` (no "..", no leading "/") below the open folder `folder`, where no name
// on the way may be a link either: an absolute link in a mounted partition would otherwise resolve
// in the running system.
FileText ReadRegularFileBeneath(int folder, const std::string& relative, size_t bound = kFileReadBound);

}  // namespace base
