#pragma once

#include <string>
#include <vector>

namespace jaspettest {

struct ProgramResult {
    int status = -1;  // the exit status as the shell sees it, -1 when the program did not exit
    std::string out;
    std::string err;
};

// Runs `argv[0]` (a path, or a name found on PATH) with the arguments, no shell, and collects
// what it prints.
ProgramResult runProgram(const std::vector<std::string>& argv);

std::string jaspetPath();
ProgramResult runJaspet(const std::vector<std::string>& arguments);

}  // namespace jaspettest
