#include "base/ReplaceFile.h"

namespace base {

// Stages text beside path and commits it over path only if creating and writing succeeded,
// returning step, error and staged name.
ReplaceResult ReplaceFile(const std::string& path, const std::string& text, const ReplaceOptions& options) {
    StagedFile staged(path, {options.mode, options.owner, "", ""});
    if (staged.Good() && staged.Write(text)) staged.Commit();
    return {staged.Step(), staged.Error(), staged.StagedName()};
}

}  // namespace base
