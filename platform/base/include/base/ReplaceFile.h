#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Replacing a file that must survive a power cut (the identity file, the information files): a
// reader sees the old text or the new one, never half of one, and a failure leaves the old file
// as it was. The text goes to a temporary file beside the target, is synced, takes the target's
// name, and the rename is synced with the folder.
namespace base {

// Where a replacement stopped.
enum class ReplaceStep {
    Done,     // the new text is in place and on the disk
    Create,   // no temporary file could be made beside the target
    Prepare,  // the temporary file's mode or owner could not be set
    Write,    // the text could not be written or synced
    Rename,   // the temporary file could not take the target's name
};

struct FileOwner {
    uid_t uid;
    gid_t gid;
};

struct ReplaceOptions {
    mode_t mode = 0644;
    // Given to the new file. Not being allowed to is no failure when the owner asked for is the
    // process itself, which already owns the new file.
    std::optional<FileOwner> owner;
};

struct ReplaceResult {
    ReplaceStep step = ReplaceStep::Done;
    int error = 0;          // the errno of the failed step
    std::string temporary;  // the temporary file's name (removed again after a failure)

    bool Done() const { return step == ReplaceStep::Done; }
};

ReplaceResult ReplaceFile(const std::string& path, const std::string& text,
                          const ReplaceOptions& options = {});

}  // namespace base
