#pragma once

#include <memory>

#include "Task.h"

// Reads the single-dash long options and returns the one task of this run, opening the progress
// file when one is named. Every command-line error prints the usage (or its own line) and ends
// the process with status -1, so no task ever starts on a bad command line.
std::unique_ptr<Task> parseCommandLine(int argc, char* argv[]);
