#pragma once

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/TypedValue.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace reeltest {

// One event loop carrying the service's connection (with the object manager at the service's
// root, as murrel has it) and a client's connection, both on the private user bus. The objects
// under test are built on Server() and Event(); the client reaches them through the loop, so a
// call, a timer and a FIFO all run on the one thread, as in the daemon.
class LoopBus {
public:
    struct Reply {
        std::string error;  // "Name: text" when the call failed
        testbench::WireValue value;
    };

    LoopBus();
    ~LoopBus();
    LoopBus(const LoopBus&) = delete;
    LoopBus& operator=(const LoopBus&) = delete;

    sd_bus* Server() const { return server_; }
    sd_event* Event() const { return event_; }

    Reply Get(const std::string& path, const std::string& name);
    // "" on success, else "Name: text".
    std::string Set(const std::string& path, const std::string& name, const testbench::TypedValue& value);

    // Runs the loop until `done` holds; false when it still does not after `bound`.
    bool RunUntil(const std::function<bool()>& done, testbench::Bound bound = testbench::Bound(10000));

    // The signals the service has sent since the last call, in order: "PropertiesChanged <path>
    // Name,Name", "InterfacesAdded <object path>", "InterfacesRemoved <object path>". A round
    // trip to the service first makes sure everything it sent before has arrived.
    std::vector<std::string> TakeSignals();
    // How often `signal` (in the form above) has arrived and not been taken yet; runs nothing.
    size_t CountSignal(const std::string& signal) const;
    bool HasSignal(const std::string& signal) const { return CountSignal(signal) > 0; }

private:
    Reply Call(sd_bus_message* message);
    static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* error);

    sd_event* event_ = nullptr;
    sd_bus* server_ = nullptr;
    sd_bus* client_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    std::string serverName_;
    std::vector<std::string> signals_;
};

// The private buses and the simulated board of one test binary, with VELMORA_ROOT pointing at
// the board. Each test starts from the board's power-up texts and an empty write log.
class ReelBench : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static testbench::SimBoard& Board() { return *board_; }

private:
    static std::unique_ptr<testbench::PrivateBuses> buses_;
    static std::unique_ptr<testbench::SimBoard> board_;
};

}  // namespace reeltest
