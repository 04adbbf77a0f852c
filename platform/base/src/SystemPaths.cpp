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

}  // namespace base
