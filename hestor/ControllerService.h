#pragma once

// The names under which the controller serves com.velmora.common.Controller1: one object with one
// interface.
namespace ControllerDaemon {
namespace service {

inline constexpr const char* kBusName = "com.velmora.common.Controller1";
inline constexpr const char* kObjectPath = "/com/velmora/common/Controller1";
inline constexpr const char* kInterface = "com.velmora.common.Controller1.Control";

}  // namespace service
}  // namespace ControllerDaemon
