/*
 * Decodes a date-time record from a bus message, field by field, into a LocalDateTime.
 */
#include "clients/LocalDateTime.h"

namespace Controllerd {

int ReadLocalDateTime(sd_bus_message* m, LocalDateTime& record) {
    return Korrin::ReadAll(m, record.year, record.month, record.day, record.hour, record.minute,
                           record.second, record.dst);
}

}  // namespace Controllerd
