/*
 * run() goes through OrvoArmControl queries in a fixed order (version, arm state, power states,
 * keypad, reel, batteries), printing each answer, then switches the reel overlay and the LCD with
 * pauses in between. A failed query prints a note and the run goes on, so it returns only 0. The
 * pauses go through the Sleep given to the constructor, so a caller can pass one that returns at
 * once instead of defaultSleep.
 */
#include "ArmInterfaceTask.h"

#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "common/OrvoArmControl.h"
#include "common/System.h"

namespace {

using lc::OrvoArmControl;

// Used after each overlay and LCD step: four pauses, eight seconds with defaultSleep.
constexpr unsigned kPauseSeconds = 2;

void printBattery(const batteryInfo_t& b) {
    std::printf("Pelko Type: %c\n", static_cast<char>(b.pelko_type));
    // The width comes from sizeof, so the serial number and date need no terminator.
    std::printf("SN: %.*s\n", static_cast<int>(sizeof b.serial_num), b.serial_num);
    std::printf("Manu Date: %.*s\n", static_cast<int>(sizeof b.manu_date), b.manu_date);
    std::printf("Capacity: %lu\n", static_cast<unsigned long>(b.bat_capacity));
    std::printf("Charge Discharge cycle: %lu\n", static_cast<unsigned long>(b.bat_chrg_dischrg_cycle));
    std::printf("Bat Vs: %d\n", b.bat_vs);
    std::printf("Bat Hw: %d\n", b.bat_hw);
    std::printf("Bat Update Self Vs: %d\n", b.bat_self_soft_vs);
    std::printf("Bat Update itf Vs: %d\n", b.bat_itf_soft_vs);
    std::printf("Bat Update chrg Vs: %d\n", b.bat_charger_soft_vs);
}

}  // namespace

// The stored Sleep is used for every pause in run().
ArmInterfaceTask::ArmInterfaceTask(Sleep sleep) : sleep_(std::move(sleep)) {}

void ArmInterfaceTask::defaultSleep(unsigned seconds) {
    ::sleep(seconds);
}

int ArmInterfaceTask::run() {
    std::printf("Getting Version: ");
    std::puts(OrvoArmControl::GetVuzazeSwVersion().c_str());

    std::printf("Getting state: ");
    int mode = 0, powerUpKey = 0;
    uint32_t fault = 0;
    // Values are printed only when the call reports success.
    if (OrvoArmControl::GetArmState(mode, powerUpKey, fault))
        std::printf("Mode: %i Powerup Key: %i Flt State: 0x%x\n", mode, powerUpKey, fault);
    else
        std::puts("failed");

    std::printf("Getting power states: ");
    std::vector<bool> states;
    if (!OrvoArmControl::GetPowerStates(states)) {
        std::puts("failed");
    } else {
        std::printf("States: ");
        // Index and state per power entry, as many as the call returned.
        for (size_t i = 0; i < states.size(); ++i)
            std::printf("%u:%i ", static_cast<unsigned>(i), states[i] ? 1 : 0);
        std::printf("\n");
    }

    std::puts("Keypad:");
    std::vector<bool> keys;
    std::vector<ArmOrvo::LedStates> leds;
    if (!OrvoArmControl::GetKeyPadState(keys, leds)) {
        std::puts("\tFailed getting keypad state");
    } else {
        for (size_t i = 0; i < keys.size(); ++i)
            std::printf("\tKey: %u State: %i\n", static_cast<unsigned>(i), keys[i] ? 1 : 0);
        std::printf("\n");
        for (size_t i = 0; i < leds.size(); ++i)
            std::printf("\tLed: %u State: %i\n", static_cast<unsigned>(i), static_cast<int>(leds[i]));
    }

    std::puts("Count:");
    lc::CountMode countMode = lc::COUNT_MODE_ABSOLUTE;
    int count = 0;
    bool sonde = false, atex = false;
    // The call's result is not checked; the values print as they stand after it.
    OrvoArmControl::GetReelState(countMode, count, sonde, atex);
    std::printf("\tMode: %i Count value: %i Sonde State: %i ATEX Modee: %i\n", static_cast<int>(countMode),
                count, sonde ? 1 : 0, atex ? 1 : 0);

    std::puts("Getting Battery info");
    bat_info_to_ui batteries{};
    // A nonzero result prints both batteries; zero skips them.
    if (OrvoArmControl::GetBatInfo(batteries) != 0) {
        std::puts("Right Battery Information");
        printBattery(batteries.battery_info[RIGHT_BATT_INDEX]);
        std::puts("Left Battery Information");
        printBattery(batteries.battery_info[LEFT_BATT_INDEX]);
    }

    std::printf("\n\nRunning Reel Overlay Testing...Overlay On\n");
    OrvoArmControl::SetReelOverlay(lc::REEL_OVERLAY_ON);
    sleep_(kPauseSeconds);
    std::printf("\n\n...Overlay Off\n");
    OrvoArmControl::SetReelOverlay(lc::REEL_OVERLAY_OFF);
    sleep_(kPauseSeconds);

    std::printf("\n\nRunning unrelated system tests now...\n");
    const bool lcd = lc::System::GetLcdEnabled();
    std::printf("Current lcd state: %i\n", lcd ? 1 : 0);
    sleep_(kPauseSeconds);
    // Flips the LCD and reads its state back before turning it on.
    lc::System::SetLcdEnabled(!lcd);
    std::printf("Current lcd state: %i. Turning LCD back on\n", lc::System::GetLcdEnabled() ? 1 : 0);
    sleep_(kPauseSeconds);
    // Leaves the LCD on whatever its state was at the start.
    lc::System::SetLcdEnabled(true);
    return 0;
}
