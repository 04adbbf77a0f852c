#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <string>

#include "StartupSettings.h"
#include "base/Handles.h"
#include "clients/VuzazeContract.h"
#include "korrin/DbusObject.h"

namespace Vuzazed {

// Runs the unit's fan. Once a second the CPU temperature is read and filtered; in automatic mode
// the fan speed follows where the filtered temperature lies in the configured range, in manual
// mode the fan runs at the manual speed. The fan is driven through ioctls on /dev/arm-sensors.
// The cooling section of the settings sets it up at start and whenever it changes.
class DBusObjectCooling : public Korrin::DbusObject {
public:
    static constexpr const char* kPath = contract::cooling::kPath;
    static constexpr const char* kInterface = contract::cooling::kInterface;
    static constexpr int kManualMode = 0;
    static constexpr int kAutomaticMode = 1;
    // Consecutive failed temperature reads beyond which the fan runs at full speed.
    static constexpr uint8_t kReadFailureLimit = 10;
    static constexpr unsigned long kFanInitIoctl = 0x40040501;
    static constexpr unsigned long kFanSpeedIoctl = 0x40040502;
    static constexpr unsigned long kFanSpeedApplyIoctl = 0x40040503;

    // Reads the cooling settings (through `reads`, which keeps what start-up leaves unread, when
    // given), starts the fan and the one-second timer (none without a loop).
    DBusObjectCooling(sd_bus* bus, sd_event* event, StartupSettings* reads = nullptr);
    DBusObjectCooling(const DBusObjectCooling&) = delete;
    DBusObjectCooling& operator=(const DBusObjectCooling&) = delete;

    // Each setter does nothing when the value equals the stored one.
    void SetFanCtrlMode(const std::string& name);
    void SetManualFanSpeed(uint8_t speed);
    void SetFanCtrlRangeMinTemp(int16_t temp);
    void SetFanCtrlRangeMaxTemp(int16_t temp);
    void SetCPUtempAveragingPeriod(uint8_t period);
    void SetEmitStatusChanges(bool emit) { emitStatusChanges = emit; }
    void SetFanSpeed(uint8_t speed);

    // One tick of the timer: read and filter the temperature and, in automatic mode, set the fan.
    void UpdateCoolingState();

    int FanCtrlMode() const { return fanCtrlMode; }
    uint8_t FanSpeed() const { return fanSpeed; }
    uint8_t ManualFanSpeed() const { return manualFanSpeed; }
    int16_t RangeMinTemp() const { return rangeMinTemp; }
    int16_t RangeMaxTemp() const { return rangeMaxTemp; }
    double CpuTemp() const { return cpuTemp; }
    int16_t RoundedCpuTemp() const;
    uint8_t AveragingPeriod() const;
    bool EmitStatusChanges() const { return emitStatusChanges; }

    // The cooling section's keys and the setters they go to, read at start-up and applied again
    // to every change the settings daemon announces.
    const SettingsTable& Settings() const { return settings; }

    // Starts the fan now when the start had no time left for it; whether it is started.
    bool CatchUp();

    // "manual" or "automatic"; "Unknown mode" for any other mode.
    static const std::string& ModeName(int mode);
    // The mode of a name; a name that is neither selects automatic mode.
    static int ModeFromName(const std::string& name);

private:
    int32_t Init();
    int32_t InitializeVtable();
    void StartFan();
    bool ReadCurrentCPUtemp(double& temp);
    void UpdateCPUtempRecAv(double temp);
    uint8_t CalcAutoFanSpeed();

    static int UpdateCoolingStateTimer(sd_event_source* source, uint64_t due, void* userdata);

    // What the properties show and take, where it is not what the setters above take.
    std::string FanCtrlModeName() const { return ModeName(fanCtrlMode); }
    // A client cannot ask for more than full speed.
    void SetManualFanSpeedAtMostFull(uint8_t speed);

    sd_bus* bus;
    sd_event* event;
    base::EventSource timer;
    const SettingsTable settings;
    StartupSettings* startupReads;
    BoardStep fanStart;

    int fanCtrlMode = kAutomaticMode;
    uint8_t fanSpeed = 50;
    // Until the settings say otherwise, a switch to manual mode runs the fan at full speed.
    uint8_t manualFanSpeed = 100;
    int16_t rangeMinTemp = 30;
    int16_t rangeMaxTemp = 70;
    double cpuTemp = 30.0;
    double alpha = 0.125;
    bool initialPass = true;
    uint8_t readFailures = 0;
    bool emitStatusChanges = true;
    double lastAnnouncedCpuTemp = -100.0;
    uint8_t lastAnnouncedFanSpeed = 128;
};

}  // namespace Vuzazed
