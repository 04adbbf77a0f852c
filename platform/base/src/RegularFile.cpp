/*
 * Reads a whole file into memory only when the name itself is a regular file, up to a byte bound,
 * and otherwise says why it was refused. Both entry points open without following a link at the
 * last name and without blocking, then hand the descriptor to ReadOpened, which checks the type
 * with fstat and reads. ReadRegularFileBeneath walks the folders of a relative path one name at a
 * time from a given folder, never following a link along the way. A failed open is sorted by
 * OpenFailure, which looks at the name itself again.
 */
#include "base/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace base {
namespace {

// Owns one descriptor and closes it when destroyed or reset; copying is deleted so no descriptor
// is closed twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

// O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer, so fstat can
// then refuse it.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

FileText Refused(FileStatus status, int error = 0) {
    FileText file;
    file.status = status;
    file.error = error;
    return file;
}

// What a failed open at `name` in `folder` met: a link (O_NOFOLLOW gives ELOOP, or ENOTDIR for a
// link where a folder was wanted), nothing, or another failure.
FileText OpenFailure(int folder, const char* name, int error) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW looks at the name itself, so a link is reported as Link, and any other
    // non-folder met where a folder was wanted is reported as NotRegular.
    if ((error == ELOOP || error == ENOTDIR) && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return Refused(FileStatus::Link, error);
        if (!S_ISDIR(st.st_mode)) return Refused(FileStatus::NotRegular, error);
    }
    // An ENOTDIR not sorted above counts as a missing file.
    if (error == ENOENT || error == ENOTDIR) return Refused(FileStatus::Missing, error);
    return Refused(FileStatus::Failed, error);
}

FileText ReadOpened(int fd, size_t bound) {
    FileText file;
    if (fstat(fd, &file.info) < 0) return Refused(FileStatus::Failed, errno);
    if (!S_ISREG(file.info.st_mode)) {
        file.status = FileStatus::NotRegular;
        return file;
    }
    // The size fstat gives is not trusted (files of /proc say 0, a file may grow): one byte past
    // the bound tells a file that is too long.
    std::vector<char> buffer(bound + 1);
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        // An interrupted read is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file.status = FileStatus::Failed;
            file.error = errno;
            return file;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    // With bound 4 and a 21-byte file, the buffer holds 5 bytes and done reaches 5, so the result
    // is TooLarge with the first 4 bytes kept.
    file.status = done > bound ? FileStatus::TooLarge : FileStatus::Read;
    file.text.assign(buffer.data(), done > bound ? bound : done);
    return file;
}

}  // namespace

std::string FileText::Refusal(size_t bound) const {
    switch (status) {
        case FileStatus::Read:
            return "read";
        case FileStatus::TooLarge:
            return "larger than " + std::to_string(bound) + " bytes";
        case FileStatus::Missing:
            return "no such file";
        case FileStatus::Link:
            return "a symbolic link";
        case FileStatus::NotRegular:
            return "not a regular file";
        // Failed falls through to the text of the saved errno.
        case FileStatus::Failed:
            break;
    }
    return std::strerror(error);
}

FileText ReadRegularFile(const std::string& path, size_t bound) {
    Descriptor fd(::open(path.c_str(), kOpenFlags));
    if (fd.Get() < 0) return OpenFailure(AT_FDCWD, path.c_str(), errno);
    return ReadOpened(fd.Get(), bound);
}

FileText ReadRegularFileBeneath(int folder, const std::string& relative, size_t bound) {
    std::vector<std::string> names;
    size_t at = 0;
    // The `<=` yields one more, empty name after a trailing slash or for an empty path, so "a/",
    // "a//b" and "" are all refused below with EINVAL.
    while (at <= relative.size()) {
        size_t slash = relative.find('/', at);
        if (slash == std::string::npos) slash = relative.size();
        names.push_back(relative.substr(at, slash - at));
        at = slash + 1;
    }
    for (const std::string& name : names) {
        if (name.empty() || name == "." || name == "..") return Refused(FileStatus::Failed, EINVAL);
    }
    // A duplicate, so replacing `current` while walking never closes the caller's folder.
    Descriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (current.Get() < 0) return Refused(FileStatus::Failed, errno);
    // Every name but the last must be a folder; O_PATH opens it only as a place to go on from.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const int next =
            ::openat(current.Get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            FileText failure = OpenFailure(current.Get(), names[i].c_str(), errno);
            return failure;
        }
        current.Reset(next);
    }
    Descriptor fd(::openat(current.Get(), names.back().c_str(), kOpenFlags));
    if (fd.Get() < 0) return OpenFailure(current.Get(), names.back().c_str(), errno);
    return ReadOpened(fd.Get(), bound);
}

}  // namespace base
