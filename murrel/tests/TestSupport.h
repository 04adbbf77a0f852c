#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/ArmFrames.h"
#include "testing/TempDir.h"

namespace murreltest {

using Bytes = testbench::arm::Bytes;

// A VELMORA_ROOT tree of board attributes for one test: plain files, so what a write leaves is
// what the test reads back.
class BoardTree {
public:
    BoardTree();
    ~BoardTree();
    BoardTree(const BoardTree&) = delete;
    BoardTree& operator=(const BoardTree&) = delete;

    // Sets an attribute of /sys/arm0 (name without the folder).
    void Set(const std::string& name, const std::string& text);
    std::string Get(const std::string& name) const;
    bool Has(const std::string& name) const;
    std::string Path(const std::string& unitPath) const { return root_.Path() + unitPath; }

private:
    testbench::TempDir root_;
};

}  // namespace murreltest
