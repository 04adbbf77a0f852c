#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

// A file that takes its target's name only once it is whole and on the disk. It is written under a
// fresh name beside the target (the same folder, so the rename never crosses file systems), synced,
// renamed over the target, and the rename is synced with the folder: a reader of the target sees
// the earlier file or the whole new one, never a part, and whatever stands at the target's name, a
// link included, is replaced and never written through. A staged file that was not committed is
// removed with the object.
namespace base {

// Where a staged file stopped.
enum class StagedStep {
    Done,     // nothing failed (after Commit: the file is in place and on the disk)
    Create,   // no staged file could be made beside the target
    Prepare,  // the staged file's mode or owner could not be set
    Write,    // what was written could not be written or synced
    Rename,   // the staged file could not take the target's name
};

struct FileOwner {
    uid_t uid;
    gid_t gid;
};

struct StagedOptions {
    // Given to the file as it stands; none: what the umask allows of 0666, as fopen creates a file.
    std::optional<mode_t> mode = 0644;
    // Given to the file. Not being allowed to is no failure when the owner asked for is the process
    // itself, which already owns the file.
    std::optional<FileOwner> owner;
    // The staged file's name in the target's folder is the prefix, random characters and the
    // suffix. No prefix: the target's own name and a dot.
    std::string prefix;
    std::string suffix;
};

class StagedFile {
public:
    // Draws the random part of the staged name; a test draws names it has taken.
    using NameDraw = std::function<std::string()>;

    // Creates the staged file, exclusively and without following a link at its name; Good() tells
    // whether that worked.
    explicit StagedFile(std::string target, StagedOptions options = {});
    StagedFile(std::string target, StagedOptions options, const NameDraw& draw);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Nothing has failed so far.
    bool Good() const { return step_ == StagedStep::Done; }
    StagedStep Step() const { return step_; }
    // The errno of the failed step.
    int Error() const { return error_; }
    const std::string& Target() const { return target_; }
    // The staged file's name; after a failed creation, the last name tried.
    const std::string& StagedName() const { return staged_; }

    // The file as a stdio stream, for a writer that wants one (made once and owned here); null when
    // the file is closed or the stream cannot be made. Its failures show at Sync.
    FILE* Stream();
    // Writes all of it (through the stream once there is one); false, at the Write step, when it
    // cannot.
    bool Write(const void* data, size_t size);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Puts what was written on the disk and closes the file; false, at the Write step, when any of
    // it failed. Commit does it when it was not done.
    bool Sync();
    // Gives the synced file the target's name and syncs the folder; false at the first step that
    // failed (Step, Error), and the staged file is then removed with the object.
    bool Commit();

private:
    bool Fail(StagedStep step);
    bool Create(const StagedOptions& options, const NameDraw& draw);
    void Close();

    std::string target_;
    std::string staged_;
    int fd_ = -1;
    FILE* stream_ = nullptr;
    bool created_ = false;
    bool synced_ = false;
    bool committed_ = false;
    StagedStep step_ = StagedStep::Done;
    int error_ = 0;
};

}  // namespace base
