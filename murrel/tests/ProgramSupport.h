#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/SimBoard.h"
#include "testing/Wait.h"

namespace testbench {
// So that a failed comparison of board writes shows them as text.
inline void PrintTo(const AttributeWrite& w, std::ostream* os) {
    *os << w.attribute << " <- \"" << w.data << "\"";
}
}  // namespace testbench

// Helpers for the tests that run the murrel program itself on the simulated board.
namespace murreltest {

constexpr const char* kService = "com.velmora.common.Vuzaze1";
constexpr const char* kRoot = "/com/velmora/common/Vuzaze1";
constexpr const char* kControl = "com.velmora.common.Vuzaze1.Control";

// The murrel binary of this build, started with the board as its VELMORA_ROOT.
testbench::DaemonOptions MurrelOn(const testbench::SimBoard& board);

// Calls a Control member with arguments given as text, one per character of `signature`
// (basic types only; booleans as "true"/"false"). Returns the reply's arguments as
// FormatArguments writes them, or "error <name>" when the call fails.
std::string CallControl(sd_bus* bus, const std::string& member, const std::string& signature,
                        const std::vector<std::string>& arguments = {});

// The same for any member of any of murrel's objects, with the error's text: "error <name>: <text>"
// when the call fails.
std::string CallMember(sd_bus* bus, const std::string& path, const std::string& interface,
                       const std::string& member, const std::string& signature,
                       const std::vector<std::string>& arguments = {});
// Sets a property to a value of basic D-Bus type `type`, given as text: "" on success, else
// "error <name>: <text>".
std::string SetProperty(sd_bus* bus, const std::string& path, const std::string& interface,
                        const std::string& property, char type, const std::string& value);

// A Control property as text, or "error <name>".
std::string GetControlProperty(sd_bus* bus, const std::string& property);

// The process that serves the board's /sys/arm0 (velmora-attrfs), to hold it stopped: a driver
// whose every attribute read and write waits. -1 when it cannot be found.
pid_t AttributeServerOf(const testbench::SimBoard& board);

// True when the process holds a descriptor open on `path`.
bool HoldsOpen(pid_t pid, const std::string& path);

// A recorder of the signals murrel's root object sends about itself (not the object manager's),
// seen by a client of its own: the child objects come and go with the reel and announce their
// own properties, so only what the root says of itself counts.
std::unique_ptr<testbench::SignalRecorder> ServiceSignals();

// One murrel on the simulated board for a whole suite (its start is the slow part), with a user-bus
// connection of each test's own and the board's write log cleared before each test.
template <typename Base>
class MurrelSuite : public Base {
protected:
    static void SetUpTestSuite() {
        buses_ = new testbench::PrivateBuses;
        board_ = new testbench::SimBoard;
        settings_ = new testbench::FakeSettings;
        murrel_ = new testbench::DaemonRunner(MurrelOn(*board_));
        ASSERT_TRUE(murrel_->WaitReady()) << murrel_->Output();
    }
    static void TearDownTestSuite() {
        delete murrel_;
        delete settings_;
        delete board_;
        delete buses_;
    }
    void SetUp() override {
        ASSERT_TRUE(murrel_->Running()) << murrel_->Output();
        bus_ = testbench::OpenBusAt(buses_->UserAddress());
        board_->ClearWrites();
    }

    static inline testbench::PrivateBuses* buses_ = nullptr;
    static inline testbench::SimBoard* board_ = nullptr;
    static inline testbench::FakeSettings* settings_ = nullptr;
    static inline testbench::DaemonRunner* murrel_ = nullptr;
    base::Bus bus_;
};

}  // namespace murreltest
