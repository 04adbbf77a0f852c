#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testbench {

struct SpawnRequest {
    std::vector<std::string> argv;         // argv[0] without a "/" is looked up on PATH
    std::vector<std::string> environment;  // "NAME=value" entries, the child's whole environment
    std::string outputPath;                // stdout and stderr appended here; empty: inherited
    std::string errorPath;                 // stderr appended here instead; empty: with stdout
    off_t fileSizeLimit = -1;              // RLIMIT_FSIZE of the child (a longer write fails with EFBIG)
    std::vector<std::pair<int, int>> fds;  // (descriptor in the child, descriptor of ours)
};

// Starts a program of the bench: stdin from /dev/null, signals unblocked and at their defaults, in
// a process group of its own, and killed (SIGKILL) when the process that started it dies, so
// that a test that crashes leaves no bus daemon or daemon under test behind. Throws
// std::runtime_error when the program cannot be started.
pid_t Spawn(const SpawnRequest& request);

// The environment of this process as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

}  // namespace testbench
