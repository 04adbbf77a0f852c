/*
 * Runs the CPU fan. The constructor binds six "cooling" settings to the setters, and Init reads
 * them, starts the fan, registers the vtable and arms a one-second one-shot timer that re-arms
 * itself on every tick. Each tick reads the thermal zone, folds the reading into an exponential
 * moving average and, in automatic mode, maps that average linearly onto a fan speed of 0 to 100
 * between the minimum and maximum temperatures. The setters keep minimum below maximum, announce
 * their changes through PropertiesChanged and send any new speed to the fan device by ioctl. Too
 * many failed reads in a row push the fan to full speed.
 */
#include "DBusObjectCooling.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "DeviceIo.h"
#include "base/Log.h"
#include "clients/VuzazeContract.h"
#include "common/BoardPaths.h"
#include "common/HalUtils.h"

namespace Vuzazed {

namespace {

constexpr const char* kCpuTemperature = "/sys/class/thermal/thermal_zone0/temp";
constexpr const char* kSettingsSection = "cooling";
constexpr uint64_t kTickUsec = 1000000;

const std::map<int, std::string> kModeNames = {
    {DBusObjectCooling::kManualMode, "manual"},
    {DBusObjectCooling::kAutomaticMode, "automatic"},
};
const std::string kUnknownMode = "Unknown mode";

// One open of the fan device for a few ioctls, off the loop within the call bound. The fan has no
// way to report a failure that we could act on, so failures are left alone.
void CommandFan(std::initializer_list<std::pair<unsigned long, long>> list) {
    // An initializer_list only refers to its elements, so they are copied into a vector that the
    // lambda captures by value.
    std::vector<std::pair<unsigned long, long>> commands(list);
    OnDevice(
        paths::kArmSensors,
        [commands] {
            DeviceIo& io = DeviceIo::Current();
            const int fd = io.Open(paths::kArmSensors, O_RDWR | O_NONBLOCK);
            if (fd < 0) return false;
            for (const auto& [request, argument] : commands) io.Ioctl(fd, request, argument);
            io.Close(fd);
            return true;
        },
        false);
}

void SendFanSpeed(uint8_t speed) {
    // The speed goes out as two ioctls, set and then apply, with the same argument.
    CommandFan({{DBusObjectCooling::kFanSpeedIoctl, speed}, {DBusObjectCooling::kFanSpeedApplyIoctl, speed}});
}

DBusObjectCooling* Self(void* userdata) {
    return static_cast<DBusObjectCooling*>(userdata);
}

}  // namespace

const std::string& DBusObjectCooling::ModeName(int mode) {
    auto it = kModeNames.find(mode);
    // An unknown mode returns a reference to the shared constant, so the reference stays valid
    // after the call.
    return it != kModeNames.end() ? it->second : kUnknownMode;
}

int DBusObjectCooling::ModeFromName(const std::string& name) {
    for (const auto& [mode, modeName] : kModeNames) {
        if (modeName == name) return mode;
    }
    // Names must match exactly; any other name, "Manual" for example, falls back to automatic.
    return kAutomaticMode;
}

DBusObjectCooling::DBusObjectCooling(sd_bus* bus, sd_event* event, StartupSettings* reads)
    : DbusObject(kPath, kInterface),
      bus(bus),
      event(event),
      settings(kSettingsSection,
               {
                   Settingsd::Bind<std::string>("fanCtrlMode",
                                                [this](const std::string& v) { SetFanCtrlMode(v); }),
                   Settingsd::Bind<uint32_t>(
                       "manualFanSpeed", [this](uint32_t v) { SetManualFanSpeed(static_cast<uint8_t>(v)); }),
                   Settingsd::Bind<int32_t>(
                       "fanCtrlRangeMinTempC",
                       [this](int32_t v) { SetFanCtrlRangeMinTemp(static_cast<int16_t>(v)); }),
                   Settingsd::Bind<int32_t>(
                       "fanCtrlRangeMaxTempC",
                       [this](int32_t v) { SetFanCtrlRangeMaxTemp(static_cast<int16_t>(v)); }),
                   Settingsd::Bind<uint32_t>(
                       "cpuTempAvgPeriod",
                       [this](uint32_t v) { SetCPUtempAveragingPeriod(static_cast<uint8_t>(v)); }),
                   // A failed read of this one is reported by the settings client's own line alone.
                   Settingsd::Bind<bool>(
                       "emitStatusChanges", [this](bool v) { SetEmitStatusChanges(v); }, false),
               }),
      startupReads(reads) {
    // Init runs inside the constructor, so the object is registered and its timer armed as soon as
    // it exists.
    Init();
}

int32_t DBusObjectCooling::Init() {
    // The object is registered further down, so the setters announce nothing of these.
    StartupSettings once;
    (startupReads ? *startupReads : once).Read(settings, __PRETTY_FUNCTION__);

    Log(LOG_DEBUG, "%s: fanCtrlMode rtn %u", __PRETTY_FUNCTION__, static_cast<unsigned>(fanCtrlMode));
    Log(LOG_DEBUG, "%s: manualFanSpeed %u", __PRETTY_FUNCTION__, static_cast<unsigned>(manualFanSpeed));
    Log(LOG_DEBUG, "%s: fanSpeed %u", __PRETTY_FUNCTION__, static_cast<unsigned>(fanSpeed));
    Log(LOG_DEBUG, "%s: fanCtrlRange.minTemp %d", __PRETTY_FUNCTION__, rangeMinTemp);
    Log(LOG_DEBUG, "%s: fanCtrlRange.maxTemp %d", __PRETTY_FUNCTION__, rangeMaxTemp);
    Log(LOG_DEBUG, "%s: cpuTempRecAvAlpha %f", __PRETTY_FUNCTION__, alpha);
    Log(LOG_DEBUG, "%s: emitStatusChanges %s", __PRETTY_FUNCTION__, emitStatusChanges ? "Yes" : "No");

    StartFan();

    int32_t registered = InitializeVtable();
    // Without an event loop the registration result is returned and no timer is started.
    if (event == nullptr) return registered;
    uint64_t now = 0;
    int32_t timed = sd_event_now(event, CLOCK_MONOTONIC, &now);
    if (timed >= 0)
        timed = sd_event_add_time(event, timer.out(), CLOCK_MONOTONIC, now + kTickUsec, 0,
                                  UpdateCoolingStateTimer, this);
    if (timed >= 0) timed = sd_event_source_set_enabled(timer.get(), SD_EVENT_ONESHOT);
    if (timed < 0) Log(LOG_ERR, "%s: Failed to start the cooling timer: %d", __PRETTY_FUNCTION__, timed);
    // Both values are either 0 or negative, and OR-ing a negative int with anything stays
    // negative, so the result is 0 only when both steps succeeded.
    return registered | timed;
}

void DBusObjectCooling::StartFan() {
    fanStart.Run([this] {
        CommandFan({{kFanInitIoctl, 0}});
        SendFanSpeed(fanSpeed);
    });
}

bool DBusObjectCooling::CatchUp() {
    // Retries the fan start while fanStart says it is due, and reports whether it has been taken.
    if (fanStart.Due()) StartFan();
    return fanStart.Taken();
}

int32_t DBusObjectCooling::InitializeVtable() {
    using C = DBusObjectCooling;
    const uint64_t flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    int r = Korrin::BuildVtable(
        vtable,
        {
            Korrin::Property<&C::FanCtrlModeName, &C::SetFanCtrlMode>(contract::cooling::FanCtrlMode, flags),
            Korrin::Property<&C::ManualFanSpeed, &C::SetManualFanSpeedAtMostFull>(
                contract::cooling::ManualFanSpeed, flags),
            Korrin::Property<&C::RangeMinTemp, &C::SetFanCtrlRangeMinTemp>(
                contract::cooling::FanCtrlRangeMinTemp, flags),
            Korrin::Property<&C::RangeMaxTemp, &C::SetFanCtrlRangeMaxTemp>(
                contract::cooling::FanCtrlRangeMaxTemp, flags),
            Korrin::Property<&C::AveragingPeriod, &C::SetCPUtempAveragingPeriod>(
                contract::cooling::CpuTempAvgPeriod, flags),
            Korrin::Property<&C::EmitStatusChanges, &C::SetEmitStatusChanges>(
                contract::cooling::EmitStatusChanges, flags),
            Korrin::ReadOnlyProperty<&C::RoundedCpuTemp>(contract::cooling::CpuTemp, flags),
            Korrin::ReadOnlyProperty<&C::FanSpeed>(contract::cooling::FanSpeed, flags),
        });
    if (r >= 0) r = Register(bus);
    if (r < 0) Log(LOG_ERR, "%s: Failed to register cooling vtable: %d", __PRETTY_FUNCTION__, r);
    return r;
}

void DBusObjectCooling::SetFanCtrlMode(const std::string& name) {
    const int mode = ModeFromName(name);
    // Setting the same mode again does nothing and emits no signal.
    if (mode == fanCtrlMode) return;
    fanCtrlMode = mode;
    EmitPropertiesChanged({"FanCtrlMode"});
    // Switching to manual applies the stored manual speed, and switching to automatic recomputes
    // the speed from the current average.
    SetFanSpeed(fanCtrlMode == kAutomaticMode ? CalcAutoFanSpeed() : manualFanSpeed);
}

void DBusObjectCooling::SetManualFanSpeed(uint8_t speed) {
    // An unchanged value is neither logged nor announced.
    if (speed == manualFanSpeed) return;
    manualFanSpeed = speed;
    Log(LOG_INFO, "%s: manualFanSpeed updated: %u", __PRETTY_FUNCTION__, static_cast<unsigned>(speed));
    EmitPropertiesChanged({"ManualFanSpeed"});
    if (fanCtrlMode == kManualMode) SetFanSpeed(manualFanSpeed);
}

void DBusObjectCooling::SetFanCtrlRangeMinTemp(int16_t temp) {
    // The high end sits one above the low end at least, and must stay representable.
    temp = std::min<int16_t>(temp, std::numeric_limits<int16_t>::max() - 1);
    if (temp == rangeMinTemp) return;
    rangeMinTemp = temp;
    if (rangeMinTemp < rangeMaxTemp) {
        EmitPropertiesChanged({"FanCtrlRangeMinTemp"});
    } else {
        // For example, a minimum of 40 with a maximum of 35 moves the maximum to 41, and both
        // properties are announced.
        rangeMaxTemp = static_cast<int16_t>(rangeMinTemp + 1);
        Log(LOG_ERR, "%s: fanCtrlRange minTemp >= maxTemp.  Updating maxTemp to: %u", __PRETTY_FUNCTION__,
            static_cast<unsigned>(rangeMaxTemp));
        EmitPropertiesChanged({"FanCtrlRangeMinTemp", "FanCtrlRangeMaxTemp"});
    }
    if (fanCtrlMode == kAutomaticMode) SetFanSpeed(CalcAutoFanSpeed());
}

void DBusObjectCooling::SetFanCtrlRangeMaxTemp(int16_t temp) {
    // Mirrors the minimum setter: the floor of -32767 leaves room for a minimum one below it.
    temp = std::max<int16_t>(temp, std::numeric_limits<int16_t>::min() + 1);
    if (temp == rangeMaxTemp) return;
    rangeMaxTemp = temp;
    if (rangeMinTemp < rangeMaxTemp) {
        EmitPropertiesChanged({"FanCtrlRangeMaxTemp"});
    } else {
        rangeMinTemp = static_cast<int16_t>(rangeMaxTemp - 1);
        Log(LOG_ERR, "%s: fanCtrlRange maxTemp <= minTemp.  Updating minTemp to: %u", __PRETTY_FUNCTION__,
            static_cast<unsigned>(rangeMinTemp));
        EmitPropertiesChanged({"FanCtrlRangeMinTemp", "FanCtrlRangeMaxTemp"});
    }
    if (fanCtrlMode == kAutomaticMode) SetFanSpeed(CalcAutoFanSpeed());
}

void DBusObjectCooling::SetCPUtempAveragingPeriod(uint8_t period) {
    // A period of 0 would make the filter weight infinite; the shortest period is one reading.
    const double weight = 1.0 / std::max<uint8_t>(period, 1);
    if (weight == alpha) return;
    alpha = weight;
    EmitPropertiesChanged({"CpuTempAvgPeriod"});
}

void DBusObjectCooling::SetFanSpeed(uint8_t speed) {
    // An unchanged speed is not sent to the device again.
    if (speed == fanSpeed) return;
    fanSpeed = speed;
    SendFanSpeed(speed);
    // In automatic mode only a move of more than one step from the last announced speed is
    // signalled: from 50, a change to 51 stays silent, and a later 52 is announced.
    const bool bigStep = std::abs(static_cast<int>(speed) - static_cast<int>(lastAnnouncedFanSpeed)) > 1;
    if (emitStatusChanges && (bigStep || fanCtrlMode == kManualMode)) {
        lastAnnouncedFanSpeed = speed;
        EmitPropertiesChanged({"FanSpeed"});
    }
}

int16_t DBusObjectCooling::RoundedCpuTemp() const {
    // Rounds half up, so 41.5 becomes 42, then clamps to the int16_t range before the cast.
    const double rounded = std::trunc(cpuTemp + 0.5);
    return static_cast<int16_t>(std::clamp<double>(rounded, std::numeric_limits<int16_t>::min(),
                                                   std::numeric_limits<int16_t>::max()));
}

uint8_t DBusObjectCooling::AveragingPeriod() const {
    // alpha is always 1 / n for a whole n; truncating 1 / alpha would give n - 1 for some n.
    return static_cast<uint8_t>(std::lround(1.0 / alpha));
}

bool DBusObjectCooling::ReadCurrentCPUtemp(double& temp) {
    std::string text;
    // Reads at most 64 characters and keeps only the first line.
    HAL::Utils::ReadText(kCpuTemperature, 64, text);
    const std::string line = text.substr(0, text.find('\n'));
    errno = 0;
    char* end = nullptr;
    const long long millidegrees = std::strtoll(line.c_str(), &end, 10);
    // Rejects text with no digits (for example an empty file), an overflow, and any value outside
    // int. For example, "45123" becomes 45.123 degrees.
    if (end == line.c_str() || errno == ERANGE || millidegrees < std::numeric_limits<int>::min() ||
        millidegrees > std::numeric_limits<int>::max()) {
        Log(LOG_ERR, "%s: Unable to interpret value as int: %s", __PRETTY_FUNCTION__, line.c_str());
        return false;
    }
    temp = static_cast<double>(millidegrees) * 0.001;
    return true;
}

void DBusObjectCooling::UpdateCoolingState() {
    double temp = 0.0;
    if (ReadCurrentCPUtemp(temp)) {
        readFailures = 0;
        UpdateCPUtempRecAv(temp);
    } else {
        // The count stops at kReadFailureLimit + 1, so it cannot wrap, and it stays beyond the
        // limit until a good read resets it.
        if (readFailures <= kReadFailureLimit) ++readFailures;
        Log(LOG_ERR, "%s: Failed to read CPU temp.  Consecutive read failures %u", __PRETTY_FUNCTION__,
            static_cast<unsigned>(readFailures));
    }
    // The automatic speed is recomputed even after a failed read, which is how the failure limit
    // reaches the fan.
    if (fanCtrlMode == kAutomaticMode) SetFanSpeed(CalcAutoFanSpeed());
}

void DBusObjectCooling::UpdateCPUtempRecAv(double temp) {
    const int16_t before = RoundedCpuTemp();
    if (initialPass) {
        Log(LOG_DEBUG, "%s: Initial pass", __PRETTY_FUNCTION__);
        // The first reading seeds the average directly instead of pulling it up from 0.
        cpuTemp = temp;
        initialPass = false;
    } else {
        // For example, alpha 0.25, an average of 40 and a reading of 48 give 42.
        cpuTemp = (1.0 - alpha) * cpuTemp + alpha * temp;
    }
    // A change is announced only when the rounded value changes and the average has moved more
    // than 0.5 since the last announcement.
    if (RoundedCpuTemp() != before && emitStatusChanges && std::fabs(cpuTemp - lastAnnouncedCpuTemp) > 0.5) {
        lastAnnouncedCpuTemp = cpuTemp;
        EmitPropertiesChanged({"CpuTemp"});
    }
}

uint8_t DBusObjectCooling::CalcAutoFanSpeed() {
    // Past the limit the fan runs at 100 whatever the temperature; the log line is written only
    // when the speed is not already 100.
    if (readFailures > kReadFailureLimit) {
        if (fanSpeed != 100)
            Log(LOG_ERR, "%s: Successive CPU temp read failures beyond limit (%u) - Set fan to full.",
                __PRETTY_FUNCTION__, static_cast<unsigned>(kReadFailureLimit));
        return 100;
    }
    // Linear between the limits, with the setters keeping minimum below maximum: minimum 30,
    // maximum 70 and an average of 50 give 50, and anything below 30 clamps to 0.
    const double speed = (cpuTemp - rangeMinTemp) * 100.0 / (rangeMaxTemp - rangeMinTemp);
    return static_cast<uint8_t>(std::clamp(speed, 0.0, 100.0));
}

int DBusObjectCooling::UpdateCoolingStateTimer(sd_event_source* source, uint64_t due, void* userdata) {
    // Exceptions are caught so that none escapes into sd-event's C callback, and the timer is
    // re-armed either way.
    try {
        Self(userdata)->UpdateCoolingState();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "%s: %s", __PRETTY_FUNCTION__, e.what());
    } catch (...) {
        Log(LOG_ERR, "%s: unknown exception", __PRETTY_FUNCTION__);
    }
    // From the due time, not from now, so the ticks keep their one-second rhythm.
    sd_event_source_set_time(source, due + kTickUsec);
    sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
    return 0;
}

void DBusObjectCooling::SetManualFanSpeedAtMostFull(uint8_t speed) {
    // Caps client writes at 100 before the ordinary setter stores the value and applies it.
    SetManualFanSpeed(std::min<uint8_t>(speed, 100));
}

}  // namespace Vuzazed
