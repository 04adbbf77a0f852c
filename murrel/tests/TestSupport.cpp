#include "TestSupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace murreltest {

BoardTree::BoardTree() : root_("velmora-murrel") {
    testbench::MakeDirs(root_ / "sys/arm0");
    testbench::MakeDirs(root_ / "dev");
    setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
}

BoardTree::~BoardTree() {
    unsetenv("VELMORA_ROOT");
}

void BoardTree::Set(const std::string& name, const std::string& text) {
    testbench::WriteFile(root_ / ("sys/arm0/" + name), text);
}

std::string BoardTree::Get(const std::string& name) const {
    return testbench::ReadFile(root_ / ("sys/arm0/" + name));
}

bool BoardTree::Has(const std::string& name) const {
    struct stat st {};
    return stat((root_ / ("sys/arm0/" + name)).c_str(), &st) == 0;
}

}  // namespace murreltest
