#pragma once

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "base/Handles.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/WireValue.h"

// Helpers for the tests that run the hestor program itself over private buses.
namespace hestortest {

constexpr const char* kService = "com.velmora.common.Controller1";
constexpr const char* kPath = "/com/velmora/common/Controller1";
constexpr const char* kControl = "com.velmora.common.Controller1.Control";

// Recording stand-ins of amixer and aplay in a folder of their own, which hestor gets first on its
// PATH: it runs the mixer from its first line on, and no test may reach the machine's sound card.
class SoundStandIns {
public:
    SoundStandIns();
    const std::string& Folder() const { return dir_.Path(); }
    testbench::FakeProgram& Amixer() { return amixer_; }
    testbench::FakeProgram& Aplay() { return aplay_; }

private:
    testbench::TempDir dir_{"hestor-sound-bin"};
    testbench::FakeProgram amixer_;
    testbench::FakeProgram aplay_;
};

// The stand-ins every hestor of this test binary gets unless a test hands in its own.
SoundStandIns& SharedSoundStandIns();

// The hestor binary of this build, with `sound`'s folder first on its PATH.
testbench::DaemonOptions Hestor(SoundStandIns& sound = SharedSoundStandIns());

// One hestor with the settings daemon beside it, shared by the tests of a suite that only call
// it; each test gets a connection of its own.
class ServingHestor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        buses_ = new testbench::PrivateBuses;
        settings_ = new testbench::FakeSettings;
        hestor_ = new testbench::DaemonRunner(Hestor());
        ASSERT_TRUE(hestor_->WaitReady()) << hestor_->Output();
    }
    static void TearDownTestSuite() {
        delete hestor_;
        delete settings_;
        delete buses_;
    }
    void SetUp() override {
        ASSERT_TRUE(hestor_->Running()) << hestor_->Output();
        bus_ = testbench::OpenBusAt(buses_->UserAddress());
    }

    static inline testbench::PrivateBuses* buses_ = nullptr;
    static inline testbench::FakeSettings* settings_ = nullptr;
    static inline testbench::DaemonRunner* hestor_ = nullptr;
    base::Bus bus_;
};

// Calls a Control member with arguments given as text, one per character of `signature` (basic
// types only; booleans as "true"/"false"). The reply's arguments as FormatArguments writes them,
// or "error <name>" when the call fails ("error <name>: <text>" with `withText`).
std::string CallControl(sd_bus* bus, const std::string& member, const std::string& signature,
                        const std::vector<std::string>& arguments = {}, bool withText = false);

// One member of an interface as introspection shows it.
struct IntrospectedMember {
    std::string kind;  // "method", "property" or "signal"
    std::string name;
    std::string signature;                 // method: "in->out"; property and signal: its type
    std::string access;                    // property: "read" or "readwrite"
    std::vector<std::string> annotations;  // "name=value"

    bool operator==(const IntrospectedMember& o) const {
        return kind == o.kind && name == o.name && signature == o.signature && access == o.access &&
               annotations == o.annotations;
    }
};

// The members of `interface` at `path` of `service`, in the order introspection lists them.
std::vector<IntrospectedMember> Introspect(sd_bus* bus, const std::string& service, const std::string& path,
                                           const std::string& interface);

}  // namespace hestortest
