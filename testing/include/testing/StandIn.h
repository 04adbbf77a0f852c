#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "testing/DbusMock.h"
#include "testing/WireValue.h"

namespace testbench {

// A neighbour service played by a template of ours (testing/dbusmock/<templ>.py) on the test's
// user bus, owning `service`, with the template's controls on org.freedesktop.DBus.Mock of
// `controlPath`. A client test wraps it in the controls of its template:
//
//   testbench::StandIn storage("storage", kServiceName, kRootPath);
//   storage.Control("AddDevice", [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", id); });
//   EXPECT_EQ(storage.Calls(devicePath, "SetWriteActive").size(), 1u);
class StandIn {
public:
    StandIn(const std::string& templ, const std::string& service, const std::string& controlPath,
            const std::string& parametersJson = "{}");

    // Calls a control of the template with the arguments `append` writes; throws when it fails.
    void Control(const std::string& method, const std::function<int(sd_bus_message*)>& append);
    // The arguments of every call of `method` on `path`, each as its signature and text.
    std::vector<std::vector<WireValue>> Calls(const std::string& path, const std::string& method);
    // Replaces a method's reply: `code` is Python ("ret = ..." or raise).
    void Reply(const std::string& path, const std::string& interface, const std::string& method,
               const std::string& in, const std::string& out, const std::string& code);

    DbusMock& Mock() { return mock_; }

private:
    std::string controlPath_;
    DbusMock mock_;
};

// An sd-event loop of the test, run by hand: a client under test attaches to it.
class Loop {
public:
    Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    sd_event* get() const { return loop_.get(); }
    // Runs the loop until `done` or a generous bound (about 5 s); returns done().
    bool RunUntil(const std::function<bool()>& done);

private:
    base::Event loop_;
};

// A timer every 10 ms on `loop` while this lives: a count that grew while something ran shows that
// the loop went on serving meanwhile.
class LoopTicks {
public:
    explicit LoopTicks(sd_event* loop);
    LoopTicks(const LoopTicks&) = delete;
    LoopTicks& operator=(const LoopTicks&) = delete;
    int Count() const { return count_; }
    void Reset() { count_ = 0; }

private:
    static int OnTick(sd_event_source* source, uint64_t usec, void* userdata);
    base::EventSource timer_;
    int count_ = 0;
};

// How many descriptors the process holds: equal before and after many calls means none leaked.
int OpenDescriptors();

}  // namespace testbench
