#include "base/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace base {
namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Prepare(int fd, const ReplaceOptions& options) {
    if (::fchmod(fd, options.mode & 07777) != 0) return false;
    if (!options.owner || ::fchown(fd, options.owner->uid, options.owner->gid) == 0) return true;
    return options.owner->uid == ::geteuid() && options.owner->gid == ::getegid();
}

// The temporary file, removed unless it took the target's name.
class Temporary {
public:
    explicit Temporary(std::string name)
        : name_(std::move(name)), fd_(::mkostemp(name_.data(), O_CLOEXEC)), created_(fd_ >= 0) {}
    ~Temporary() {
        Close();
        if (created_ && !renamed_) ::unlink(name_.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    bool Created() const { return created_; }
    int fd() const { return fd_; }
    const std::string& Name() const { return name_; }
    // False when the close reports a write that did not reach the file.
    bool Close() { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }
    bool RenameTo(const std::string& path) {
        renamed_ = ::rename(name_.c_str(), path.c_str()) == 0;
        return renamed_;
    }

private:
    std::string name_;
    int fd_;
    bool created_;
    bool renamed_ = false;
};

}  // namespace

ReplaceResult ReplaceFile(const std::string& path, const std::string& text, const ReplaceOptions& options) {
    ReplaceResult result;
    Temporary temporary(path + ".XXXXXX");
    const auto failed = [&](ReplaceStep step) {
        result.step = step;
        result.error = errno;
        result.temporary = temporary.Name();
        return result;
    };
    if (!temporary.Created()) return failed(ReplaceStep::Create);
    if (!Prepare(temporary.fd(), options)) return failed(ReplaceStep::Prepare);
    if (!WriteAll(temporary.fd(), text) || ::fsync(temporary.fd()) != 0 || !temporary.Close())
        return failed(ReplaceStep::Write);
    if (!temporary.RenameTo(path)) return failed(ReplaceStep::Rename);
    result.temporary = temporary.Name();

    // The rename reaches the disk with the folder. It has happened whatever this sync says.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return result;
}

}  // namespace base
