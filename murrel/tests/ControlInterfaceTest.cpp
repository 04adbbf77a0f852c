// The Control interface of murrel's root object, called over the bus against the simulated board.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ProgramSupport.h"
#include "TestSupport.h"
#include "base/Handles.h"
#include "testing/ArmFrames.h"
#include "testing/CaseNames.h"
#include "testing/FakeSettings.h"
#include "testing/Introspection.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/SimBoard.h"
#include "testing/WireValue.h"

namespace {

using testbench::cases::operator<<;

namespace arm = testbench::arm;
using murreltest::CallControl;
using murreltest::GetControlProperty;
using testbench::AttributeWrite;
using testbench::Bound;

// The exact reply CallControl gives when the bus layer refuses a call's arguments.
constexpr const char* kInvalidArgs = "error org.freedesktop.DBus.Error.InvalidArgs";

// Linear search of the simulated board's start-up attributes; an unknown name gives "", which
// TearDown then sets as that attribute's text.
std::string DefaultAttribute(const std::string& name) {
    for (const auto& [attribute, text] : testbench::SimBoard::DefaultAttributes()) {
        if (attribute == name) return text;
    }
    return "";
}

// One murrel for the whole suite: every test leaves the board as it found it.
class Control : public murreltest::MurrelSuite<::testing::Test> {
protected:
    // Runs after the suite's own teardown. Each attribute the test touched has its failing writes
    // turned off and its default text put back, so the shared murrel meets the same board in the
    // next test.
    void TearDown() override {
        MurrelSuite::TearDown();
        for (const std::string& name : changed_) {
            board_->FailWrites(name, false);
            board_->SetAttribute(name, DefaultAttribute(name));
        }
    }

    // nullopt removes the attribute.
    void Board(const std::string& name, const std::optional<std::string>& text) {
        // Recorded before the change, so TearDown restores the attribute whatever the test does
        // afterwards.
        changed_.insert(name);
        if (text) {
            board_->SetAttribute(name, *text);
        } else {
            board_->RemoveAttribute(name);
        }
    }
    void FailWrites(const std::string& name) {
        changed_.insert(name);
        // Writes to this attribute fail until TearDown turns them back on.
        board_->FailWrites(name);
    }

    // Attributes the current test changed; being a set, an attribute changed several times is
    // restored once.
    std::set<std::string> changed_;
};

// ---------------------------------------------------------------------------------------------

struct MemberCase {
    std::string name;
    std::string member;
    std::string signature;
    // Argument texts passed to CallControl, one for each type in the signature.
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::optional<std::string>>> board;  // attribute texts first
    std::string reply;
    std::vector<AttributeWrite> writes;  // as the board logs them (a failed write is not logged)
    std::string failingAttribute = "";   // writes to it fail
};

// Joins the flag characters with commas and appends the LED list: Keys("110", "1,0") gives
// "1,1,0,1,0". Eighteen flags and five LEDs give the 23 values GetKeyPadState returns.
std::string Keys(const std::string& flags18, const std::string& leds) {
    std::string out;
    for (char c : flags18) out += std::string(out.empty() ? "" : ",") + c;
    return out + "," + leds;
}

// In KeypadState, Bitmap 0x40013 has bits 0, 1, 4 and 18 set, so the 18 reported flags are 1 at
// positions 0, 1 and 4, and bit 18 is dropped. A reply of "error" stands for any error reply.
// Writes list only what the board logged, so cases with a failing attribute expect none.
std::vector<MemberCase> MemberCases() {
    // The test string leads the attribute here, so a fixed-length read of 6 gives VUZURU.
    const std::string kLeadingTestString = "teststr:VUZURU DATALINK 0123456789\ndl_loop_test:0\n";
    // The 18 key flags all clear, as GetKeyPadState reports them when the LED attribute is
    // missing.
    const std::string noKeys = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
    // For SetPowerState, index 6 still writes a name, while 7, 8 and -1 answer false and write
    // nothing to the board.
    return {
        {"PowerStates", "GetPowerStates", "", {}, {}, "1,1,1,1,0", {}},
        {"PowerStatesFromTheBoard",
         "GetPowerStates",
         "",
         {},
         {{"power", "system:1 gps:0 camera:1 usbh:1 usbp:0 dec:1\r\n"}},
         "1,0,1,1,0",
         {}},
        {"PowerStatesUnreadable", "GetPowerStates", "", {}, {{"power", std::nullopt}}, "error", {}},
        {"GpsPowerOff", "SetPowerState", "ii", {"1", "0"}, {}, "1", {{"power", "gps:0\n"}}},
        {"LastNamedPowerState", "SetPowerState", "ii", {"6", "1"}, {}, "1", {{"power", "mfi_reset1\n"}}},
        {"PowerStateWithoutName", "SetPowerState", "ii", {"7", "1"}, {}, "0", {}},
        {"PowerStatePastTheTable", "SetPowerState", "ii", {"8", "1"}, {}, "0", {}},
        {"NegativePowerState", "SetPowerState", "ii", {"-1", "1"}, {}, "0", {}},
        {"PowerStateWriteFails", "SetPowerState", "ii", {"2", "1"}, {}, "0", {}, "power"},
        {"PowerTimeout", "SetPowerTimeout", "u", {"300"}, {}, "1", {{"power", "pwrt:300\n"}}},
        {"KeypadState",
         "GetKeyPadState",
         "",
         {},
         // Bit 18, the virtual Ctrl key, is not among the keys reported.
         {{"keys", "Bitmap: 0x40013\r\n"}, {"leds", "0:1\n1:0\n2:3\n3:2\n4:0\n"}},
         Keys("110010000000000000", "1,0,3,2,0"),
         {}},
        {"KeypadWithoutLeds", "GetKeyPadState", "", {}, {{"leds", std::nullopt}}, noKeys + ",0,0,0,0,0", {}},
        {"KeypadWithoutKeys", "GetKeyPadState", "", {}, {{"keys", std::nullopt}}, "error", {}},
        {"Led", "SetLedState", "uu", {"2", "1"}, {}, "", {{"leds", "21\n"}}},
        {"LedPastTheFive", "SetLedState", "uu", {"5", "1"}, {}, "", {}},
        {"LedWriteFailsStillReplies", "SetLedState", "uu", {"0", "1"}, {}, "", {}, "leds"},
        {"AllLeds",
         "SetLedStates",
         "uuuuu",
         {"1", "0", "3", "2", "0"},
         {},
         "1",
         {{"leds", "01\n"}, {"leds", "10\n"}, {"leds", "23\n"}, {"leds", "32\n"}, {"leds", "40\n"}}},
        {"MagSensorOpen", "GetMagSensorState", "", {}, {}, "0", {}},
        {"MagSensorClosed", "GetMagSensorState", "", {}, {{"mag_sensor", "1\n"}}, "1", {}},
        {"TestString", "GetTestString", "", {}, {}, "1,VUZURU DATALINK 0123456789", {}},
        {"TestStringMissing", "GetTestString", "", {}, {{"dls", "dl_loop_test:0\n"}}, "0,", {}},
        // The attribute is read with room for the key and the wanted length only, so the text must
        // lead the attribute; a length of 0 leaves no room for a value at all.
        {"FixedLenTestString",
         "GetFixedLenTestString",
         "i",
         {"6"},
         {{"dls", kLeadingTestString}},
         "1,VUZURU",
         {}},
        {"FixedLenTestStringOfNothing",
         "GetFixedLenTestString",
         "i",
         {"0"},
         {{"dls", kLeadingTestString}},
         "0,",
         {}},
        {"FixedLenTestStringNegative",
         "GetFixedLenTestString",
         "i",
         {"-1"},
         {{"dls", kLeadingTestString}},
         "0,",
         {}},
        {"FixedLenTestStringBeyondTheRead",
         "GetFixedLenTestString",
         "i",
         {"100000"},
         {},
         "1,VUZURU DATALINK 0123456789",
         {}},
        {"LoopTest", "LoopTestStatus", "", {}, {{"dls", "dl_loop_test:3\n"}}, "1,3", {}},
        {"LoopTestMissing", "LoopTestStatus", "", {}, {{"dls", "us_streaming:1\n"}}, "0,0", {}},
        {"Streaming", "CheckStreamStatus", "", {}, {{"dls", "us_streaming:1\n"}}, "1,1", {}},
        {"Buzzer", "BeepBuzzer", "uuu", {"50", "100", "2"}, {}, "1", {{"audio", "buz:50,100,2"}}},
        {"UsClockOn", "CtrlDlUsClk", "i", {"1"}, {}, "1", {{"dls", "usclk:1"}}},
        {"UsClockStateTooHigh", "CtrlDlUsClk", "i", {"2"}, {}, "0", {}},
        {"VideoDetected", "GetVideoDetected", "", {}, {}, "1", {}},
        {"VideoNotDetected", "GetVideoDetected", "", {}, {{"state", "flt_video_recv:0\n3\n"}}, "0", {}},
        {"VideoDetectionUnknown", "GetVideoDetected", "", {}, {{"state", "flt_video_recv:x\n3\n"}}, "-1", {}},
        // The simulated board has no /dev/arm-comms, so the GPS board never answers.
        {"GpsBoardSilent", "GetGpsVersion", "", {}, {}, "1,0,0", {}},
        {"ForcePowerDown", "SetForcePowerDown", "b", {"true"}, {}, "1", {{"force_shtdn", "1"}}},
        {"ForcePowerDownCancelled", "SetForcePowerDown", "b", {"false"}, {}, "1", {{"force_shtdn", "0"}}},
        // Arguments of the wrong type are refused before any handler runs.
        {"PowerStateAsText", "SetPowerState", "s", {"gps"}, {}, kInvalidArgs, {}},
        {"BuzzerWithTooFewNumbers", "BeepBuzzer", "uu", {"50", "100"}, {}, kInvalidArgs, {}},
        {"LedAsSigned", "SetLedState", "ii", {"2", "1"}, {}, kInvalidArgs, {}},
        {"UnknownMember", "GetVideoStatus", "", {}, {}, "error org.freedesktop.DBus.Error.UnknownMethod", {}},
    };
}

class ControlMembers : public Control, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(ControlMembers, AnswerAndWriteTheBoard) {
    const MemberCase& c = GetParam();
    for (const auto& [attribute, text] : c.board) Board(attribute, text);
    // The failing attribute is armed after the texts are set, just before the call.
    if (!c.failingAttribute.empty()) FailWrites(c.failingAttribute);
    const std::string reply = CallControl(bus_.get(), c.member, c.signature, c.arguments);
    // "error" alone matches any reply that starts with "error "; every other expectation must
    // match exactly.
    if (c.reply == "error") {
        EXPECT_EQ(reply.rfind("error ", 0), 0u) << reply;
    } else {
        EXPECT_EQ(reply, c.reply);
    }
    // Compared in full, so any extra write fails the case, including one made by a refused call.
    EXPECT_EQ(board_->Writes(), c.writes);
    // Whatever the call did, murrel goes on serving.
    EXPECT_EQ(CallControl(bus_.get(), "SetLocal", ""), "");
}

INSTANTIATE_TEST_SUITE_P(Program, ControlMembers, ::testing::ValuesIn(MemberCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------

struct PropertyCase {
    std::string name;
    std::string property;
    std::vector<std::pair<std::string, std::optional<std::string>>> board;
    std::string value;
    std::string log;  // empty: nothing in particular
};

class ControlProperties : public Control, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(ControlProperties, ReadTheBoardOnEveryGet) {
    const PropertyCase& c = GetParam();
    for (const auto& [attribute, text] : c.board) Board(attribute, text);
    // Each case sets the board just before the Get, so a cached value would fail cases such as
    // SwVersionChanges.
    EXPECT_EQ(GetControlProperty(bus_.get(), c.property), c.value);
    // Cases with an empty log field skip the output check.
    if (!c.log.empty()) {
        EXPECT_NE(murrel_->Output().find(c.log), std::string::npos) << c.log;
    }
}

// VideoStatusUnknown gives flt_video_recv:1 with no fault word in the state text; murrel answers
// -1 and logs the failed read.
INSTANTIATE_TEST_SUITE_P(
    Program, ControlProperties,
    ::testing::Values(
        PropertyCase{"SwVersion", "GetVuzazeSwVersion", {}, "3.2.17", ""},
        PropertyCase{"SwVersionChanges", "GetVuzazeSwVersion", {{"vuzaze_sw_ver", "3.3.0\n"}}, "3.3.0", ""},
        PropertyCase{"SwVersionMissing", "GetVuzazeSwVersion", {{"vuzaze_sw_ver", std::nullopt}}, "--", ""},
        PropertyCase{"HwVersion", "GetVuzazeHwVersion", {}, "2.1", ""},
        PropertyCase{"KeypadPicVersion", "GetKeypadPicVersion", {}, "1.08", ""},
        PropertyCase{"PowerKey", "GetPowerKey", {}, "3", ""},
        PropertyCase{"PowerKeyUnreadable", "GetPowerKey", {{"state", std::nullopt}}, "-1", ""},
        PropertyCase{"VideoPresent", "VideoStatus", {}, "1", ""},
        PropertyCase{"VideoLost",
                     "VideoStatus",
                     {{"state", "flt_video_recv:0 arm_mode:1 fault_word:0x00000208\n3\n"}},
                     "0",
                     ""},
        PropertyCase{"VideoStatusUnknown",
                     "VideoStatus",
                     {{"state", "flt_video_recv:1\n3\n"}},
                     "-1",
                     "Get video status, failed to read fault status"},
        PropertyCase{"NoRemote", "RemoteIP", {}, "", ""}),
    [](const auto& info) { return info.param.name; });

// A VideoStatus that cannot be read must not take the other properties down with it.
TEST_F(Control, GetAllSurvivesAnUnknownVideoStatus) {
    // The same state text as VideoStatusUnknown, so reading VideoStatus fails during GetAll.
    Board("state", "flt_video_recv:1\n3\n");
    base::Message reply;
    base::Error error;
    // GetAll on the Control interface must succeed as a whole even though one property cannot be
    // read.
    ASSERT_GE(sd_bus_call_method(bus_.get(), murreltest::kService, murreltest::kRoot,
                                 "org.freedesktop.DBus.Properties", "GetAll", error.get(), reply.out(), "s",
                                 murreltest::kControl),
              0)
        << error.Message();
    // The reply is rendered as name=value text, which is searched for both the failing property
    // and a working one.
    const std::string all = testbench::FormatArguments(reply.get());
    EXPECT_NE(all.find("VideoStatus=-1"), std::string::npos) << all;
    EXPECT_NE(all.find("GetVuzazeSwVersion=3.2.17"), std::string::npos) << all;
}

// ---------------------------------------------------------------------------------------------

struct RemoteCase {
    std::string name;
    std::string ip;
    std::string address;
    bool accepted;
};

class ControlRemote : public Control, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(ControlRemote, KeepsOnlyAnIpAndItsTcpAddress) {
    const RemoteCase& c = GetParam();
    // Both remote properties are captured first, because a refusal must leave whatever was there.
    const std::string before[] = {GetControlProperty(bus_.get(), "RemoteIP"),
                                  GetControlProperty(bus_.get(), "RemoteDBusAddress")};
    const std::string reply = CallControl(bus_.get(), "SetRemote", "ss", {c.ip, c.address});
    if (c.accepted) {
        EXPECT_EQ(reply, "");
        EXPECT_EQ(GetControlProperty(bus_.get(), "RemoteIP"), c.ip);
        EXPECT_EQ(GetControlProperty(bus_.get(), "RemoteDBusAddress"), c.address);
    } else {
        EXPECT_EQ(reply, kInvalidArgs);
        EXPECT_EQ(GetControlProperty(bus_.get(), "RemoteIP"), before[0]);
        EXPECT_EQ(GetControlProperty(bus_.get(), "RemoteDBusAddress"), before[1]);
    }
    // SetLocal clears both properties, which also resets the shared murrel for the next test.
    EXPECT_EQ(CallControl(bus_.get(), "SetLocal", ""), "");
    EXPECT_EQ(GetControlProperty(bus_.get(), "RemoteIP"), "");
    EXPECT_EQ(GetControlProperty(bus_.get(), "RemoteDBusAddress"), "");
}

// The accepted cases are tcp addresses whose host equals the IP and whose port runs from 1 to
// 65535 with no leading zero and no other keys. Each refused case breaks exactly one of these.
INSTANTIATE_TEST_SUITE_P(
    Program, ControlRemote,
    ::testing::Values(
        RemoteCase{"Ipv4", "192.168.10.20", "tcp:host=192.168.10.20,port=55556", true},
        RemoteCase{"Ipv6", "fe80::1", "tcp:host=fe80::1,port=1", true},
        RemoteCase{"HighestPort", "10.0.0.1", "tcp:host=10.0.0.1,port=65535", true},
        RemoteCase{"HostName", "unit.local", "tcp:host=unit.local,port=55556", false},
        RemoteCase{"IpWithBlank", "192.168.10.20 ", "tcp:host=192.168.10.20 ,port=55556", false},
        RemoteCase{"RunsAProgram", "192.168.10.20", "unixexec:path=/bin/sh,argv1=-c,argv2=reboot", false},
        RemoteCase{"UnixSocket", "192.168.10.20", "unix:path=/run/user/0/bus", false},
        RemoteCase{"OtherHost", "192.168.10.20", "tcp:host=192.168.10.21,port=55556", false},
        RemoteCase{"PortZero", "192.168.10.20", "tcp:host=192.168.10.20,port=0", false},
        RemoteCase{"PortTooHigh", "192.168.10.20", "tcp:host=192.168.10.20,port=65536", false},
        RemoteCase{"PortWithLeadingZero", "192.168.10.20", "tcp:host=192.168.10.20,port=05555", false},
        RemoteCase{"NoPort", "192.168.10.20", "tcp:host=192.168.10.20", false},
        RemoteCase{"MoreKeys", "192.168.10.20", "tcp:host=192.168.10.20,port=55556,family=ipv4", false},
        RemoteCase{"SecondAddress", "192.168.10.20",
                   "tcp:host=192.168.10.20,port=55556;unixexec:path=/bin/sh", false}),
    [](const auto& info) { return info.param.name; });

// A refusal leaves the remote that was set before.
TEST_F(Control, RefusedRemoteKeepsThePreviousOne) {
    // A remote is set first, so the refusal has a previous value to keep.
    ASSERT_EQ(CallControl(bus_.get(), "SetRemote", "ss", {"10.1.1.7", "tcp:host=10.1.1.7,port=4000"}), "");
    EXPECT_EQ(CallControl(bus_.get(), "SetRemote", "ss", {"10.1.1.8", "unix:path=/tmp/bus"}), kInvalidArgs);
    EXPECT_EQ(GetControlProperty(bus_.get(), "RemoteIP"), "10.1.1.7");
    EXPECT_EQ(GetControlProperty(bus_.get(), "RemoteDBusAddress"), "tcp:host=10.1.1.7,port=4000");
    // Clears the remote for the tests that follow.
    EXPECT_EQ(CallControl(bus_.get(), "SetLocal", ""), "");
}

// ---------------------------------------------------------------------------------------------

using murreltest::VideoStatusChange;

std::string State(uint32_t faultWord) {
    // Builds the state attribute text with its first field fixed at 1 and the given fault word.
    return murreltest::StateText(1, faultWord);
}

// The fault words follow each other from the board's start-up word (a reel connected, video
// present): only bits that rise are announced, and the driver's state shows the new word by the
// time murrel reads VideoStatus for its change.
TEST_F(Control, FaultWordEdgesReachClients) {
    struct Step {
        uint32_t word;
        std::vector<std::string> signals;  // up to and including FaultEvent
    };
    // FaultEvent carries the word in decimal: 0x208 is 520, 0x610 is 1552, 0x010 is 16 and 0x210
    // is 528. Repeating 0x208 announces only FaultEvent, since no bit rose.
    const std::vector<Step> steps = {
        {0x208, {"VideoStatusChanged(0)", VideoStatusChange(0), "FaultEvent(520)"}},
        {0x208, {"FaultEvent(520)"}},
        {0x610, {"VideoStatusChanged(1)", VideoStatusChange(1), "ReelStatusChanged(0)", "FaultEvent(1552)"}},
        {0x010, {"FaultEvent(16)"}},
        {0x210, {"ReelStatusChanged(1)", "FaultEvent(528)"}},
    };
    // The recorder is created before the first event is written.
    const auto signals = murreltest::ServiceSignals();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.word);
        // The state attribute changes before the event is sent, so murrel finds the new word when
        // it reads VideoStatus.
        Board("state", State(step.word));
        board_->Events().Write(arm::GeneralMessage({{arm::kGenFaultCode, static_cast<int32_t>(step.word)}}));
        // Collects signals up to the expected last one; the whole list must match, order included.
        EXPECT_EQ(signals->Until(step.signals.back()), step.signals);
    }
    // The word murrel keeps must match the board's again for the tests that follow.
    Board("state", State(0x200));
    // 0x200, decimal 512, is the start-up word named above.
    board_->Events().Write(arm::GeneralMessage({{arm::kGenFaultCode, 0x200}}));
    // Waits for its FaultEvent so the next test starts with murrel's word settled.
    signals->Until("FaultEvent(512)");
}

// ---------------------------------------------------------------------------------------------

// What introspection says of one member: kind, signatures and, for properties, access and whether
// it announces its changes.
std::map<std::string, std::string> IntrospectedMembers(const testbench::Introspection& introspection,
                                                       const std::string& interface) {
    std::map<std::string, std::string> members;
    const testbench::IntrospectedInterface* found = introspection.Find(interface);
    if (found == nullptr) return members;
    for (const testbench::IntrospectedMember& m : found->members) {
        // A property's type counts as its out part; methods and signals add their arguments that
        // are not in, so signal arguments count as out.
        std::string out = m.kind == "property" ? m.type : "";
        for (const testbench::IntrospectedArgument& argument : m.arguments)
            if (argument.direction != "in") out += argument.type;
        std::string& text = members[m.name];
        text = m.kind + " in=" + m.Types("in") + " out=" + out;
        if (m.kind != "property") continue;
        // What D-Bus assumes without the annotation.
        const std::string emits = m.Annotation("org.freedesktop.DBus.Property.EmitsChangedSignal");
        // A missing annotation counts as true, D-Bus's default, giving lines such as property in=
        // out=i access=read emits=true.
        text += " access=" + m.access + " emits=" + (emits.empty() ? "true" : emits);
    }
    return members;
}

TEST_F(Control, IntrospectsAsItsContract) {
    const testbench::Introspection introspection =
        testbench::Introspect(bus_.get(), murreltest::kService, murreltest::kRoot);
    ASSERT_EQ(introspection.error, "");
    const auto members = IntrospectedMembers(introspection, murreltest::kControl);

    // Suffix of every property that never announces its changes; only VideoStatus emits.
    const std::string never = " access=read emits=false";
    const std::map<std::string, std::string> expected = {
        {"KeyPressEvent", "signal in= out=iiii"},
        {"MagnometerEvent", "signal in= out=i"},
        {"FaultEvent", "signal in= out=i"},
        {"BatteryEvent", "signal in= out=uyyquqqqqquuuyuyyquqqqqquuuy"},
        {"VideoStatusChanged", "signal in= out=i"},
        {"ReelStatusChanged", "signal in= out=i"},
        {"GetVuzazeSwVersion", "property in= out=s" + never},
        {"GetVuzazeHwVersion", "property in= out=s" + never},
        {"GetKeypadPicVersion", "property in= out=s" + never},
        {"GetPowerKey", "property in= out=i" + never},
        {"GetPowerStates", "method in= out=bbbbb"},
        {"SetPowerState", "method in=ii out=b"},
        {"SetPowerTimeout", "method in=u out=b"},
        {"GetKeyPadState", "method in= out=" + std::string(23, 'i')},
        {"SetLedState", "method in=uu out="},
        {"SetLedStates", "method in=uuuuu out=b"},
        {"GetMagSensorState", "method in= out=b"},
        {"GetTestString", "method in= out=bs"},
        {"GetFixedLenTestString", "method in=i out=bs"},
        {"LoopTestStatus", "method in= out=bi"},
        {"CheckStreamStatus", "method in= out=bi"},
        {"BeepBuzzer", "method in=uuu out=b"},
        {"CtrlDlUsClk", "method in=i out=b"},
        {"GetVideoDetected", "method in= out=i"},
        {"GetGpsVersion", "method in= out=biu"},
        {"SetForcePowerDown", "method in=b out=b"},
        {"SetRemote", "method in=ss out="},
        {"SetLocal", "method in= out="},
        {"RemoteIP", "property in= out=s" + never},
        {"RemoteDBusAddress", "property in= out=s" + never},
        {"VideoStatus", "property in= out=i access=read emits=true"},
    };
    // Exact map equality, so any added, removed or retyped member fails the test.
    EXPECT_EQ(members, expected);
}

TEST_F(Control, RootCarriesTheObjectManager) {
    base::Message reply;
    base::Error error;
    // Only checks that GetManagedObjects succeeds on the root object.
    EXPECT_GE(sd_bus_call_method(bus_.get(), murreltest::kService, murreltest::kRoot,
                                 "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", error.get(),
                                 reply.out(), ""),
              0)
        << error.Name();
}

}  // namespace
