// The controller's device members in the test's own process: a Controller on a loop of the test,
// its device manager on fake GPIO lines and a fake key source, among the board daemon's stand-in,
// the video daemon's and the settings daemon on private buses, with recording stand-ins of amixer
// and aplay first on PATH.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Controller.h"
#include "ControllerDbusListener.h"
#include "DeviceFakes.h"
#include "DeviceManager.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/DbusMock.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/SuspendedProcess.h"
#include "testing/TempDir.h"
#include "testing/TypedValue.h"
#include "testing/Wait.h"
#include "testing/WireValue.h"

namespace {

using testbench::TypedValue;
using Lines = std::vector<std::string>;

constexpr const char* kService = "com.velmora.common.Controller1";
constexpr const char* kPath = "/com/velmora/common/Controller1";
constexpr const char* kControl = "com.velmora.common.Controller1.Control";
constexpr const char* kBoard = "com.velmora.common.Vuzaze1";
constexpr const char* kBoardPath = "/com/velmora/common/Vuzaze1";
constexpr const char* kCameraPath = "/com/velmora/common/Vuzaze1/camera";
constexpr const char* kCameraInterface = "com.velmora.common.Vuzaze1.camera";
constexpr const char* kRefuse =
    "raise dbus.exceptions.DBusException('refused', name='org.freedesktop.DBus.Error.Failed')";

std::string Changed(const std::string& values) {
    return "PropertiesChanged(" + std::string(kControl) + ",[" + values + "],[])";
}

bool IsPropertiesChanged(const testbench::RecordedSignal& s) {
    return s.member == "PropertiesChanged";
}

// One controller whose device manager runs on the fakes, started as main starts it (Init after
// construction), with a client connection of the test on the same loop.
class Devices : public ::testing::Test {
protected:
    Devices() {
        testbench::MakeDirs(bin_.Path());
        testbench::WriteFile(root_ / "usr/share/sounds/beep.wav", "RIFF");
        amixer_.Prints("Simple mixer control 'HP DAC',0\n  Front Left: Playback 100 [79%] [-6.00dB]\n");
    }
    ~Devices() override {
        controller_.reset();
        client_.reset();
    }

    // Builds and starts the controller; Init's result.
    int Start() {
        EXPECT_GE(sd_event_new(loop_.out()), 0);
        listener_ = std::make_unique<ControllerDaemon::ControllerDbusListener>(loop_.get());
        ControllerDaemon::DeviceHardware hardware;
        hardware.gpio = std::make_shared<hestortest::FakeGpio>(gpio_);
        hardware.keys = std::make_unique<hestortest::FakeSource>(keys_);
        controller_ =
            std::make_unique<ControllerDaemon::Controller>(*listener_, loop_.get(), std::move(hardware));
        const int r = controller_->Init();
        EXPECT_GE(sd_bus_open_user(client_.out()), 0);
        EXPECT_GE(sd_bus_attach_event(client_.get(), loop_.get(), SD_EVENT_PRIORITY_NORMAL), 0);
        startupLeds_ = BoardCalls("SetLedState");
        board_.ClearCalls(kBoardPath);
        return r;
    }
    void StartServing() { ASSERT_EQ(Start(), 0) << "the default settings were not applied"; }

    bool Run(const std::function<bool()>& done) {
        return testbench::WaitUntil(testbench::Bound(10000), [&] {
            sd_event_run(loop_.get(), 10 * 1000);
            return done();
        });
    }

    // Sends `call` from the test's client and runs the loop until the answer is in: the reply's
    // first value as a WireValue's text, or "error <name>: <message>".
    std::string Send(base::Message call) {
        struct Pending {
            bool done = false;
            std::string answer;
        } pending;
        auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
            auto* p = static_cast<Pending*>(userdata);
            p->done = true;
            if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
                p->answer = std::string("error ") + e->name + ": " + (e->message ? e->message : "");
            } else {
                testbench::WireValue value;
                if (testbench::ReadWireValue(m, value) > 0) p->answer = value.text;
            }
            return 0;
        };
        base::Slot slot;
        const int r =
            sd_bus_call_async(client_.get(), slot.out(), call.get(), onReply, &pending, 10 * 1000 * 1000);
        if (r < 0) return "not sent";
        return Run([&] { return pending.done; }) ? pending.answer : "no answer";
    }
    base::Message NewCall(const char* interface, const char* member) {
        base::Message m;
        EXPECT_GE(sd_bus_message_new_method_call(client_.get(), m.out(), kService, kPath, interface, member),
                  0);
        return m;
    }
    std::string Get(const char* name) {
        base::Message m = NewCall("org.freedesktop.DBus.Properties", "Get");
        sd_bus_message_append(m.get(), "ss", kControl, name);
        return Send(std::move(m));
    }
    // "" once written, else "error ...".
    std::string Set(const char* name, const TypedValue& value) {
        base::Message m = NewCall("org.freedesktop.DBus.Properties", "Set");
        sd_bus_message_append(m.get(), "ss", kControl, name);
        value.AppendVariant(m.get());
        return Send(std::move(m));
    }
    std::string PlayAudio(const std::string& name) {
        base::Message m = NewCall(kControl, "PlayAudio");
        sd_bus_message_append(m.get(), "s", name.c_str());
        return Send(std::move(m));
    }

    // Pushes key events and runs the loop until they were read and handled.
    void Press(const std::vector<ControllerDaemon::InputEvent>& events) {
        const int before = keys_.dispatches;
        keys_.Push(events);
        ASSERT_TRUE(Run([&] { return keys_.dispatches > before && keys_.ready.empty(); }));
    }
    // Changes a section at the settings daemon and runs the loop until its last key was named, or,
    // for a change within a second of the one before, until the change was counted.
    void Change(const std::string& section, const std::vector<std::pair<std::string, TypedValue>>& values) {
        const std::string last = "name: " + values.back().first;
        const size_t before = log_.Count(last);
        const size_t counted = log_.Count(" more changes");
        settings_->Change(section, values);
        ASSERT_TRUE(Run([&] { return log_.Count(last) > before || log_.Count(" more changes") > counted; }))
            << section;
    }

    // Every call of `method` at the board since the start, each as "arg,arg,...".
    Lines BoardCalls(const char* method) {
        Lines calls;
        for (const testbench::MockCall& call : board_.MethodCalls(kBoardPath, method)) {
            std::string text;
            for (const testbench::WireValue& arg : call.args) text += (text.empty() ? "" : ",") + arg.text;
            calls.push_back(text);
        }
        return calls;
    }
    // The BeepBuzzer calls at the board once `expected` of them came: the beeps go out without
    // waiting for the board.
    Lines Beeps(size_t expected) {
        if (expected > 0) {
            EXPECT_TRUE(Run([&] { return BoardCalls("BeepBuzzer").size() >= expected; }));
        }
        return BoardCalls("BeepBuzzer");
    }
    std::string BoardSonde() {
        auto value = testbench::GetWireProperty(board_.Bus(), kBoard, kCameraPath, kCameraInterface, "Sonde");
        return value ? value->text : "unreadable";
    }
    std::string Mute() { return video_.Read("SystemMicMute").text; }
    void RefuseSonde() {
        board_.AddMethod(kCameraPath, "org.freedesktop.DBus.Properties", "Set", "ssv", "", kRefuse);
    }

    testbench::PrivateBuses buses_;
    testbench::TempDir root_{"hestor-devices-root"};
    testbench::TempDir bin_{"hestor-devices-bin"};
    hestortest::ScopedEnv rootEnv_{"VELMORA_ROOT", root_.Path()};
    hestortest::ScopedEnv pathEnv_{"PATH", hestortest::PathWithFirst(bin_.Path())};
    testbench::FakeProgram amixer_{bin_ / "amixer"};
    testbench::FakeProgram aplay_{bin_ / "aplay"};
    std::unique_ptr<testbench::FakeSettings> settings_ = std::make_unique<testbench::FakeSettings>();
    testbench::DbusMock board_{testbench::BenchStandIn("vuzaze")};
    testbench::FakeVideo video_;
    hestortest::GpioState gpio_;
    hestortest::FakeQueue keys_;
    base::LogCapture log_;
    base::Event loop_;
    base::Bus client_;
    std::unique_ptr<ControllerDaemon::ControllerDbusListener> listener_;
    std::unique_ptr<ControllerDaemon::Controller> controller_;
    Lines startupLeds_;  // what start-up sent to the keypad LEDs
};

// ---- key beep -----------------------------------------------------------------------------------

struct BeepCase {
    std::string name;
    std::vector<std::pair<std::string, TypedValue>> keyBeepChange;  // none when empty
    std::vector<ControllerDaemon::InputEvent> events;
    Lines beeps;  // BeepBuzzer(duration, period, beeps) calls
};
using testbench::cases::operator<<;

class KeyBeeps : public Devices, public ::testing::WithParamInterface<BeepCase> {};

TEST_P(KeyBeeps, OnlyAPressWithTheBeepEnabledBeeps) {
    const BeepCase& c = GetParam();
    StartServing();
    if (!c.keyBeepChange.empty()) Change("keyBeep", c.keyBeepChange);
    Press(c.events);
    EXPECT_EQ(Beeps(c.beeps.size()), c.beeps);
    for (const ControllerDaemon::InputEvent& e : c.events) {
        if (!e.keyboardKey) continue;
        EXPECT_TRUE(log_.Contains("KeyPress: Got keyCode " + std::to_string(e.key) + ", keypadBeepEnabled"))
            << e.key;
    }
}

const ControllerDaemon::InputEvent kPointer{};

INSTANTIATE_TEST_SUITE_P(
    Device, KeyBeeps,
    ::testing::Values(
        BeepCase{"PressBeepsWithTheStoredNumbers", {}, {hestortest::Key(28, 10, 1)}, {"50,100,1"}},
        BeepCase{"PressAndReleaseBeepOnce",
                 {},
                 {hestortest::Key(28, 10, 1), hestortest::Key(28, 90, 0)},
                 {"50,100,1"}},
        BeepCase{"ReleaseAndOtherEventsAreSilent", {}, {hestortest::Key(28, 90, 0), kPointer}, {}},
        BeepCase{"AChangedSettingIsTaken",
                 {{"duration", TypedValue::UInt32(70)}, {"beeps", TypedValue::UInt32(2)}},
                 {hestortest::Key(2, 1, 1)},
                 {"70,100,2"}},
        BeepCase{"ADurationOfAnotherTypeIsIgnored",
                 {{"duration", TypedValue::Int32(70)}},
                 {hestortest::Key(2, 1, 1)},
                 {"50,100,1"}},
        BeepCase{"DisabledBySettingIsSilent",
                 {{"enabled", TypedValue::Bool(false)}},
                 {hestortest::Key(2, 1, 1)},
                 {}}),
    [](const auto& info) { return info.param.name; });

// A burst of presses, as a stuck key or a flood of input events gives: the loop answers while the
// keypad hands them on, every press is handled, and the beeps go one at a time on one connection,
// far fewer than the presses.
TEST_F(Devices, ABurstOfPressesGivesFewBeepsOnOneConnection) {
    StartServing();
    EXPECT_EQ(Get("KeypadBeepEnabled"), "true");  // the test's own client is on the bus
    hestortest::NewConnections connections;
    const size_t before = connections.Count();
    constexpr uint32_t kPresses = 5000;
    std::vector<ControllerDaemon::InputEvent> burst;
    for (uint32_t i = 0; i < kPresses; ++i) burst.push_back(hestortest::Key(28, i, 1));
    keys_.Push(burst);
    EXPECT_EQ(Get("KeypadBeepEnabled"), "true");
    ASSERT_TRUE(Run([&] { return log_.Count("KeyPress: Got keyCode 28") == kPresses; }));
    const Lines beeps = Beeps(1);
    EXPECT_LE(beeps.size(), 2 * (kPresses / KeyPad::kEventsPerCallback + 1));
    EXPECT_LE(connections.Count() - before, 1u);

    // The last press of the burst still beeps once the board answered the one before.
    Press({hestortest::Key(5, 1, 1)});
    EXPECT_TRUE(Run([&] { return BoardCalls("BeepBuzzer").size() > beeps.size(); }));
    EXPECT_LE(connections.Count() - before, 1u);
}

// A property write stops the beeps at once and is announced, but the settings daemon keeps its
// value: the next change of keyBeep/enabled overrides it.
TEST_F(Devices, KeypadBeepEnabledWrittenFalseSilencesTheKeysUntilTheSettingChanges) {
    StartServing();
    testbench::SignalRecorder changes(controller_->GetBus(), IsPropertiesChanged);
    EXPECT_EQ(Get("KeypadBeepEnabled"), "true");
    EXPECT_EQ(Set("KeypadBeepEnabled", TypedValue::Bool(false)), "");
    EXPECT_EQ(Get("KeypadBeepEnabled"), "false");
    Press({hestortest::Key(5, 1, 1)});
    EXPECT_EQ(BoardCalls("BeepBuzzer"), Lines{});
    EXPECT_EQ(changes.Collect(), Lines{Changed("KeypadBeepEnabled=0")});
    EXPECT_EQ(settings_->Read("keyBeep", "enabled")->text, "true");

    Change("keyBeep", {{"enabled", TypedValue::Bool(true)}});
    Press({hestortest::Key(5, 2, 1)});
    EXPECT_EQ(Beeps(1), Lines{"50,100,1"});
}

// A neighbour that floods a section writes the slot's lines for its first changes only, with its
// keys cut to a bound, and one count a second for the rest; every change is still applied.
TEST_F(Devices, AFloodOfSettingChangesIsLoggedOnceAndCounted) {
    StartServing();
    const std::string longKey(1 << 20, 'k');
    log_.Clear();
    // Many more than a second's lines in full even when the machine is slow to send them; only the
    // first carries the long key, so that they come fast.
    constexpr int kChanges = 200;
    settings_->Change("keyBeep", {{"enabled", TypedValue::Bool(true)}, {longKey, TypedValue::Bool(true)}});
    for (int i = 1; i < kChanges; ++i)
        settings_->Change("keyBeep", {{"enabled", TypedValue::Bool(i % 2 == 0)}});
    EXPECT_TRUE(Run([&] { return log_.Count(" more changes") > 0 && Get("KeypadBeepEnabled") == "false"; }));
    EXPECT_GE(log_.Count("name: enabled"), 1u);
    EXPECT_LT(log_.Count("name: enabled"), size_t{kChanges});
    size_t bytes = 0;
    for (const base::LogCapture::Line& line : log_.Lines()) bytes += line.text.size();
    EXPECT_LT(bytes, 64u * 1024) << "a change's key is logged cut";
    EXPECT_TRUE(log_.Contains("... (1048576 bytes)"));
}

// ---- microphone, speaker and volume ---------------------------------------------------------------

struct MicCase {
    std::string name;
    bool enabled;
    std::string led;   // the SetLedState call
    std::string mute;  // the video daemon's SystemMicMute after it
};

class Microphone : public Devices, public ::testing::WithParamInterface<MicCase> {};

TEST_P(Microphone, TheLineThenLedZeroAndTheVideoDaemonsMuteFollow) {
    const MicCase& c = GetParam();
    StartServing();
    // Start-up applied audio/micEnabled true already.
    EXPECT_EQ(gpio_.level[ControllerDaemon::SoundManager::kMicLineOffset], 1);
    EXPECT_EQ(Mute(), "false");
    testbench::SignalRecorder changes(controller_->GetBus(), IsPropertiesChanged);
    EXPECT_EQ(Set("MicEnabled", TypedValue::Bool(c.enabled)), "");
    EXPECT_EQ(gpio_.level[ControllerDaemon::SoundManager::kMicLineOffset], c.enabled ? 1 : 0);
    EXPECT_EQ(BoardCalls("SetLedState"), Lines{c.led});
    EXPECT_EQ(Mute(), c.mute);
    EXPECT_EQ(Get("MicEnabled"), c.enabled ? "true" : "false");
    EXPECT_EQ(changes.Collect(), Lines{Changed(std::string("MicEnabled=") + (c.enabled ? "1" : "0"))});
}

INSTANTIATE_TEST_SUITE_P(Device, Microphone,
                         ::testing::Values(MicCase{"Disabled", false, "0,0", "true"},
                                           MicCase{"Enabled", true, "0,1", "false"}),
                         [](const auto& info) { return info.param.name; });

// A line that refuses: the write fails, and neither the LED nor the video daemon hears of it.
TEST_F(Devices, AFailingMicLineTouchesNoLedAndNoMuteAndAnnouncesNothing) {
    StartServing();
    testbench::SignalRecorder changes(controller_->GetBus(), IsPropertiesChanged);
    gpio_.valueResult = -5;
    EXPECT_EQ(Set("MicEnabled", TypedValue::Bool(false)).rfind("error ", 0), 0u);
    EXPECT_EQ(Get("MicEnabled").rfind("error ", 0), 0u);
    EXPECT_TRUE(log_.Contains("SoundManager::SetMicEnabled failed"));
    EXPECT_TRUE(log_.Contains("SoundManager::GetMicEnabled failed"));
    EXPECT_EQ(BoardCalls("SetLedState"), Lines{});
    EXPECT_EQ(Mute(), "false");
    EXPECT_EQ(changes.Collect(), Lines{});
}

TEST_F(Devices, SpeakerAndVolumeGoToTheLineAndTheMixer) {
    StartServing();
    EXPECT_EQ(gpio_.level[ControllerDaemon::SoundManager::kSpkrLineOffset], 1);  // audio/speakerEnabled
    testbench::SignalRecorder changes(controller_->GetBus(), IsPropertiesChanged);
    EXPECT_EQ(Set("SpkrEnabled", TypedValue::Bool(false)), "");
    EXPECT_EQ(gpio_.level[ControllerDaemon::SoundManager::kSpkrLineOffset], 0);
    EXPECT_EQ(Get("SpkrEnabled"), "false");

    const size_t mixerCalls = amixer_.Calls().size();
    EXPECT_EQ(Set("SpkrVolume", TypedValue::Int32(80)), "");
    const auto calls = amixer_.Calls();
    ASSERT_GT(calls.size(), mixerCalls);
    EXPECT_EQ(calls[mixerCalls], (std::vector<std::string>{"set", "HP DAC", "80%"}));
    // The mixer is read back each time: the stand-in reports 79 %.
    EXPECT_EQ(Get("SpkrVolume"), "79");
    EXPECT_EQ(changes.Collect(), (Lines{Changed("SpkrEnabled=0"), Changed("SpkrVolume=79")}));

    // A line that refuses still announces the speaker; a mixer that prints no volume fails the read.
    gpio_.valueResult = -5;
    EXPECT_EQ(Set("SpkrEnabled", TypedValue::Bool(true)).rfind("error ", 0), 0u);
    EXPECT_TRUE(log_.Contains("SoundManager::SetSpkrEnabled failed"));
    amixer_.Prints("");
    EXPECT_EQ(Get("SpkrVolume").rfind("error ", 0), 0u);
    EXPECT_TRUE(log_.Contains("SoundManager::GetSpkrVolume failed"));
    // A mixer that fails the write fails the property and announces nothing.
    gpio_.valueResult = 0;
    testbench::SignalRecorder refused(controller_->GetBus(), IsPropertiesChanged);
    amixer_.ExitsWith(3);
    EXPECT_EQ(Set("SpkrVolume", TypedValue::Int32(40)).rfind("error ", 0), 0u);
    EXPECT_TRUE(log_.Contains("SoundManager::SetSpkrVolume failed"));
    EXPECT_EQ(refused.Collect(), Lines{});
    EXPECT_TRUE(
        log_.Contains("Failed to emit (/com/velmora/common/Controller1,"
                      "com.velmora.common.Controller1.Control,SpkrEnabled)"));
}

// The audio settings go to the lines and the mixer as the property writes do; a value of another
// type is ignored.
TEST_F(Devices, AudioSettingsSwitchTheLinesAndSetTheVolume) {
    StartServing();
    const size_t mixerCalls = amixer_.Calls().size();
    Change("audio", {{"micEnabled", TypedValue::Bool(false)},
                     {"speakerEnabled", TypedValue::Int32(0)},
                     {"speakerVolume", TypedValue::Int32(60)}});
    EXPECT_EQ(gpio_.level[ControllerDaemon::SoundManager::kMicLineOffset], 0);
    EXPECT_EQ(gpio_.level[ControllerDaemon::SoundManager::kSpkrLineOffset], 1);
    EXPECT_EQ(BoardCalls("SetLedState"), Lines{"0,0"});
    EXPECT_EQ(Mute(), "true");
    const auto calls = amixer_.Calls();
    ASSERT_GT(calls.size(), mixerCalls);
    EXPECT_EQ(calls[mixerCalls], (std::vector<std::string>{"set", "HP DAC", "60%"}));
    EXPECT_TRUE(log_.Contains("name: speakerEnabled"));
}

// A video daemon that is gone keeps nothing from switching the microphone and its LED.
TEST_F(Devices, WithoutTheVideoDaemonTheMicrophoneStillSwitches) {
    StartServing();
    video_.Mock().Stop();
    EXPECT_EQ(Set("MicEnabled", TypedValue::Bool(false)), "");
    EXPECT_EQ(gpio_.level[ControllerDaemon::SoundManager::kMicLineOffset], 0);
    EXPECT_EQ(BoardCalls("SetLedState"), Lines{"0,0"});
    EXPECT_EQ(Get("MicEnabled"), "false");
}

// Wrong value types are sd-bus's to refuse; the members keep serving.
TEST_F(Devices, WrongTypesAreRefusedBySdBus) {
    StartServing();
    for (const char* name : {"KeypadBeepEnabled", "Sonde", "MicEnabled", "SpkrEnabled"})
        EXPECT_EQ(Set(name, TypedValue::Int32(1)).rfind("error org.freedesktop.DBus.Error.InvalidArgs", 0),
                  0u)
            << name;
    EXPECT_EQ(
        Set("SpkrVolume", TypedValue::String("80")).rfind("error org.freedesktop.DBus.Error.InvalidArgs", 0),
        0u);
    EXPECT_EQ(Set("AudioFiles", TypedValue::StringArray({})).rfind("error ", 0), 0u);
    EXPECT_EQ(Get("KeypadBeepEnabled"), "true");
}

// ---- sonde --------------------------------------------------------------------------------------

TEST_F(Devices, AnAcceptedSondeSetsLedThreeAndIsAnnounced) {
    StartServing();
    testbench::SignalRecorder changes(controller_->GetBus(), IsPropertiesChanged);
    EXPECT_EQ(Get("Sonde"), "false");
    EXPECT_EQ(Set("Sonde", TypedValue::Bool(true)), "");
    EXPECT_EQ(BoardSonde(), "true");
    EXPECT_EQ(Get("Sonde"), "true");
    EXPECT_EQ(BoardCalls("SetLedState"), Lines{"3,1"});
    EXPECT_EQ(changes.Collect(), Lines{Changed("Sonde=1")});
}

TEST_F(Devices, ARefusedSondeFailsAndLeavesLedThree) {
    StartServing();
    RefuseSonde();
    testbench::SignalRecorder changes(controller_->GetBus(), IsPropertiesChanged);
    EXPECT_EQ(Set("Sonde", TypedValue::Bool(true)).rfind("error ", 0), 0u);
    EXPECT_TRUE(log_.Contains("Vuzuru->SetCameraSonde failed"));
    EXPECT_EQ(BoardSonde(), "false");
    EXPECT_EQ(BoardCalls("SetLedState"), Lines{});
    EXPECT_EQ(changes.Collect(), Lines{});
}

// The settings' sonde goes to the board and LED 3 whatever the board answers, and is announced
// when the board took it.
TEST_F(Devices, TheSondeSettingSetsTheBoardAndLedThree) {
    StartServing();
    testbench::SignalRecorder changes(controller_->GetBus(), IsPropertiesChanged);
    Change("sonde", {{"enabled", TypedValue::Bool(true)}});
    EXPECT_EQ(BoardSonde(), "true");
    EXPECT_EQ(BoardCalls("SetLedState"), Lines{"3,1"});
    EXPECT_EQ(changes.Collect(), Lines{Changed("Sonde=1")});

    RefuseSonde();
    Change("sonde", {{"enabled", TypedValue::Bool(false)}, {"other", TypedValue::Bool(true)}});
    EXPECT_EQ(BoardCalls("SetLedState"), (Lines{"3,1", "3,0"}));
    EXPECT_EQ(changes.Collect(), Lines{});
}

TEST_F(Devices, WithoutTheBoardTheSondeReadsFalseAndNothingElseChanges) {
    StartServing();
    board_.Stop();
    EXPECT_EQ(Get("Sonde"), "false");
    EXPECT_TRUE(log_.Contains("Vuzuru->GetCameraSonde failed"));
    EXPECT_EQ(Set("Sonde", TypedValue::Bool(true)).rfind("error ", 0), 0u);
    Press({hestortest::Key(5, 1, 1)});
    EXPECT_EQ(Set("MicEnabled", TypedValue::Bool(false)), "");  // the LED write fails, logged
    EXPECT_TRUE(log_.Contains("Failed to set LED led=0 value=0"));
    EXPECT_EQ(Mute(), "true");
}

// ---- writes a hung neighbour never got -----------------------------------------------------------

struct NeverGotCase {
    std::string name;
    bool board;           // else the video daemon
    const char* setting;  // the device member or settings section written
    std::string after;    // what the neighbour holds in the end
};

class NeverGot : public Devices, public ::testing::WithParamInterface<NeverGotCase> {
protected:
    void Write(bool value) {
        const NeverGotCase& c = GetParam();
        if (c.board) {
            Change(c.setting, {{"enabled", TypedValue::Bool(value)}});
        } else {
            EXPECT_EQ(Set(c.setting, TypedValue::Bool(value)), "");
        }
    }
    std::string Held() { return GetParam().board ? BoardSonde() : Mute(); }
};

// A write to a hung neighbour runs out its bound and marks it; the next one fails at once and
// never reaches it. Once the neighbour answers again, it gets that newest one, after the late one
// it took when it woke.
TEST_P(NeverGot, TheNewestWriteReachesTheNeighbourOnceItAnswers) {
    const NeverGotCase& c = GetParam();
    StartServing();
    auto hung = std::make_unique<testbench::SuspendedProcess>(c.board ? board_.Pid() : video_.Mock().Pid());
    Write(c.board);   // the sonde on, or the microphone off (muted)
    Write(!c.board);  // and back
    hung.reset();
    EXPECT_TRUE(Run([&] { return Held() == c.after; })) << Held();
}

INSTANTIATE_TEST_SUITE_P(Device, NeverGot,
                         ::testing::Values(NeverGotCase{"BoardSonde", true, "sonde", "false"},
                                           NeverGotCase{"VideoMute", false, "MicEnabled", "false"}),
                         [](const auto& info) { return info.param.name; });

// ---- sound files ----------------------------------------------------------------------------------

TEST_F(Devices, OnlyAListedFileIsPlayed) {
    StartServing();
    EXPECT_EQ(Get("AudioFiles"), "[\"beep.wav\"]");
    EXPECT_EQ(PlayAudio("beep.wav"), "");
    ASSERT_TRUE(aplay_.WaitCalls(1));
    EXPECT_EQ(aplay_.Calls()[0], (std::vector<std::string>{root_ / "usr/share/sounds/beep.wav"}));
    for (const std::string& name :
         {std::string("nope.wav"), root_ / "usr/share/sounds/beep.wav", std::string()})
        EXPECT_EQ(PlayAudio(name), "error org.freedesktop.DBus.Error.Failed: Could not play file") << name;
    EXPECT_EQ(aplay_.Calls().size(), 1u);
}

// ---- LEDs -----------------------------------------------------------------------------------------

// Each LED function maps the state onto the board's four as a table of cases.
TEST_F(Devices, LedStatesAreMappedOntoTheBoardsFour) {
    struct LedCase {
        void (*function)(int, int);
        int state;
        std::string sent;  // led,state as the board got it
    };
    using ControllerDaemon::DeviceManager;
    const LedCase cases[] = {
        {DeviceManager::HandleLED, 0, "2,0"},          {DeviceManager::HandleLED, 1, "2,1"},
        {DeviceManager::HandleLED, 2, "2,3"},          {DeviceManager::HandleLED, -1, "2,3"},
        {DeviceManager::CaptureLED, 0, "2,0"},         {DeviceManager::CaptureLED, 1, "2,1"},
        {DeviceManager::CaptureLED, 2, "2,2"},         {DeviceManager::CaptureLED, 3, "2,3"},
        {DeviceManager::CaptureLED, -1, "2,3"},        {DeviceManager::CaptureLED, INT32_MAX, "2,3"},
        {DeviceManager::CaptureLED, INT32_MIN, "2,3"},
    };
    StartServing();
    for (const LedCase& c : cases) {
        board_.ClearCalls(kBoardPath);
        c.function(2, c.state);
        EXPECT_EQ(BoardCalls("SetLedState"), Lines{c.sent})
            << (c.function == DeviceManager::HandleLED ? "HandleLED " : "CaptureLED ") << c.state;
    }
    // A board that refuses is logged with the state as it was asked.
    board_.AddMethod(kBoardPath, "com.velmora.common.Vuzaze1.Control", "SetLedState", "uu", "", kRefuse);
    DeviceManager::CaptureLED(1, -1);
    DeviceManager::HandleLED(3, 2);
    EXPECT_TRUE(log_.Contains("Failed to set the LED 1 to value=-1"));
    EXPECT_TRUE(log_.Contains("Failed to set LED led=3 value=2"));
}

// The recorders show the video daemon's recording states on their LEDs through the capture mapping.
TEST_F(Devices, RecordingStatesLightTheirLeds) {
    StartServing();
    const std::pair<const char*, Lines> cases[] = {
        {"RecordingState", {"2,2"}},
        {"AutoLogState", {"1,2"}},
    };
    for (const auto& [state, leds] : cases) {
        board_.ClearCalls(kBoardPath);
        video_.SetValues({{state, TypedValue::Int32(2)}});
        EXPECT_TRUE(Run([&] { return !BoardCalls("SetLedState").empty(); })) << state;
        EXPECT_EQ(BoardCalls("SetLedState"), leds) << state;
    }
    board_.ClearCalls(kBoardPath);
    video_.SetValues({{"RecordingState", TypedValue::Int32(-1)}});
    EXPECT_TRUE(Run([&] { return !BoardCalls("SetLedState").empty(); }));
    EXPECT_EQ(BoardCalls("SetLedState"), Lines{"2,3"});
}

// ---- start-up -------------------------------------------------------------------------------------

// Without the audio lines the beep and the sonde still work: only the microphone and speaker fail.
TEST_F(Devices, WithoutTheChipBeepAndSondeStillFollowTheirSettings) {
    gpio_.chip = false;
    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(log_.Contains("Failed to initialize Sound Manager"));
    Change("keyBeep", {{"beeps", TypedValue::UInt32(3)}});
    Press({hestortest::Key(5, 1, 1)});
    EXPECT_EQ(Beeps(1), Lines{"50,100,3"});
    Change("sonde", {{"enabled", TypedValue::Bool(true)}});
    EXPECT_EQ(BoardSonde(), "true");
    EXPECT_EQ(Set("MicEnabled", TypedValue::Bool(false)).rfind("error ", 0), 0u);
    EXPECT_EQ(BoardCalls("SetLedState"), Lines{"3,1"});
    EXPECT_EQ(gpio_.touches, 0);
    EXPECT_EQ(Get("AudioFiles"), "[]");
}

struct MissingCase {
    std::string name;
    std::string section, key;
    std::string line;  // what is logged
    Lines beeps;       // a press after start-up
    Lines leds;        // what start-up sent to the LEDs
};

class MissingSetting : public Devices, public ::testing::WithParamInterface<MissingCase> {};

// A missing setting fails start-up; what was read before it has been applied.
TEST_P(MissingSetting, FailsInitAfterApplyingTheOthers) {
    const MissingCase& c = GetParam();
    settings_.reset();
    settings_ =
        std::make_unique<testbench::FakeSettings>(testbench::SettingsOverrides().Remove(c.section, c.key));
    EXPECT_EQ(Start(), -1);
    EXPECT_TRUE(log_.Contains(c.line)) << c.line;
    EXPECT_EQ(startupLeds_, c.leds);
    Press({hestortest::Key(5, 1, 1)});
    EXPECT_EQ(Beeps(c.beeps.size()), c.beeps);
}

INSTANTIATE_TEST_SUITE_P(
    Device, MissingSetting,
    ::testing::Values(
        MissingCase{"KeyBeepPeriod",
                    "keyBeep",
                    "period",
                    "Failed to get default beep settings for keyBeep",
                    {"50,0,0"},
                    {"0,1", "3,0"}},
        MissingCase{"Mic", "audio", "micEnabled", "Failed to get default Mic setting", {"50,100,1"}, {"3,0"}},
        MissingCase{"SpeakerVolume",
                    "audio",
                    "speakerVolume",
                    "Failed to get default Speaker volume",
                    {"50,100,1"},
                    {"0,1", "3,0"}},
        MissingCase{
            "Sonde", "sonde", "enabled", "Failed to get default Sonde setting", {"50,100,1"}, {"0,1"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
