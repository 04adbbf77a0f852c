#pragma once

#include <systemd/sd-bus.h>

#include "base/Handles.h"
#include "korrin/Codec.h"

namespace Korrin {

// Answers the method call `call` with `values`, each as the codec writes its type: for an answer
// given outside the rows (an argument guard's, a held call's). 0 or a negative errno.
template <typename... Ts>
int Reply(sd_bus_message* call, const Ts&... values) {
    base::Message reply;
    int r = sd_bus_message_new_method_return(call, reply.out());
    if (r >= 0) r = AppendAll(reply.get(), values...);
    if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
    return r < 0 ? r : 0;
}

}  // namespace Korrin
