#pragma once

#include <systemd/sd-bus.h>

#include <any>
#include <string>
#include <utility>

#include "WireCodec.h"
#include "base/Log.h"

namespace korrin_detail {

// Walks an "a{sv}" at the message's current position and hands every entry to
// `sink(name, signature, value, decoded)`. A value whose signature is not in the mapping table is
// skipped and handed on with an empty value and decoded = false; it never fails the walk.
template <typename Sink>
int ReadPropertyDict(sd_bus_message* m, Sink&& sink) {
    if (!m) return -EINVAL;
    int r = Expect(sd_bus_message_enter_container(m, 'a', "{sv}"));
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = Expect(sd_bus_message_read_basic(m, 's', &key));
        if (r < 0) return r;
        std::string name = key;
        const char* contents = nullptr;
        r = Expect(sd_bus_message_peek_type(m, nullptr, &contents));
        if (r < 0) return r;
        std::string signature = contents;
        r = Expect(sd_bus_message_enter_container(m, 'v', signature.c_str()));
        if (r < 0) return r;
        std::any value;
        const WireType* wire = FindWireType(signature.c_str());
        if (wire) {
            r = wire->decode(m, value);
        } else {
            Log(LOG_DEBUG, "sdbus_utils: property %s of type %s is not mapped, skipped", name.c_str(),
                signature.c_str());
            r = sd_bus_message_skip(m, signature.c_str());
        }
        if (r < 0) return r;
        r = sd_bus_message_exit_container(m);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        sink(std::move(name), signature.c_str(), std::move(value), wire != nullptr);
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

}  // namespace korrin_detail
