#pragma once

#include <systemd/sd-bus.h>

#include "korrin/OpenBus.h"

namespace korrin_detail {

// The connection a call runs on: the caller's, or one of its own that dies with the call.
class CallBus {
public:
    explicit CallBus(sd_bus* given) : given_(given) {}

    // 0 when a connection is there to use, else the negative errno of opening one.
    int Open() { return given_ ? 0 : Korrin::OpenUserBus(owned_); }
    sd_bus* get() const { return given_ ? given_ : owned_.get(); }

private:
    sd_bus* given_;
    base::Bus owned_;
};

}  // namespace korrin_detail
