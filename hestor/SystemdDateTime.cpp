#include "SystemdDateTime.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/Log.h"
#include "base/LogText.h"
#include "clients/ClientFrame.h"
#include "korrin/Codec.h"

namespace {

// Every call blocks the daemon's loop. A time-and-date service that does not answer within the
// bound of every call counts as one that is not there, instead of holding the loop (and the
// start-up, which makes three calls) for sd-bus's 25 s each. Calls are never interactive.
constexpr clients::RemoteObject kTimedate{SystemdDateTime::kService, SystemdDateTime::kPath,
                                          SystemdDateTime::kInterface, Korrin::kCallBoundUsec,
                                          Korrin::BusKind::System};
constexpr auto kSetTime = kTimedate.Method<clients::In<int64_t, bool, bool>>("SetTime");
constexpr auto kSetTimezone = kTimedate.Method<clients::In<std::string, bool>>("SetTimezone");
constexpr auto kSetNTP = kTimedate.Method<clients::In<bool, bool>>("SetNTP");
constexpr auto kNTP = kTimedate.Property<bool>("NTP");
constexpr auto kTimezone = kTimedate.Property<std::string>("Timezone");

void LogOpenFailed(const char* caller) {
    Log(LOG_ERR, "%s: Cannot open bus", caller);
}

// A failed open is logged as such; a failed call is left to the caller, which has its own line.
bool CallFailed(const clients::Outcome& outcome, const char* caller) {
    if (outcome.failed == clients::Step::Open) {
        LogOpenFailed(caller);
        return false;
    }
    return !outcome.Succeeded();
}

// Reads the property of `row` into `value`, written only once read. A failed read of the
// property is logged with `logUnread`.
template <typename T>
int ReadProperty(const clients::Property<T>& row, const char* caller, T& value, bool logUnread) {
    bool opened = false;
    const int r = clients::ReadProperty(row, nullptr, [&](sd_bus_message* reply, int got, const char* error) {
        opened = true;
        if (got < 0) {
            if (logUnread)
                Log(LOG_ERR, "%s: Cannot read property, error: %s", caller,
                    base::Clipped(*error ? std::string(error) : std::string(strerror(-got))).c_str());
            return got;
        }
        T read{};
        const int r = reply ? Korrin::Codec<T>::Read(reply, read) : -ENXIO;
        if (r < 0) {
            Log(LOG_ERR, "%s: sd_bus_message_read failed", caller);
            return r;
        }
        value = std::move(read);
        return r;
    });
    if (!opened) LogOpenFailed(caller);
    return r;
}

}  // namespace

int SystemdDateTime::SetTime(uint64_t usec) {
    Log(LOG_DEBUG, "%s: usec = %llu", __PRETTY_FUNCTION__, static_cast<unsigned long long>(usec));
    if (usec > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -ERANGE;
    const clients::Outcome outcome = clients::Exchange(kSetTime, static_cast<int64_t>(usec), false, false);
    if (CallFailed(outcome, __PRETTY_FUNCTION__))
        Log(LOG_ERR, "%s: Cannot call method: %s", __PRETTY_FUNCTION__, base::Clipped(outcome.error).c_str());
    return outcome.result;
}

int SystemdDateTime::SetTimezone(std::string zone) {
    Log(LOG_DEBUG, "%s: timezone = %s", __PRETTY_FUNCTION__, base::Clipped(zone).c_str());
    const clients::Outcome outcome = clients::Exchange(kSetTimezone, zone, false);
    if (CallFailed(outcome, __PRETTY_FUNCTION__))
        Log(LOG_ERR, "%s: Failed to call method:%s", __PRETTY_FUNCTION__,
            base::Clipped(outcome.error).c_str());
    return outcome.result;
}

int SystemdDateTime::SetNTP(bool enabled) {
    const clients::Outcome outcome = clients::Exchange(kSetNTP, enabled, false);
    CallFailed(outcome, __PRETTY_FUNCTION__);
    return outcome.result;
}

int SystemdDateTime::GetNTP(bool& enabled) {
    return ReadProperty(kNTP, __PRETTY_FUNCTION__, enabled, false);
}

int SystemdDateTime::GetTimezone(std::string& zone) {
    return ReadProperty(kTimezone, __PRETTY_FUNCTION__, zone, true);
}
