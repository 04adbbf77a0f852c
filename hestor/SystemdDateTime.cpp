#include "SystemdDateTime.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/Handles.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "korrin/Calls.h"
#include "korrin/Codec.h"

namespace {

// Every call blocks the daemon's loop. A time-and-date service that does not answer within the
// bound of every call counts as one that is not there, instead of holding the loop (and the
// start-up, which makes three calls) for sd-bus's 25 s each.
constexpr uint64_t kCallTimeoutUsec = Korrin::kCallBoundUsec;

// One exchange with the service: a connection of its own, the error record and the reply, all
// released when it goes.
struct Exchange {
    base::Bus bus;
    base::Error error;
    base::Message reply;
    bool opened = false;

    int Open(const char* caller) {
        int r = sd_bus_open_system(bus.out());
        if (r >= 0) r = sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);
        if (r < 0) Log(LOG_ERR, "%s: Cannot open bus", caller);
        opened = r >= 0;
        return r;
    }

    // Calls `member`; a failed open is logged as such and the call's failure left to the caller.
    template <typename... Args>
    int Call(const char* caller, const char* member, const char* signature, Args... args) {
        const int r = Open(caller);
        if (r < 0) return r;
        return Korrin::CallMethod(bus.get(), SystemdDateTime::kService, SystemdDateTime::kPath,
                                  SystemdDateTime::kInterface, member, error.get(), reply.out(), signature,
                                  args...);
    }
};

// Reads the property `name` into `value`, written only once read. A failed read of the property
// is logged with `logUnread`.
template <typename T>
int ReadProperty(const char* caller, const char* name, T& value, bool logUnread) {
    Exchange x;
    int r = x.Open(caller);
    if (r < 0) return r;
    r = Korrin::GetPropertyReply(x.bus.get(), SystemdDateTime::kService, SystemdDateTime::kPath,
                                 SystemdDateTime::kInterface, name, x.error.get(), x.reply.out(),
                                 Korrin::Codec<T>::Signature());
    if (r < 0) {
        if (logUnread)
            Log(LOG_ERR, "%s: Cannot read property, error: %s", caller,
                base::Clipped(x.error.Text(r)).c_str());
        return r;
    }
    T read{};
    r = Korrin::Codec<T>::Read(x.reply.get(), read);
    if (r < 0) {
        Log(LOG_ERR, "%s: sd_bus_message_read failed", caller);
        return r;
    }
    value = std::move(read);
    return r;
}

}  // namespace

int SystemdDateTime::SetTime(uint64_t usec) {
    Log(LOG_DEBUG, "%s: usec = %llu", __PRETTY_FUNCTION__, static_cast<unsigned long long>(usec));
    if (usec > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -ERANGE;
    Exchange x;
    const int r = x.Call(__PRETTY_FUNCTION__, "SetTime", "xbb", static_cast<int64_t>(usec), 0, 0);
    if (r < 0 && x.opened)
        Log(LOG_ERR, "%s: Cannot call method: %s", __PRETTY_FUNCTION__,
            base::Clipped(x.error.Text(r)).c_str());
    return r;
}

int SystemdDateTime::SetTimezone(std::string zone) {
    Log(LOG_DEBUG, "%s: timezone = %s", __PRETTY_FUNCTION__, base::Clipped(zone).c_str());
    Exchange x;
    const int r = x.Call(__PRETTY_FUNCTION__, "SetTimezone", "sb", zone.c_str(), 0);
    if (r < 0 && x.opened)
        Log(LOG_ERR, "%s: Failed to call method:%s", __PRETTY_FUNCTION__,
            base::Clipped(x.error.Text(r)).c_str());
    return r;
}

int SystemdDateTime::SetNTP(bool enabled) {
    Exchange x;
    return x.Call(__PRETTY_FUNCTION__, "SetNTP", "bb", static_cast<int>(enabled), 0);
}

int SystemdDateTime::GetNTP(bool& enabled) {
    return ReadProperty(__PRETTY_FUNCTION__, "NTP", enabled, false);
}

int SystemdDateTime::GetTimezone(std::string& zone) {
    return ReadProperty(__PRETTY_FUNCTION__, "Timezone", zone, true);
}
