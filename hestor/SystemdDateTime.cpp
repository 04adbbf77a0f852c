#include "SystemdDateTime.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "base/Log.h"
#include "korrin/Handles.h"

namespace {

// Every call blocks the daemon's loop. A time-and-date service that does not answer within this
// bound counts as one that is not there, instead of holding the loop (and the start-up, which
// makes three calls) for sd-bus's 25 s each.
constexpr uint64_t kCallTimeoutUsec = 5 * 1000 * 1000;

int OpenSystemBus(Korrin::Bus& bus, const char* caller) {
    int r = sd_bus_open_system(bus.out());
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);
    if (r < 0) Log(LOG_ERR, "%s: Cannot open bus", caller);
    return r;
}

}  // namespace

int SystemdDateTime::SetTime(uint64_t usec) {
    Log(LOG_DEBUG, "%s: usec = %llu", __PRETTY_FUNCTION__, static_cast<unsigned long long>(usec));
    if (usec > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -ERANGE;
    Korrin::Bus bus;
    int r = OpenSystemBus(bus, __PRETTY_FUNCTION__);
    if (r < 0) return r;
    Korrin::Error error;
    Korrin::Message reply;
    r = sd_bus_call_method(bus.get(), kService, kPath, kInterface, "SetTime", error.get(), reply.out(), "xbb",
                           static_cast<int64_t>(usec), 0, 0);
    if (r < 0) Log(LOG_ERR, "%s: Cannot call method: %s", __PRETTY_FUNCTION__, error.Text(r).c_str());
    return r;
}

int SystemdDateTime::SetTimezone(std::string zone) {
    Log(LOG_DEBUG, "%s: timezone = %s", __PRETTY_FUNCTION__, zone.c_str());
    Korrin::Bus bus;
    int r = OpenSystemBus(bus, __PRETTY_FUNCTION__);
    if (r < 0) return r;
    Korrin::Error error;
    Korrin::Message reply;
    r = sd_bus_call_method(bus.get(), kService, kPath, kInterface, "SetTimezone", error.get(), reply.out(),
                           "sb", zone.c_str(), 0);
    if (r < 0) Log(LOG_ERR, "%s: Failed to call method:%s", __PRETTY_FUNCTION__, error.Text(r).c_str());
    return r;
}

int SystemdDateTime::SetNTP(bool enabled) {
    Korrin::Bus bus;
    int r = OpenSystemBus(bus, __PRETTY_FUNCTION__);
    if (r < 0) return r;
    Korrin::Error error;
    Korrin::Message reply;
    return sd_bus_call_method(bus.get(), kService, kPath, kInterface, "SetNTP", error.get(), reply.out(),
                              "bb", static_cast<int>(enabled), 0);
}

int SystemdDateTime::GetNTP(bool& enabled) {
    Korrin::Bus bus;
    int r = OpenSystemBus(bus, __PRETTY_FUNCTION__);
    if (r < 0) return r;
    Korrin::Error error;
    Korrin::Message reply;
    r = sd_bus_get_property(bus.get(), kService, kPath, kInterface, "NTP", error.get(), reply.out(), "b");
    if (r < 0) return r;
    int value = 0;
    r = sd_bus_message_read(reply.get(), "b", &value);
    if (r < 0) {
        Log(LOG_ERR, "%s: sd_bus_message_read failed", __PRETTY_FUNCTION__);
        return r;
    }
    enabled = value != 0;
    return r;
}

int SystemdDateTime::GetTimezone(std::string& zone) {
    Korrin::Bus bus;
    int r = OpenSystemBus(bus, __PRETTY_FUNCTION__);
    if (r < 0) return r;
    Korrin::Error error;
    Korrin::Message reply;
    r = sd_bus_get_property(bus.get(), kService, kPath, kInterface, "Timezone", error.get(), reply.out(),
                            "s");
    if (r < 0) {
        Log(LOG_ERR, "%s: Cannot read property, error: %s", __PRETTY_FUNCTION__, error.Text(r).c_str());
        return r;
    }
    const char* value = nullptr;
    r = sd_bus_message_read(reply.get(), "s", &value);
    if (r < 0 || !value) {
        Log(LOG_ERR, "%s: sd_bus_message_read failed", __PRETTY_FUNCTION__);
        return r < 0 ? r : -EBADMSG;
    }
    zone = value;
    return r;
}
