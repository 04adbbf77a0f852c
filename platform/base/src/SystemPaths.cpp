/*
 * Maps absolute paths under an optional root prefix from VELMORA_ROOT, and picks the runtime
 * directory from RUNTIME_DIRECTORY or the mapped unit path.
 */
#include "base/SystemPaths.h"

#include <cstdlib>

namespace base {

std::string SystemRoot() {
    const char* root = std::getenv("VELMORA_ROOT");
    if (root == nullptr) return {};
    std::string prefix(root);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    return prefix;
}

std::string SystemPath(const std::string& absolutePath) {
    std::string prefix = SystemRoot();
    if (prefix.empty()) return absolutePath;
    if (absolutePath.empty() || absolutePath.front() != '/') return prefix + "/" + absolutePath;
    return prefix + absolutePath;
}

std::string RuntimeDirectory(const std::string& unitPath) {
    const char* given = std::getenv("RUNTIME_DIRECTORY");
    // A relative value is ignored, and the mapped unit path used instead.
    if (given != nullptr && given[0] == '/') {
        std::string first(given);
        first = first.substr(0, first.find(':'));  // several directories come colon-separated
        return first;
    }
    return SystemPath(unitPath);
}

}  // namespace base
