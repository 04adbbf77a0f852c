#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace sdbus_utils {

// A remote service's object as a reader sees it: the connection, the service's bus name and the
// object path. Holds a reference on the bus for its lifetime.
class BaseObject {
public:
    BaseObject(sd_bus* bus, const std::string& service, const std::string& objectPath);
    virtual ~BaseObject();
    BaseObject(const BaseObject&) = delete;
    BaseObject& operator=(const BaseObject&) = delete;

    sd_bus* GetBus() const { return bus_; }
    const std::string& Service() const { return service_; }
    const std::string& ObjectPath() const { return objectPath_; }

private:
    sd_bus* bus_;
    std::string service_;
    std::string objectPath_;
};

}  // namespace sdbus_utils
