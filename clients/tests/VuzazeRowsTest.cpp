// Every wrapper of the board client against the recorder: the exchange it makes must name its own
// member of the board daemon's contract. A wrapper that names another row's member (the fan
// speed's setter writing the manual speed, say) fails here without a server.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "CallRecorder.h"
#include "base/Handles.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "testing/PrivateBus.h"

namespace {

using namespace Vuzazed;
using H = VuzazeDaemonDbusHandler;
using clients::Kind;
using clients_test::Recorded;
namespace c = contract;

struct Case {
    const char* wrapper;
    std::function<void()> call;
    Recorded row;  // the exchange the wrapper makes last
};

Recorded Row(const char* path, const char* interface, const char* member, Kind kind) {
    return {c::kServiceName, path, interface, member, kind};
}
Recorded Control(const char* member, Kind kind) {
    return Row(c::control::kPath, c::control::kInterface, member, kind);
}
Recorded Camera(const char* member, Kind kind) {
    return Row(c::camera::kPath, c::camera::kInterface, member, kind);
}
Recorded Cooling(const char* member, Kind kind) {
    return Row(c::cooling::kPath, c::cooling::kInterface, member, kind);
}
Recorded Power(const char* member, Kind kind) {
    return Row(c::power::kPath, c::power::kInterface, member, kind);
}
Recorded Reel(const char* member, Kind kind) {
    return Row(c::reel::kPath, c::reel::kInterface, member, kind);
}
Recorded Distance(const char* member, Kind kind) {
    return Row(c::reel_distance::kPath, c::reel_distance::kInterface, member, kind);
}

// What OpenBus reads before it opens a connection; the remote-aware wrappers make these first.
const Recorded kRemoteIP = Control(c::control::kRemoteIP, Kind::Get);
const Recorded kRemoteAddress = Control(c::control::kRemoteDBusAddress, Kind::Get);

// A call of a wrapper with a value-initialised local for each of its arguments.
template <typename... Args>
std::function<void()> Calling(int (*wrapper)(Args...)) {
    return [wrapper] {
        std::tuple<std::decay_t<Args>...> values{};
        std::apply(wrapper, values);
    };
}

void OpenAndRelease() {
    base::RemoteBus bus;
    H::OpenBus(bus.out());
}

std::vector<Case> Cases() {
    using K = Kind;
    return {
        // Control interface.
        {"GetPropVideoStatus", Calling(&H::GetPropVideoStatus), Control(c::control::kVideoStatus, K::Get)},
        {"GetVideoStatus", Calling(&H::GetVideoStatus), Control(c::control::kGetVideoStatus, K::Call)},
        {"SetLedState", Calling(&H::SetLedState), Control(c::control::kSetLedState, K::Call)},
        {"BeepBuzzer", Calling(&H::BeepBuzzer), Control(c::control::kBeepBuzzer, K::Call)},
        {"GetVuzazeSwVersion", Calling(&H::GetVuzazeSwVersion),
         Control(c::control::kGetVuzazeSwVersion, K::Get)},
        {"GetVuzazeHwVersion", Calling(&H::GetVuzazeHwVersion),
         Control(c::control::kGetVuzazeHwVersion, K::Get)},
        {"GetPicVersion", Calling(&H::GetPicVersion), Control(c::control::kGetKeypadPicVersion, K::Get)},
        {"SetPowerState", Calling(&H::SetPowerState), Control(c::control::kSetPowerState, K::Call)},
        {"GetPowerStates", Calling(&H::GetPowerStates), Control(c::control::kGetPowerStates, K::Call)},
        // Camera object.
        {"GetCameraLedBrightness", Calling(&H::GetCameraLedBrightness),
         Camera(c::camera::kBrightness, K::Get)},
        {"SetCameraLedBrightness", Calling(&H::SetCameraLedBrightness),
         Camera(c::camera::kBrightness, K::Set)},
        {"GetCameraSonde", Calling(&H::GetCameraSonde), Camera(c::camera::kSonde, K::Get)},
        {"SetCameraSonde", Calling(&H::SetCameraSonde), Camera(c::camera::kSonde, K::Set)},
        {"GetCameraAtex", Calling(&H::GetCameraAtex), Camera(c::camera::kAtex, K::Get)},
        {"SetCameraAtex", Calling(&H::SetCameraAtex), Camera(c::camera::kAtex, K::Set)},
        // Cooling object.
        {"GetCPUtempC", Calling(&H::GetCPUtempC), Cooling(c::cooling::kCpuTemp, K::Get)},
        {"GetFanSpeed", Calling(&H::GetFanSpeed), Cooling(c::cooling::kFanSpeed, K::Get)},
        {"SetFanCtrlMode", Calling(&H::SetFanCtrlMode), Cooling(c::cooling::kFanCtrlMode, K::Set)},
        {"GetFanCtrlMode", Calling(&H::GetFanCtrlMode), Cooling(c::cooling::kFanCtrlMode, K::Get)},
        {"SetManualFanSpeed", Calling(&H::SetManualFanSpeed), Cooling(c::cooling::kManualFanSpeed, K::Set)},
        {"GetManualFanSpeed", Calling(&H::GetManualFanSpeed), Cooling(c::cooling::kManualFanSpeed, K::Get)},
        {"SetFanCtrlRangeMinTempC", Calling(&H::SetFanCtrlRangeMinTempC),
         Cooling(c::cooling::kFanCtrlRangeMinTemp, K::Set)},
        {"GetFanCtrlRangeMinTempC", Calling(&H::GetFanCtrlRangeMinTempC),
         Cooling(c::cooling::kFanCtrlRangeMinTemp, K::Get)},
        {"SetFanCtrlRangeMaxTempC", Calling(&H::SetFanCtrlRangeMaxTempC),
         Cooling(c::cooling::kFanCtrlRangeMaxTemp, K::Set)},
        {"GetFanCtrlRangeMaxTempC", Calling(&H::GetFanCtrlRangeMaxTempC),
         Cooling(c::cooling::kFanCtrlRangeMaxTemp, K::Get)},
        {"SetCPUtempAveragingPeriod", Calling(&H::SetCPUtempAveragingPeriod),
         Cooling(c::cooling::kCpuTempAvgPeriod, K::Set)},
        {"GetCPUtempAveragingPeriod", Calling(&H::GetCPUtempAveragingPeriod),
         Cooling(c::cooling::kCpuTempAvgPeriod, K::Get)},
        {"SetEmitStatusChanges", Calling(&H::SetEmitStatusChanges),
         Cooling(c::cooling::kEmitStatusChanges, K::Set)},
        {"GetEmitStatusChanges", Calling(&H::GetEmitStatusChanges),
         Cooling(c::cooling::kEmitStatusChanges, K::Get)},
        // Power object.
        {"GetPowerSource", Calling(&H::GetPowerSource), Power(c::power::kActivePowerSource, K::Get)},
        {"GetSystemPowerLevel", Calling(&H::GetSystemPowerLevel), Power(c::power::kSystemPowerLevel, K::Get)},
        {"GetBatteryDrainMode", Calling(&H::GetBatteryDrainMode), Power(c::power::kBatteryDrainMode, K::Get)},
        {"SetBatteryDrainMode", Calling(&H::SetBatteryDrainMode), Power(c::power::kBatteryDrainMode, K::Set)},
        {"ReadBatteryVoltages", Calling(&H::ReadBatteryVoltages), Power(c::power::kBatteryVoltages, K::Get)},
        {"ReadBatteryChargePercentages", Calling(&H::ReadBatteryChargePercentages),
         Power(c::power::kBatteryChargePercentages, K::Get)},
        {"GetBatteryTypes", Calling(&H::GetBatteryTypes), Power(c::power::kBatteryTypes, K::Get)},
        {"GetLowBatteryWarnings", Calling(&H::GetLowBatteryWarnings),
         Power(c::power::kLowBatteryWarnings, K::Get)},
        {"GetPermittedActions", Calling(&H::GetPermittedActions), Power(c::power::kPermittedActions, K::Get)},
        {"GetAllPowerProperties", Calling(&H::GetAllPowerProperties), Power("", K::GetAll)},
        {"GetPowerSufficientForAction", Calling(&H::GetPowerSufficientForAction),
         Power(c::power::kGetPowerSufficientForAction, K::Call)},
        {"GetBatteryUpdateState", Calling(&H::GetBatteryUpdateState),
         Power(c::power::kGetBatteryUpdateState, K::Call)},
        {"GetBatteryUpdateDirection", Calling(&H::GetBatteryUpdateDirection),
         Power(c::power::kGetBatteryUpdateDirection, K::Call)},
        {"RequestGetBatteryData", Calling(&H::RequestGetBatteryData),
         Power(c::power::kRequestBatteryData, K::Call)},
        {"GetBatteryInfo", Calling(&H::GetBatteryInfo), Power(c::power::kGetBatteryInfo, K::Call)},
        {"GetBatteryLevelIcons", Calling(&H::GetBatteryLevelIcons),
         Power(c::power::kBatteryLevelIcons, K::Get)},
        // Remote bus.
        {"SetRemote", Calling(&H::SetRemote), Control(c::control::kSetRemote, K::Call)},
        {"SetLocal", Calling(&H::SetLocal), Control(c::control::kSetLocal, K::Call)},
        {"GetRemoteIP", Calling(&H::GetRemoteIP), kRemoteIP},
        {"GetRemoteDbusAddr", Calling(&H::GetRemoteDbusAddr), kRemoteAddress},
        {"OpenBus", OpenAndRelease, kRemoteAddress},
        // Reel objects.
        {"GetReelStatus", Calling(&H::GetReelStatus), Reel(c::reel::kStatus, K::Get)},
        {"GetReelSerialNumber", Calling(&H::GetReelSerialNumber), Reel(c::reel::kSerialNumber, K::Get)},
        {"SetReelSerialNumber", Calling(&H::SetReelSerialNumber), Reel(c::reel::kSerialNumber, K::Set)},
        {"GetReelDistanceSoftwareMode", Calling(&H::GetReelDistanceSoftwareMode),
         Distance(c::reel_distance::kMode, K::Get)},
        {"SetReelDistanceSoftwareMode", Calling(&H::SetReelDistanceSoftwareMode),
         Distance(c::reel_distance::kMode, K::Set)},
        {"GetReelDistanceAbsolute", Calling(&H::GetReelDistanceAbsolute),
         Distance(c::reel_distance::kAbsolute, K::Get)},
        {"SetReelDistanceAbsolute", Calling(&H::SetReelDistanceAbsolute),
         Distance(c::reel_distance::kAbsolute, K::Set)},
        {"GetReelDistanceRelative", Calling(&H::GetReelDistanceRelative),
         Distance(c::reel_distance::kRelative, K::Get)},
        {"GetReelCountMode", Calling(&H::GetReelCountMode), Distance(c::reel_distance::kCountMode, K::Get)},
        {"SetReelCountMode", Calling(&H::SetReelCountMode), Distance(c::reel_distance::kCountMode, K::Set)},
        {"GetReelCount", Calling(&H::GetReelCount), Distance(c::reel_distance::kCount, K::Get)},
        {"ZeroReelCount", Calling(&H::ZeroReelCount), Distance(c::reel_distance::kCount, K::Set)},
        {"SetAnalogReelDisplay", Calling(&H::SetAnalogReelDisplay), Reel(c::reel::kOverlay, K::Call)},
        {"GetReelConnected", Calling(&H::GetReelConnected), Reel(c::reel::kConnected, K::Get)},
        {"GetAllReelProperties", Calling(&H::GetAllReelProperties), Reel("", K::GetAll)},
    };
}

TEST(VuzazeRowsTest, EveryWrapperNamesItsOwnMemberOfTheContract) {
    // The remote-aware wrappers open a local connection of their own after the two reads fail.
    testbench::PrivateBuses buses;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.wrapper);
        clients_test::CallRecorder recorder;
        c.call();
        const std::vector<Recorded>& calls = recorder.Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.row);
        for (size_t i = 0; i + 1 < calls.size(); ++i)
            EXPECT_TRUE(calls[i] == kRemoteIP || calls[i] == kRemoteAddress)
                << testing::PrintToString(calls[i]);
    }
}

}  // namespace
