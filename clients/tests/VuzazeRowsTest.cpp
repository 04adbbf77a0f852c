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

// One wrapper's check: its name for the trace, a call with default arguments, and the exchange it
// must end with.
struct Case {
    const char* wrapper;
    std::function<void()> call;
    Recorded row;  // the exchange the wrapper makes last
};

// Every row carries c::kServiceName, so a wrapper addressing another bus name fails as surely as
// one naming the wrong member.
Recorded Row(const char* path, const char* interface, const char* member, Kind kind) {
    return {c::kServiceName, path, interface, member, kind};
}
// Each helper fixes one object's path and interface, e.g. Cooling(m, K::Set) gives {service,
// cooling path, cooling interface, m, Set}.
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
// The distance object has its own path and interface constants, apart from Reel's.
Recorded Distance(const char* member, Kind kind) {
    return Row(c::reel_distance::kPath, c::reel_distance::kInterface, member, kind);
}

// What OpenBus reads before it opens a connection; the remote-aware wrappers make these first.
const Recorded kRemoteIP = Control(c::control::RemoteIP.Name(), Kind::Get);
// The OpenBus case expects this read as its last exchange; both reads are the only exchanges
// allowed before any wrapper's own.
const Recorded kRemoteAddress = Control(c::control::RemoteDBusAddress.Name(), Kind::Get);

// A call of a wrapper with a value-initialised local for each of its arguments.
template <typename... Args>
std::function<void()> Calling(int (*wrapper)(Args...)) {
    // Args is deduced from the wrapper's signature, and decay_t turns reference and const
    // parameters into plain types. For int(*)(int&, int&) the tuple is tuple<int, int>{0, 0}, and
    // std::apply binds the references to its elements. The returned code is dropped, since only
    // the exchange is checked.
    return [wrapper] {
        // The braces value-initialise every element: zeros, false, empty strings. So any wrapper
        // whose parameters are all default-constructible fits.
        std::tuple<std::decay_t<Args>...> values{};
        std::apply(wrapper, values);
    };
}

// OpenBus hands its result through bus.out() on a RemoteBus local, which ends at this function's
// return, so it cannot go through Calling.
void OpenAndRelease() {
    base::RemoteBus bus;
    H::OpenBus(bus.out());
}

// Case order is free, since each case gets its own recorder.
std::vector<Case> Cases() {
    using K = Kind;
    // Several rows pair a wrapper with a member of another name or kind: GetPicVersion reads
    // GetKeypadPicVersion, the two version getters are property reads, ZeroReelCount writes Count,
    // SetAnalogReelDisplay calls Overlay and RequestGetBatteryData calls RequestBatteryData. The
    // GetAll rows carry an empty member.
    return {
        // Control interface.
        {"GetPropVideoStatus", Calling(&H::GetPropVideoStatus),
         Control(c::control::VideoStatus.Name(), K::Get)},
        {"GetVideoStatus", Calling(&H::GetVideoStatus), Control(c::control::GetVideoStatus.Name(), K::Call)},
        {"SetLedState", Calling(&H::SetLedState), Control(c::control::SetLedState.Name(), K::Call)},
        {"BeepBuzzer", Calling(&H::BeepBuzzer), Control(c::control::BeepBuzzer.Name(), K::Call)},
        {"GetVuzazeSwVersion", Calling(&H::GetVuzazeSwVersion),
         Control(c::control::GetVuzazeSwVersion.Name(), K::Get)},
        {"GetVuzazeHwVersion", Calling(&H::GetVuzazeHwVersion),
         Control(c::control::GetVuzazeHwVersion.Name(), K::Get)},
        {"GetPicVersion", Calling(&H::GetPicVersion),
         Control(c::control::GetKeypadPicVersion.Name(), K::Get)},
        {"SetPowerState", Calling(&H::SetPowerState), Control(c::control::SetPowerState.Name(), K::Call)},
        {"GetPowerStates", Calling(&H::GetPowerStates), Control(c::control::GetPowerStates.Name(), K::Call)},
        // Camera object.
        {"GetCameraLedBrightness", Calling(&H::GetCameraLedBrightness),
         Camera(c::camera::Brightness.Name(), K::Get)},
        {"SetCameraLedBrightness", Calling(&H::SetCameraLedBrightness),
         Camera(c::camera::Brightness.Name(), K::Set)},
        {"GetCameraSonde", Calling(&H::GetCameraSonde), Camera(c::camera::Sonde.Name(), K::Get)},
        {"SetCameraSonde", Calling(&H::SetCameraSonde), Camera(c::camera::Sonde.Name(), K::Set)},
        {"GetCameraAtex", Calling(&H::GetCameraAtex), Camera(c::camera::Atex.Name(), K::Get)},
        {"SetCameraAtex", Calling(&H::SetCameraAtex), Camera(c::camera::Atex.Name(), K::Set)},
        // Cooling object.
        {"GetCPUtempC", Calling(&H::GetCPUtempC), Cooling(c::cooling::CpuTemp.Name(), K::Get)},
        {"GetFanSpeed", Calling(&H::GetFanSpeed), Cooling(c::cooling::FanSpeed.Name(), K::Get)},
        {"SetFanCtrlMode", Calling(&H::SetFanCtrlMode), Cooling(c::cooling::FanCtrlMode.Name(), K::Set)},
        {"GetFanCtrlMode", Calling(&H::GetFanCtrlMode), Cooling(c::cooling::FanCtrlMode.Name(), K::Get)},
        {"SetManualFanSpeed", Calling(&H::SetManualFanSpeed),
         Cooling(c::cooling::ManualFanSpeed.Name(), K::Set)},
        {"GetManualFanSpeed", Calling(&H::GetManualFanSpeed),
         Cooling(c::cooling::ManualFanSpeed.Name(), K::Get)},
        {"SetFanCtrlRangeMinTempC", Calling(&H::SetFanCtrlRangeMinTempC),
         Cooling(c::cooling::FanCtrlRangeMinTemp.Name(), K::Set)},
        {"GetFanCtrlRangeMinTempC", Calling(&H::GetFanCtrlRangeMinTempC),
         Cooling(c::cooling::FanCtrlRangeMinTemp.Name(), K::Get)},
        {"SetFanCtrlRangeMaxTempC", Calling(&H::SetFanCtrlRangeMaxTempC),
         Cooling(c::cooling::FanCtrlRangeMaxTemp.Name(), K::Set)},
        {"GetFanCtrlRangeMaxTempC", Calling(&H::GetFanCtrlRangeMaxTempC),
         Cooling(c::cooling::FanCtrlRangeMaxTemp.Name(), K::Get)},
        {"SetCPUtempAveragingPeriod", Calling(&H::SetCPUtempAveragingPeriod),
         Cooling(c::cooling::CpuTempAvgPeriod.Name(), K::Set)},
        {"GetCPUtempAveragingPeriod", Calling(&H::GetCPUtempAveragingPeriod),
         Cooling(c::cooling::CpuTempAvgPeriod.Name(), K::Get)},
        {"SetEmitStatusChanges", Calling(&H::SetEmitStatusChanges),
         Cooling(c::cooling::EmitStatusChanges.Name(), K::Set)},
        {"GetEmitStatusChanges", Calling(&H::GetEmitStatusChanges),
         Cooling(c::cooling::EmitStatusChanges.Name(), K::Get)},
        // Power object.
        {"GetPowerSource", Calling(&H::GetPowerSource), Power(c::power::ActivePowerSource.Name(), K::Get)},
        {"GetSystemPowerLevel", Calling(&H::GetSystemPowerLevel),
         Power(c::power::SystemPowerLevel.Name(), K::Get)},
        {"GetBatteryDrainMode", Calling(&H::GetBatteryDrainMode),
         Power(c::power::BatteryDrainMode.Name(), K::Get)},
        {"SetBatteryDrainMode", Calling(&H::SetBatteryDrainMode),
         Power(c::power::BatteryDrainMode.Name(), K::Set)},
        {"ReadBatteryVoltages", Calling(&H::ReadBatteryVoltages),
         Power(c::power::BatteryVoltages.Name(), K::Get)},
        {"ReadBatteryChargePercentages", Calling(&H::ReadBatteryChargePercentages),
         Power(c::power::BatteryChargePercentages.Name(), K::Get)},
        {"GetBatteryTypes", Calling(&H::GetBatteryTypes), Power(c::power::BatteryTypes.Name(), K::Get)},
        {"GetLowBatteryWarnings", Calling(&H::GetLowBatteryWarnings),
         Power(c::power::LowBatteryWarnings.Name(), K::Get)},
        {"GetPermittedActions", Calling(&H::GetPermittedActions),
         Power(c::power::PermittedActions.Name(), K::Get)},
        {"GetAllPowerProperties", Calling(&H::GetAllPowerProperties), Power("", K::GetAll)},
        {"GetPowerSufficientForAction", Calling(&H::GetPowerSufficientForAction),
         Power(c::power::GetPowerSufficientForAction.Name(), K::Call)},
        {"GetBatteryUpdateState", Calling(&H::GetBatteryUpdateState),
         Power(c::power::GetBatteryUpdateState.Name(), K::Call)},
        {"GetBatteryUpdateDirection", Calling(&H::GetBatteryUpdateDirection),
         Power(c::power::GetBatteryUpdateDirection.Name(), K::Call)},
        {"RequestGetBatteryData", Calling(&H::RequestGetBatteryData),
         Power(c::power::RequestBatteryData.Name(), K::Call)},
        {"GetBatteryInfo", Calling(&H::GetBatteryInfo), Power(c::power::GetBatteryInfo.Name(), K::Call)},
        {"GetBatteryLevelIcons", Calling(&H::GetBatteryLevelIcons),
         Power(c::power::BatteryLevelIcons.Name(), K::Get)},
        // Remote bus.
        {"SetRemote", Calling(&H::SetRemote), Control(c::control::SetRemote.Name(), K::Call)},
        {"SetLocal", Calling(&H::SetLocal), Control(c::control::SetLocal.Name(), K::Call)},
        {"GetRemoteIP", Calling(&H::GetRemoteIP), kRemoteIP},
        {"GetRemoteDbusAddr", Calling(&H::GetRemoteDbusAddr), kRemoteAddress},
        {"OpenBus", OpenAndRelease, kRemoteAddress},
        // Reel objects.
        {"GetReelStatus", Calling(&H::GetReelStatus), Reel(c::reel::Status.Name(), K::Get)},
        {"GetReelSerialNumber", Calling(&H::GetReelSerialNumber), Reel(c::reel::SerialNumber.Name(), K::Get)},
        {"SetReelSerialNumber", Calling(&H::SetReelSerialNumber), Reel(c::reel::SerialNumber.Name(), K::Set)},
        {"GetReelDistanceSoftwareMode", Calling(&H::GetReelDistanceSoftwareMode),
         Distance(c::reel_distance::Mode.Name(), K::Get)},
        {"SetReelDistanceSoftwareMode", Calling(&H::SetReelDistanceSoftwareMode),
         Distance(c::reel_distance::Mode.Name(), K::Set)},
        {"GetReelDistanceAbsolute", Calling(&H::GetReelDistanceAbsolute),
         Distance(c::reel_distance::Absolute.Name(), K::Get)},
        {"SetReelDistanceAbsolute", Calling(&H::SetReelDistanceAbsolute),
         Distance(c::reel_distance::Absolute.Name(), K::Set)},
        {"GetReelDistanceRelative", Calling(&H::GetReelDistanceRelative),
         Distance(c::reel_distance::Relative.Name(), K::Get)},
        {"GetReelCountMode", Calling(&H::GetReelCountMode),
         Distance(c::reel_distance::CountMode.Name(), K::Get)},
        {"SetReelCountMode", Calling(&H::SetReelCountMode),
         Distance(c::reel_distance::CountMode.Name(), K::Set)},
        {"GetReelCount", Calling(&H::GetReelCount), Distance(c::reel_distance::Count.Name(), K::Get)},
        {"ZeroReelCount", Calling(&H::ZeroReelCount), Distance(c::reel_distance::Count.Name(), K::Set)},
        {"SetAnalogReelDisplay", Calling(&H::SetAnalogReelDisplay), Reel(c::reel::Overlay.Name(), K::Call)},
        {"GetReelConnected", Calling(&H::GetReelConnected), Reel(c::reel::Connected.Name(), K::Get)},
        {"GetAllReelProperties", Calling(&H::GetAllReelProperties), Reel("", K::GetAll)},
    };
}

TEST(VuzazeRowsTest, EveryWrapperNamesItsOwnMemberOfTheContract) {
    // The remote-aware wrappers open a local connection of their own after the two reads fail.
    testbench::PrivateBuses buses;
    // A fresh CallRecorder per case, made before the call, so one case's exchanges never count for
    // another.
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.wrapper);
        clients_test::CallRecorder recorder;
        // No server answers, so the wrapper's result is ignored; the recorded exchange is all that
        // is checked.
        c.call();
        const std::vector<Recorded>& calls = recorder.Calls();
        // ASSERT returns from the whole test, so a wrapper that makes no exchange also stops every
        // later case.
        ASSERT_FALSE(calls.empty());
        // Only the last exchange has to be the wrapper's own row.
        EXPECT_EQ(calls.back(), c.row);
        // Every earlier exchange must be one of the two remote reads. For calls {IP, address,
        // property read}, indexes 0 and 1 are checked; the i + 1 form never computes size() - 1.
        for (size_t i = 0; i + 1 < calls.size(); ++i)
            EXPECT_TRUE(calls[i] == kRemoteIP || calls[i] == kRemoteAddress)
                << testing::PrintToString(calls[i]);
    }
}

}  // namespace
