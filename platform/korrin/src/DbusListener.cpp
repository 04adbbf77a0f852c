#include "korrin/DbusListener.h"

#include <cerrno>
#include <exception>

#include "base/Log.h"

namespace Korrin {

namespace {

const char* OrAny(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

DbusListener::DbusListener(sd_event* loop) : DbusConnector(loop) {}

DbusListener::~DbusListener() {
    DropMatches();
}

int DbusListener::Dispatch(sd_bus_message* message, void* data, sd_bus_error* error) {
    const Match& match = *static_cast<const Match*>(data);
    try {
        int r = match.callback(message, match.userdata, error);
        return r > 0 ? 0 : r;
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Korrin::DbusListener: the callback of %s threw: %s", match.member.c_str(), e.what());
    } catch (...) {
        Log(LOG_ERR, "Korrin::DbusListener: the callback of %s threw an unknown exception",
            match.member.c_str());
    }
    return -EIO;
}

int DbusListener::ListenSignal(const std::string& sender, const std::string& objectPath,
                               const std::string& interface, const std::string& member,
                               sd_bus_message_handler_t callback, void* userdata) {
    if (!IsConnected()) return -ENOTCONN;
    if (sender.empty() || !callback) return -EINVAL;
    matches_.push_back({callback, userdata, member, Slot()});
    Match& match = matches_.back();
    int r = sd_bus_match_signal(GetBus(), match.slot.out(), sender.c_str(), OrAny(objectPath),
                                OrAny(interface), OrAny(member), Dispatch, &match);
    if (r < 0) {
        matches_.pop_back();
        return r;
    }
    return 0;
}

int DbusListener::ListenSignals(const std::vector<std::string>& members) {
    int result = Connect();
    if (result < 0) return result;
    for (const std::string& name : members) {
        int r = 0;
        auto found = subscriptions.find(name);
        if (found == subscriptions.end()) {
            Log(LOG_ERR, "Korrin::DbusListener: no subscription named %s", name.c_str());
            r = -ENOENT;
        } else if (subscribed_.count(name)) {
            Log(LOG_ERR, "Korrin::DbusListener: %s is subscribed already", name.c_str());
            r = -EALREADY;
        } else {
            const SignalSubscription& s = found->second;
            r = ListenSignal(s.sender, s.objectPath, s.interface, s.member, s.callback,
                             static_cast<DbusListener*>(this));
            if (r >= 0) subscribed_.insert(name);
        }
        if (r < 0 && result == 0) result = r;
    }
    return result;
}

void DbusListener::DropMatches() {
    matches_.clear();
    subscribed_.clear();
}

int DbusListener::Disconnect() {
    DropMatches();
    return DbusConnector::Disconnect();
}

}  // namespace Korrin
