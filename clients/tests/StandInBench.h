#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/DbusMock.h"

// What the tests of the storage and jobs clients share: their service's stand-in (a template of
// testing/dbusmock/), a loop to pump and a descriptor count.
namespace standin_test {

// A template of the bench on the test's user bus, owning `service`; its controls live on
// org.freedesktop.DBus.Mock of `root`.
class StandIn {
public:
    StandIn(const std::string& templ, const std::string& service, const std::string& root,
            const std::string& parametersJson = "{}");

    // Calls a control of the stand-in with arguments `append` writes; throws when it fails.
    void Control(const std::string& method, const std::function<int(sd_bus_message*)>& append);
    // The arguments of every call of `method` on `path`, each as its signature and text.
    std::vector<std::vector<testbench::WireValue>> Calls(const std::string& path, const std::string& method);
    // Replaces a method's reply: `code` is Python ("ret = ..." or raise).
    void Reply(const std::string& path, const std::string& interface, const std::string& method,
               const std::string& in, const std::string& out, const std::string& code);

    testbench::DbusMock& Mock() { return mock_; }

private:
    std::string root_;
    testbench::DbusMock mock_;
};

// An sd-event loop of the test, run by hand.
class Loop {
public:
    Loop();
    ~Loop();
    sd_event* get() const { return loop_; }
    // Runs the loop until `done` or a generous bound; returns done().
    bool RunUntil(const std::function<bool()>& done);

private:
    sd_event* loop_ = nullptr;
};

// How many descriptors the process holds.
int OpenDescriptors();

}  // namespace standin_test
