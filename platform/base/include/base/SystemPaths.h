#pragma once

#include <string>

namespace base {

// The one place that turns an absolute path of the unit (/sys/arm0/..., /dev/arm-events, /etc/...)
// into the path to open. On the unit VELMORA_ROOT is unset and the path is returned as it is; tests
// and the simulator point VELMORA_ROOT at a tree of their own.
std::string SystemPath(const std::string& absolutePath);

// The runtime directory systemd made for this service (RuntimeDirectory=; for a user service it
// lies under $XDG_RUNTIME_DIR, and systemd passes it as RUNTIME_DIRECTORY). Outside systemd, the
// unit's fixed path `unitPath` (e.g. "/run/murrel") under the root prefix.
std::string RuntimeDirectory(const std::string& unitPath);

// The prefix itself ("" on the unit), for code that must show where it looks.
std::string SystemRoot();

}  // namespace base
