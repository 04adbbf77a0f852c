/*
 * Answers an unreadable reel property with a generic D-Bus failure naming the property.
 */
#include "ReelAnswers.h"

namespace Vuzazed {

int UnreadableProperty(sd_bus_error* error, const char* property) {
    // sd_bus_error_setf returns a negative errno, which the property callback passes back.
    return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Failed to read '%s' property", property);
}

}  // namespace Vuzazed
