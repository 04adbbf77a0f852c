/*
 * Screens calls to one interface by their argument signature: Install adds an object callback at a
 * path, and OnMessage passes a call on when its member's row has the same signature, otherwise
 * lets that row answer it; a thrown exception becomes EIO.
 */
#include "korrin/ArgumentGuard.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "base/Log.h"

namespace Korrin {

int ArgumentGuard::Install(sd_bus* bus, const std::string& path, const std::string& interface,
                           std::vector<Row> rows) {
    // Withdrawn first, so the old callback never reads rows being replaced; the new state is kept
    // even when no bus is given.
    slot_.reset();
    interface_ = interface;
    rows_ = std::move(rows);
    if (!bus) return -ENOTCONN;
    return sd_bus_add_object(bus, slot_.out(), path.c_str(), OnMessage, this);
}

int ArgumentGuard::OnMessage(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const char* member = nullptr;
    try {
        const auto* self = static_cast<const ArgumentGuard*>(userdata);
        if (sd_bus_message_is_method_call(m, self->interface_.c_str(), nullptr) <= 0) return 0;
        member = sd_bus_message_get_member(m);
        const char* signature = sd_bus_message_get_signature(m, 1);
        if (!member || !signature) return 0;
        for (const Row& row : self->rows_) {
            if (row.member != member) continue;
            if (row.signature == signature) return 0;  // the handler's own call
            const int r = row.answer(m);
            // Only the first row naming the member decides; its negative errno becomes the call's
            // error.
            return r < 0 ? sd_bus_error_set_errno(error, -r) : r;
        }
        return 0;
    } catch (const std::exception& e) {
        Log(LOG_ERR, "Korrin::ArgumentGuard: the argument check of %s threw: %s", member ? member : "?",
            e.what());
    } catch (...) {
        Log(LOG_ERR, "Korrin::ArgumentGuard: the argument check of %s threw", member ? member : "?");
    }
    return sd_bus_error_set_errno(error, EIO);
}

}  // namespace Korrin
