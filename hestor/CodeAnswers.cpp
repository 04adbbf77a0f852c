#include "CodeAnswers.h"

#include <cerrno>
#include <cstring>

namespace ControllerDaemon {

int ArgumentGuard::Install(sd_bus* bus, const std::string& path, const std::string& interface,
                           std::vector<Entry> entries) {
    slot_.reset();
    interface_ = interface;
    entries_ = std::move(entries);
    if (!bus) return -ENOTCONN;
    return sd_bus_add_object(bus, slot_.out(), path.c_str(), OnMessage, this);
}

int ArgumentGuard::OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    try {
        const auto* self = static_cast<const ArgumentGuard*>(userdata);
        if (sd_bus_message_is_method_call(m, self->interface_.c_str(), nullptr) <= 0) return 0;
        const char* member = sd_bus_message_get_member(m);
        const char* signature = sd_bus_message_get_signature(m, 1);
        if (!member || !signature) return 0;
        for (const Entry& entry : self->entries_) {
            if (entry.member != member) continue;
            if (entry.signature == signature) return 0;  // the handler's own call
            return self->Answer(m, entry);
        }
        return 0;
    } catch (const std::exception& e) {
        Log(LOG_ERR, "ControllerDaemon::ArgumentGuard threw: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "ControllerDaemon::ArgumentGuard threw an unknown exception");
    }
    return -EIO;
}

int ArgumentGuard::Answer(sd_bus_message* m, const Entry& entry) const {
    Log(LOG_ERR, "%s sd_bus_message_read() failed", entry.member.c_str());
    const int32_t code = Korrin::CAPTURE_UNKNOWN_ERROR;
    const std::string text =
        entry.codes == Codes::Capture ? CaptureError::ErrorReason(code) : PlaybackError::ErrorReason(code);
    Korrin::Message reply;
    int r = sd_bus_message_new_method_return(m, reply.out());
    if (r >= 0 && entry.pathFirst) r = sd_bus_message_append_basic(reply.get(), 's', "");
    if (r >= 0) r = sd_bus_message_append(reply.get(), "is", code, text.c_str());
    if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
    if (r < 0) {
        Log(LOG_ERR, "%s: cannot answer: %s", entry.member.c_str(), strerror(-r));
        return r;
    }
    return 1;
}

}  // namespace ControllerDaemon
