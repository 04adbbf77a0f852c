#pragma once

#include <string>

namespace testbench {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "velmora");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Small file helpers for fixtures.
void WriteFile(const std::string& path, const std::string& content);  // creates parent folders
std::string ReadFile(const std::string& path);                        // "" when missing
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);

}  // namespace testbench
