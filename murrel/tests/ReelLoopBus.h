#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "testing/ObjectBus.h"
#include "testing/TypedValue.h"

namespace reeltest {

// The reel's objects on an ObjectBus, with the object manager at the service's root as murrel has
// it; properties are those of the reel interface.
class LoopBus : public testbench::ObjectBus {
public:
    LoopBus();

    Reply Get(const std::string& path, const std::string& name);
    // "" on success, else "Name: text".
    std::string Set(const std::string& path, const std::string& name, const testbench::TypedValue& value);

    // The signals the service has sent since the last call, in order: "PropertiesChanged <path>
    // Name,Name", "InterfacesAdded <object path>", "InterfacesRemoved <object path>". A round
    // trip to the service first makes sure everything it sent before has arrived.
    std::vector<std::string> TakeSignals();
    // How often `signal` (in the form above) has arrived and not been taken yet; runs nothing.
    size_t CountSignal(const std::string& signal) const;
    bool HasSignal(const std::string& signal) const { return CountSignal(signal) > 0; }

private:
    std::vector<std::string> signals_;
};

}  // namespace reeltest
