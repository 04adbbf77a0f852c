#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/StagedFile.h"

// Replacing a file that must survive a power cut (the identity file, the information files) with a
// text at hand: a reader sees the old text or the new one, never half of one, and a failure leaves
// the old file as it was. It is one staged file (base/StagedFile.h) written whole and committed.
namespace base {

// Where a replacement stopped.
using ReplaceStep = StagedStep;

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
