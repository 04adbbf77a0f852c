// The Peripherals and Display objects on a private bus, over the unit's tree of the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PeripheralsInterface.h"
#include "TestRoot.h"
#include "base/Log.h"
#include "merrow/Merrow.h"
#include "testing/CaseNames.h"
#include "testing/ObjectBus.h"
#include "testing/PrivateBus.h"
#include "testing/SignalRecorder.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
namespace fs = std::filesystem;

constexpr const char* kPeripherals = "com.velmora.common.System1.Peripherals";
constexpr const char* kPeripheralsPath = "/com/velmora/common/System1/Peripherals";
constexpr auto kPeriod = std::chrono::milliseconds(20);

// Builds the text a SignalRecorder gives for a PropertiesChanged of one boolean property, with the
// empty brackets as the invalidated list. For example, Changed("Keyboard", true) gives
// "PropertiesChanged(com.velmora.common.System1.Peripherals,[Keyboard=1],[])".
std::string Changed(const std::string& property, bool value) {
    return "PropertiesChanged(" + std::string(kPeripherals) + ",[" + property + "=" + (value ? "1" : "0") +
           "],[])";
}

// Members are built in declaration order, so buses_ and root_ exist before bus_ is made. object_
// is destroyed first, before the bus it registered on.
class Peripherals : public ::testing::Test {
protected:
    // emplace leaves a model already given in extra in place, so TESK is only the default. The
    // ASSERT inside this void helper returns only from Model, not from the test.
    void Model(std::map<std::string, std::string> extra) {
        testbench::MakeDirs(root_ / "etc/velmora");
        extra.emplace("model", "TESK");
        ASSERT_TRUE(Merrow::WriteIdentity(extra));
    }
    // Changed is connected to Announce before Register, so every change found once the object is
    // on the bus goes out as PropertiesChanged. Nothing would be recorded without that connection.
    void Start() {
        object_ = std::make_unique<PeripheralsInterface>(bus_.Event(), kPeriod);
        object_->changed.connect(sigc::mem_fun(*object_, &PeripheralsInterface::Announce));
        ASSERT_EQ(object_->Register(bus_.Server()), 0);
    }
    // Booleans come back as "1" or "0".
    std::string Get(const char* property) { return bus_.Get(kPeripheralsPath, kPeripherals, property).text; }
    // Runs the loop for a few periods: what the timer would see, it has seen.
    void Settle() {
        // Five periods give the timer several ticks to see a file change and announce it. A
        // second, unwanted announcement would also arrive within this window.
        const auto until = std::chrono::steady_clock::now() + 5 * kPeriod;
        bus_.RunUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }

    testbench::PrivateBuses buses_;
    wendaltest::TestRoot root_;
    testbench::ObjectBus bus_;
    std::unique_ptr<PeripheralsInterface> object_;
};

TEST_F(Peripherals, UsbKeyboardLinkTurnsKeyboardOnAndOffOnceEach) {
    Model({});
    testbench::MakeDirs(root_ / "dev/input/by-path");
    Start();
    testbench::SignalRecorder recorder(bus_.Server());
    EXPECT_EQ(Get("Keyboard"), "0");

    // The name carries both "usb" and "kbd". KbdWithoutUsb shows a kbd name without usb is no
    // keyboard. The target ../event3 need not exist, because create_symlink makes a dangling link.
    const std::string link = root_ / "dev/input/by-path/platform-ci_hdrc.1-usb-0:1:1.0-event-kbd";
    fs::create_symlink("../event3", link);
    // RunUntil waits for the flip. Settle then leaves room for any extra signal, so Collect proves
    // there is exactly one.
    ASSERT_TRUE(bus_.RunUntil([&] { return Get("Keyboard") == "1"; }));
    Settle();
    EXPECT_EQ(recorder.Collect(), std::vector<std::string>{Changed("Keyboard", true)});

    fs::remove(link);
    ASSERT_TRUE(bus_.RunUntil([&] { return Get("Keyboard") == "0"; }));
    Settle();
    // Only the off change is expected here, so this Collect holds just what came after the
    // previous one.
    EXPECT_EQ(recorder.Collect(), std::vector<std::string>{Changed("Keyboard", false)});
}

struct DetectCase {
    std::string name;
    std::map<std::string, std::string> identity;
    // Each node is written as an empty regular file: only its name is looked at.
    std::vector<std::string> nodes;  // under the root's /dev
    bool keyboard;
    bool gps;
};

class Detection : public Peripherals, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(Detection, FollowsTheModelOrTheDeviceNodes) {
    const DetectCase& c = GetParam();
    Model(c.identity);
    for (const auto& node : c.nodes) testbench::WriteFile(root_ / ("dev/" + node), "");
    // The capture starts before Start, so anything logged during the first look is caught.
    base::LogCapture log;
    Start();
    testbench::SignalRecorder recorder(bus_.Server());
    Settle();
    EXPECT_EQ(Get("Keyboard"), c.keyboard ? "1" : "0");
    EXPECT_EQ(Get("Gps"), c.gps ? "1" : "0");
    // Nothing changed since the first look.
    EXPECT_TRUE(recorder.Collect().empty());
    // In NothingAndNoFolders no input/by-path folder exists at all.
    EXPECT_FALSE(log.Contains("FileUnderFolder")) << "a missing folder is no failure";
}

// The lambda turns each case's name into the test's name. In ModelsOwn the identity's
// custom_keyboard and gps keys turn both on with no node at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, Detection,
    ::testing::Values(DetectCase{"NothingAndNoFolders", {}, {}, false, false},
                      DetectCase{
                          "KbdWithoutUsb", {}, {"input/by-path/platform-keys-event-kbd"}, false, false},
                      DetectCase{"UsbSerialIsGps", {}, {"ttyUSB0"}, false, true},
                      DetectCase{"AcmSerialIsGps", {}, {"ttyACM1"}, false, true},
                      DetectCase{"OtherSerialIsNot", {}, {"ttyS0"}, false, false},
                      DetectCase{"ModelsOwn", {{"custom_keyboard", "1"}, {"gps", "1"}}, {}, true, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Peripherals, ModelsOwnKeyboardStaysOnWhateverTheFolderHolds) {
    Model({{"custom_keyboard", "1"}});
    const std::string link = root_ / "dev/input/by-path/usb-0:1-event-kbd";
    // A usb kbd entry is present at start and taken away later. The model's custom_keyboard holds
    // Keyboard at 1 through that, and no signal goes out.
    testbench::WriteFile(link, "");
    Start();
    testbench::SignalRecorder recorder(bus_.Server());
    fs::remove(link);
    Settle();
    EXPECT_EQ(Get("Keyboard"), "1");
    EXPECT_TRUE(recorder.Collect().empty());
}

// The third argument chooses any part (false) or all parts (true) in a name directly inside the
// folder. "one-usb" has usb, so any is true. It lacks kbd, and sub/usb-kbd is nested, so all is
// false.
TEST(FileUnderFolder, AnyOrAllOfTheParts) {
    testbench::TempDir dir;
    testbench::WriteFile(dir / "one-usb", "");
    testbench::WriteFile(dir / "sub/usb-kbd", "");  // not directly inside
    EXPECT_TRUE(FileUnderFolder(dir.Path(), {"usb", "kbd"}, false));
    EXPECT_FALSE(FileUnderFolder(dir.Path(), {"usb", "kbd"}, true));
    EXPECT_FALSE(FileUnderFolder(dir / "missing", {"usb"}, false));
}

TEST(FileUnderFolder, UnwalkableFolderIsLoggedAndFalse) {
    testbench::TempDir dir;
    testbench::WriteFile(dir / "file", "");
    base::LogCapture log;
    // A regular file passed as the folder cannot be walked. The test expects that to be logged
    // with the exception and answered false.
    EXPECT_FALSE(FileUnderFolder(dir / "file", {"file"}, false));
    EXPECT_TRUE(log.Contains("FileUnderFolder threw exception: "));
}

// Each Display test makes its own DisplayInterface. The fixture holds only the buses and the tree.
class Display : public ::testing::Test {
protected:
    testbench::PrivateBuses buses_;
    wendaltest::TestRoot root_;
    testbench::ObjectBus bus_;
};

TEST_F(Display, SizeAndContrastFromTheModelOnEveryRead) {
    testbench::MakeDirs(root_ / "etc/velmora");
    ASSERT_TRUE(Merrow::WriteIdentity({{"display_width", "800"}, {"display_height", "480"}}));
    DisplayInterface display;
    ASSERT_EQ(display.Register(bus_.Server()), 0);
    const char* path = "/com/velmora/common/System1/Display";
    const char* interface = "com.velmora.common.System1.Display";
    EXPECT_EQ(bus_.Get(path, interface, "Width").text, "800");
    EXPECT_EQ(bus_.Get(path, interface, "Height").text, "480");
    // No contrast_control key in the identity reads as "0".
    EXPECT_EQ(bus_.Get(path, interface, "ContrastControl").text, "0");

    // The identity is rewritten without registering again. The new answers show each Get reads the
    // identity afresh.
    ASSERT_TRUE(Merrow::WriteIdentity(
        {{"display_width", "1024"}, {"display_height", "600"}, {"contrast_control", "1"}}));
    EXPECT_EQ(bus_.Get(path, interface, "Width").text, "1024");
    EXPECT_EQ(bus_.Get(path, interface, "ContrastControl").text, "1");
}

}  // namespace
