#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>

#include "korrin/Codec.h"

namespace Controllerd {

// A local broken-down time as the controller exchanges it: on the bus "iiiiiib" in field order.
// The flag says that the zone in force is the daylight-saving variant.
struct LocalDateTime {
    int32_t year = 0;    // full year, 2024
    int32_t month = 0;   // 1 to 12
    int32_t day = 0;     // 1 to 31
    int32_t hour = 0;    // 0 to 23
    int32_t minute = 0;  // 0 to 59
    int32_t second = 0;  // 0 to 60
    bool dst = false;

    bool operator==(const LocalDateTime& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
               second == o.second && dst == o.dst;
    }
};

// Reads "iiiiiib" from the message's current position into the record, field by field; the
// read's result (negative on failure, the fields read so far then written and the rest not).
int ReadLocalDateTime(sd_bus_message* m, LocalDateTime& record);

}  // namespace Controllerd

namespace Korrin {

// Seven values in a row, not a struct.
template <>
struct Codec<Controllerd::LocalDateTime> {
    static const char* Signature() { return "iiiiiib"; }
    static int Read(sd_bus_message* m, Controllerd::LocalDateTime& out) {
        return Controllerd::ReadLocalDateTime(m, out);
    }
    static int Append(sd_bus_message* m, const Controllerd::LocalDateTime& in) {
        return AppendAll(m, in.year, in.month, in.day, in.hour, in.minute, in.second, in.dst);
    }
};

}  // namespace Korrin
