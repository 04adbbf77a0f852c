#pragma once

// The names under which murrel serves the board on the user bus.
namespace Vuzazed::bus {

constexpr const char* kServiceName = "com.velmora.common.Vuzaze1";
constexpr const char* kRootPath = "/com/velmora/common/Vuzaze1";
constexpr const char* kControlInterface = "com.velmora.common.Vuzaze1.Control";

}  // namespace Vuzazed::bus
