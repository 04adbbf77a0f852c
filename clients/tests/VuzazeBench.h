#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "testing/DaemonRunner.h"
#include "testing/DbusMock.h"
#include "testing/FakeSettings.h"
#include "testing/SimBoard.h"
#include "testing/StandIn.h"

// What the tests of the board daemon's client share: the daemon's stand-in, a loop to pump,
// a sender of signals in the daemon's name, introspection and a descriptor count.
namespace vuzaze_test {

constexpr const char* kService = "com.velmora.common.Vuzaze1";

// testing/dbusmock/vuzaze.py on the test's user bus.
class StandIn {
public:
    explicit StandIn(const std::string& parametersJson = "{}");

    // Stores {"Name": [signature, value], ...} on the object and announces it.
    void SetValues(const std::string& path, const std::string& valuesJson);
    void SetReelConnected(bool connected);
    // Replaces a method's reply: `code` is Python ("ret = ..." or raise).
    void Reply(const std::string& path, const std::string& interface, const std::string& method,
               const std::string& in, const std::string& out, const std::string& code);
    // The arguments of every call of `method` on `path`, each as its texts.
    std::vector<std::vector<std::string>> Calls(const std::string& path, const std::string& method);

    testbench::DbusMock& Mock() { return bench_.Mock(); }

private:
    testbench::StandIn bench_;
};

using testbench::Loop;

// A connection of the test that owns the service's name (or, for a stranger, does not), to send
// any signal as the service would.
class SignalSender {
public:
    explicit SignalSender(bool ownsName = true);
    // Sends the signal; `append` writes its arguments. Returns once the bus daemon has routed it.
    void Send(const std::string& path, const std::string& interface, const std::string& member,
              const std::function<int(sd_bus_message*)>& append);

private:
    base::Bus bus_;
};

// Appends a PropertiesChanged body: the interface, then a{sv} written by `entries`, then an
// empty invalidated list.
int AppendPropertiesChanged(sd_bus_message* m, const std::string& interface,
                            const std::function<int(sd_bus_message*)>& entries);

// One member as an introspection lists it: kind "method", "property" or "signal"; for methods
// the signature is "in->out", for properties the type, for signals the arguments.
struct Member {
    std::string kind;
    std::string signature;
    std::string access;  // properties only: "read", "write" or "readwrite"
};
// interface -> member name -> member; empty when the object does not exist.
using Introspection = std::map<std::string, std::map<std::string, Member>>;
Introspection Introspect(sd_bus* bus, const std::string& service, const std::string& path);

// The board daemon's program in this build; empty when it has not been built.
std::string MurrelBinary();

// murrel on a simulated board (with a reel connected unless `prepare` changes the board before
// murrel starts) and default settings, on the test's buses.
class MurrelOnBoard {
public:
    explicit MurrelOnBoard(const std::function<void(testbench::SimBoard&)>& prepare = {});
    testbench::SimBoard& Board() { return board_; }
    testbench::DaemonRunner& Daemon() { return *daemon_; }
    // True when murrel has an object at `path` with `interface`.
    bool Serves(const std::string& path, const std::string& interface);

private:
    testbench::SimBoard board_;
    testbench::FakeSettings settings_;
    std::unique_ptr<testbench::DaemonRunner> daemon_;
};

// "ok <value>" or "fail <value>": what a wrapper returned and what its reference holds after.
std::string Result(int r, const std::string& value);
// "name=signature,...", with "?" after the signature of a value the map could not hold.
std::string Describe(const sdbus_utils::TypedPropertyMap& map);
std::string Describe(const std::vector<std::string>& list);  // "[a,b]"

// Every signal of a client instance, written down as it arrives: "video:0", "key:5,1000,1",
// "power:<map>", "reel:", "distance:", "cooling:", "object:<path>,added", "control:<path>:<names>".
class SignalLog {
public:
    explicit SignalLog(Vuzazed::VuzazeDaemonDbusHandler& client);
    bool Has(const std::string& event) const;
    // How many events begin with `prefix`.
    size_t Count(const std::string& prefix) const;
    std::vector<std::string> events;
};

using testbench::OpenDescriptors;

}  // namespace vuzaze_test
