#pragma once

#include "clients/VuzazeContract.h"

// The names under which murrel serves the board on the user bus.
namespace Vuzazed::bus {

constexpr const char* kServiceName = contract::kServiceName;
constexpr const char* kRootPath = contract::control::kPath;
constexpr const char* kControlInterface = contract::control::kInterface;

}  // namespace Vuzazed::bus
