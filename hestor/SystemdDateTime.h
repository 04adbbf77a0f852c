#pragma once

#include <cstdint>
#include <string>

// The unit's clock and zone belong to systemd-timedated (org.freedesktop.timedate1 on the system
// bus). Each function opens a system-bus connection of its own, makes one call and releases the
// error record, the reply and the connection; the result is sd-bus's (a negative errno on
// failure), and an out-parameter is written only on success. Calls are never interactive.
class SystemdDateTime {
public:
    static constexpr const char* kService = "org.freedesktop.timedate1";
    static constexpr const char* kPath = "/org/freedesktop/timedate1";
    static constexpr const char* kInterface = "org.freedesktop.timedate1";

    // Microseconds since the epoch, absolute. At most INT64_MAX (-ERANGE beyond).
    static int SetTime(uint64_t usec);
    static int SetTimezone(std::string zone);
    static int SetNTP(bool enabled);
    static int GetNTP(bool& enabled);
    static int GetTimezone(std::string& zone);
};
