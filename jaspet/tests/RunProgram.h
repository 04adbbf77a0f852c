#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace jaspettest {

struct ProgramResult {
    int status = -1;  // the exit status as the shell sees it, -1 when the program did not exit
    std::string out;
    std::string err;
};

// No limit on the size of the files a program writes.
constexpr off_t kNoFileSizeLimit = -1;

// Runs `argv[0]` (a path, or a name found on PATH) with the arguments, no shell, and collects
// what it prints. With a file size limit, a write past that many bytes into any file fails with
// EFBIG as it would on a full disk (the program is not stopped by SIGXFSZ).
ProgramResult runProgram(const std::vector<std::string>& argv, off_t fileSizeLimit = kNoFileSizeLimit);

std::string jaspetPath();
ProgramResult runJaspet(const std::vector<std::string>& arguments, off_t fileSizeLimit = kNoFileSizeLimit);

}  // namespace jaspettest
