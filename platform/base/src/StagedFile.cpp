#include "base/StagedFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace base {
namespace {

// A name that is taken, by a link placed there too (O_EXCL never follows one), only means another
// draw; this many draws all taken is someone filling the folder on purpose.
constexpr int kNameAttempts = 100;
constexpr size_t kRandomCharacters = 8;

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path split after its last slash: the folder part (empty for a bare name) and the name.
std::pair<std::string, std::string> SplitName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string RandomCharacters() {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static std::atomic<unsigned> draws{0};
    unsigned char bytes[kRandomCharacters] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's random bytes the name still differs per process and draw.
        const uint64_t value = (uint64_t{static_cast<uint32_t>(getpid())} << 32) | ++draws;
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    std::string text;
    for (unsigned char byte : bytes) text += kDigits[byte % (sizeof kDigits - 1)];
    return text;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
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

bool Prepare(int fd, const StagedOptions& options) {
    if (options.mode && ::fchmod(fd, *options.mode & 07777) != 0) return false;
    if (!options.owner || ::fchown(fd, options.owner->uid, options.owner->gid) == 0) return true;
    return options.owner->uid == ::geteuid() && options.owner->gid == ::getegid();
}

}  // namespace

StagedFile::StagedFile(std::string target, StagedOptions options)
    : StagedFile(std::move(target), std::move(options), RandomCharacters) {}

StagedFile::StagedFile(std::string target, StagedOptions options, const NameDraw& draw)
    : target_(std::move(target)) {
    if (!Create(options, draw)) return;
    if (!Prepare(fd_, options)) Fail(StagedStep::Prepare);
}

StagedFile::~StagedFile() {
    Close();
    if (created_ && !committed_) ::unlink(staged_.c_str());
}

bool StagedFile::Create(const StagedOptions& options, const NameDraw& draw) {
    const auto [folder, name] = SplitName(target_);
    const std::string prefix = folder + (options.prefix.empty() ? name + "." : options.prefix);
    // A mode of our own is set once the file is there; until then only we may open it.
    const mode_t mode = options.mode ? 0600 : 0666;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        staged_ = prefix + draw() + options.suffix;
        fd_ = ::open(staged_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            created_ = true;
            return true;
        }
        if (errno != EEXIST) break;
    }
    return Fail(StagedStep::Create);
}

bool StagedFile::Fail(StagedStep step) {
    if (step_ == StagedStep::Done) {
        step_ = step;
        error_ = errno;
    }
    return false;
}

FILE* StagedFile::Stream() {
    if (stream_ == nullptr && fd_ >= 0) {
        stream_ = ::fdopen(fd_, "wb");
        if (stream_ == nullptr) Fail(StagedStep::Write);
    }
    return stream_;
}

bool StagedFile::Write(const void* data, size_t size) {
    if (!Good() || synced_) return false;
    if (stream_ != nullptr) {
        errno = 0;
        if (std::fwrite(data, 1, size, stream_) == size) return true;
        if (errno == 0) errno = EIO;
        return Fail(StagedStep::Write);
    }
    return WriteAll(fd_, data, size) || Fail(StagedStep::Write);
}

bool StagedFile::Sync() {
    if (synced_) return Good();
    if (!created_) return false;
    synced_ = true;
    // Every step runs, so the file is closed whatever failed; the first failure is the one kept.
    bool written = true;
    // A stream keeps a failed write in its error flag, where a later flush does not see it.
    if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_))) {
        if (errno == 0) errno = EIO;
        written = Fail(StagedStep::Write);
    }
    written =
        (::fsync(stream_ != nullptr ? fileno(stream_) : fd_) == 0 || Fail(StagedStep::Write)) && written;
    if (stream_ != nullptr) {
        written = (std::fclose(std::exchange(stream_, nullptr)) == 0 || Fail(StagedStep::Write)) && written;
        fd_ = -1;
    } else {
        // A close may report a write that did not reach the file.
        written = (::close(std::exchange(fd_, -1)) == 0 || Fail(StagedStep::Write)) && written;
    }
    return written && Good();
}

bool StagedFile::Commit() {
    if (committed_) return true;
    if (!Sync()) return false;
    if (::rename(staged_.c_str(), target_.c_str()) != 0) return Fail(StagedStep::Rename);
    committed_ = true;
    // The rename reaches the disk with the folder. It has happened whatever this sync says.
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void StagedFile::Close() {
    if (stream_ != nullptr) {
        std::fclose(std::exchange(stream_, nullptr));
        fd_ = -1;
    }
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace base
