#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients/VuzazeContract.h"
#include "testing/ObjectBus.h"
#include "testing/SimBoard.h"
#include "testing/TypedValue.h"
#include "testing/Wait.h"

namespace reelobject {

namespace contract = Vuzazed::contract;
constexpr const char* kRoot = contract::control::kPath;
constexpr const char* kReelPath = contract::reel::kPath;
constexpr const char* kDistancePath = contract::reel_distance::kPath;
constexpr const char* kTsPath = contract::reel_ts::kPath;
constexpr const char* kDatalinkTestsPath = contract::reel_datalink_tests::kPath;
constexpr const char* kReelInterface = contract::reel::kInterface;

// An object-manager or property signal as a client saw it.
struct Signal {
    std::string member;    // InterfacesAdded, InterfacesRemoved or PropertiesChanged
    std::string sentFrom;  // the path of the message
    std::string object;    // the object it is about
    std::vector<std::string> interfaces;
    // The reel interface's properties (InterfacesAdded) or the changed ones (PropertiesChanged),
    // as text: strings as they are, numbers in decimal, booleans "true"/"false".
    std::map<std::string, std::string> properties;

    // "InterfacesAdded /com/.../reel" and the like.
    std::string Brief() const { return member + " " + object; }
};

std::vector<std::string> Briefs(const std::vector<Signal>& signals);

// The reel's objects on an ObjectBus, with the object manager at murrel's root path as the daemon
// has it; properties and methods are those of the reel interface, signals kept as Signal.
class BusPair : public testbench::ObjectBus {
public:
    BusPair();

    // Properties.Get on the reel interface: the value as text, or "error <name>: <message>".
    std::string Get(const std::string& path, const std::string& name);
    // Properties.Set on the reel interface: "" on success, or "error <name>: <message>".
    std::string Set(const std::string& path, const std::string& name, const testbench::TypedValue& value);
    // A method of the reel interface with one int32 argument: "" or "error <name>: <message>".
    std::string CallWithInt(const std::string& path, const std::string& member, int32_t argument);

    // Every signal the service sent since the last call, in order; a round trip to the service
    // first makes sure that everything it sent before has arrived.
    std::vector<Signal> TakeSignals();
    // Runs the loop until a signal of that Brief() has arrived (it stays for TakeSignals).
    bool WaitForSignal(const std::string& brief, testbench::Bound bound = testbench::Bound(10000));

private:
    std::vector<Signal> signals_;
};

// The reel's counter text at power-up with the lines of the given keys replaced (or left out when
// the value is empty).
std::string CountWith(const std::map<std::string, std::string>& values);
inline std::string CountWith(const std::string& key, const std::string& value) {
    return CountWith({{key, value}});
}

}  // namespace reelobject
