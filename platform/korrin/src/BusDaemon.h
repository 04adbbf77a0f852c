#pragma once

#include <string>

// The bus daemon as korrin's pieces address it.
namespace korrin_detail {

inline constexpr const char* kBusDaemon = "org.freedesktop.DBus";
inline constexpr const char* kBusPath = "/org/freedesktop/DBus";

// The match of the bus daemon's own NameOwnerChanged for `name`: only the daemon's count.
inline std::string NameOwnerChangedRule(const std::string& name) {
    return std::string("type='signal',sender='") + kBusDaemon + "',path='" + kBusPath + "',interface='" +
           kBusDaemon + "',member='NameOwnerChanged',arg0='" + name + "'";
}

}  // namespace korrin_detail
