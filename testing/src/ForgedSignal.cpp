/*
 * Sends signals on a bus, addressed one by one to each connection that a given process owns.
 * ConnectionsOf asks the bus daemon for all names and keeps the unique ones (starting with ':')
 * whose owning process id matches. SendToEach builds one signal per such connection, fills its
 * body with the caller's writer, sends it, and then makes a blocking call to the daemon so the
 * sends are routed before it returns the count. PropertiesChangedToEach uses SendToEach with a
 * standard PropertiesChanged body.
 */
#include "testing/ForgedSignal.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/Handles.h"
#include "testing/WireValue.h"

namespace testbench {

namespace {

constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

}  // namespace

std::vector<std::string> ConnectionsOf(sd_bus* bus, pid_t pid) {
    std::vector<std::string> found;
    base::Message reply;
    if (sd_bus_call_method(bus, kBusDaemon, kBusPath, kBusDaemon, "ListNames", nullptr, reply.out(), "") < 0)
        throw std::runtime_error("ListNames failed");
    char** names = nullptr;
    int r = sd_bus_message_read_strv(reply.get(), &names);
    // read_strv hands back a newly allocated array, so the reply can be released now; each string
    // and then the array are freed below.
    reply.reset();
    if (r < 0) throw std::runtime_error("ListNames unreadable");
    for (char** name = names; name && *name; ++name) {
        // Only unique names such as ":1.42" are checked; well-known names are skipped, though they
        // are still freed.
        if ((*name)[0] == ':') {
            base::Message owner;
            uint32_t owning = 0;
            if (sd_bus_call_method(bus, kBusDaemon, kBusPath, kBusDaemon, "GetConnectionUnixProcessID",
                                   nullptr, owner.out(), "s", *name) >= 0 &&
                sd_bus_message_read(owner.get(), "u", &owning) >= 0 && static_cast<pid_t>(owning) == pid)
                found.emplace_back(*name);
        }
        // Every string is freed, whether it matched, failed the lookup or was skipped.
        std::free(*name);
    }
    std::free(names);
    return found;
}

SignalForger::SignalForger(const std::string& address) : bus_(OpenBusAt(address)) {}

size_t SignalForger::SendToEach(pid_t pid, const std::string& path, const std::string& interface,
                                const std::string& member, const Body& body) {
    const std::vector<std::string> targets = ConnectionsOf(bus_.get(), pid);
    for (const std::string& target : targets) {
        base::Message m;
        int r =
            sd_bus_message_new_signal(bus_.get(), m.out(), path.c_str(), interface.c_str(), member.c_str());
        if (r >= 0) r = sd_bus_message_set_destination(m.get(), target.c_str());
        // The body writer appends the arguments and, like the sd-bus calls around it, reports
        // failure as a negative errno.
        if (r >= 0) r = body(m.get());
        if (r >= 0) r = sd_bus_send(bus_.get(), m.get(), nullptr);
        if (r < 0)
            throw std::runtime_error("cannot send " + member + " to " + target + ": " + std::strerror(-r));
    }
    // The bus answers a call only after it has routed what this connection sent before it.
    if (sd_bus_call_method(bus_.get(), kBusDaemon, kBusPath, kBusDaemon, "GetId", nullptr, nullptr, "") < 0)
        throw std::runtime_error("the bus did not answer");
    // The count is 0 when the process owns no connection on this bus; nothing is sent then, though
    // the GetId call still runs.
    return targets.size();
}

size_t SignalForger::PropertiesChangedToEach(pid_t pid, const std::string& path, const std::string& interface,
                                             const TypedValues& values) {
    return SendToEach(pid, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                      [&](sd_bus_message* m) {
                          int r = sd_bus_message_append(m, "s", interface.c_str());
                          if (r >= 0) r = AppendTypedValues(m, values);
                          // The invalidated-property list "as" is appended with a count of 0, so
                          // it goes out empty.
                          if (r >= 0) r = sd_bus_message_append(m, "as", 0);
                          return r;
                      });
}

}  // namespace testbench
