#pragma once

#include <systemd/sd-bus.h>

#include <map>
#include <memory>
#include <string>

#include "korrin/DbusInterface.h"

namespace Korrin {

// An object path that carries several interfaces. A derived holder puts its interfaces into
// `interfaces`, keyed by interface name, and calls Register().
class DbusObjectMultiInterface {
public:
    DbusObjectMultiInterface(const std::string& objectPath, sd_bus* bus);
    virtual ~DbusObjectMultiInterface();
    DbusObjectMultiInterface(const DbusObjectMultiInterface&) = delete;
    DbusObjectMultiInterface& operator=(const DbusObjectMultiInterface&) = delete;

    // Registers every interface of the map. An entry must be non-null, named by its key and at
    // this object's path and on its bus (-EINVAL otherwise). All or nothing: on a failure the
    // interfaces registered so far are withdrawn and the negative errno is returned.
    int Register();
    // Withdraws every interface of the map; safe when not registered.
    void Unregister();

    sd_bus* GetBus() const { return bus_; }
    const std::string& ObjectPath() const { return objectPath_; }

protected:
    std::map<std::string, std::shared_ptr<DbusInterface>> interfaces;

private:
    std::string objectPath_;
    sd_bus* bus_;
};

}  // namespace Korrin
