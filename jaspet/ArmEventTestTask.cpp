/*
 * run() hands /dev/arm-events to the ArmListener loop, whose beforeLoop hook calls readBoardState,
 * so sonde_, lcd_ and leds_ hold the board's state before the first message. handleMessage sorts
 * each message by type into key, general, battery and DLS records and prints them. Only key
 * records with state 0 lead to actions, through handleKey, which changes the reel sonde, the reel
 * count, the LCD and the panel rotation via OrvoArmControl and System. sonde_ and lcd_ are flipped
 * locally from their starting values rather than read back on each key.
 */
#include "ArmEventTestTask.h"

#include <cstdio>

#include "common/Exception.h"
#include "common/System.h"

namespace {

constexpr const char* kEventDevice = "/dev/arm-events";
// Index of the sonde LED in leds_; written only when leds_ holds exactly kLedCount states.
constexpr size_t kSondeLed = 3;
constexpr size_t kLedCount = 5;

// Key codes that handleKey acts on; any other code is ignored there.
enum Key : uint32_t {
    kKeyHorizontalNormal = 7,
    kKeyVerticalFlipped = 9,
    kKeyVerticalNormal = 11,
    kKeySonde = 12,
    kKeyHorizontalFlipped = 13,
    kKeyZeroCount = 6,
    kKeyLcd = 16,
};

// Lets unsigned record fields print with %i.
int asInt(uint32_t value) {
    return static_cast<int>(value);
}

}  // namespace

int ArmEventTestTask::run() {
    return runDeviceLoop(kEventDevice);
}

void ArmEventTestTask::readBoardState() {
    // A nonzero sensor state sets the LCD flag.
    lcd_ = lc::OrvoArmControl::GetMagSensorState() != 0;
    // Fills the four reel fields through their references.
    lc::OrvoArmControl::GetReelState(countMode_, count_, sonde_, atex_);
    std::vector<bool> keys;
    // A keypad that cannot be read leaves no LED states to change.
    if (!lc::OrvoArmControl::GetKeyPadState(keys, leds_)) leds_.clear();
    try {
        // Turns the LCD on when the sensor reads zero and the LCD is off; a failure of either call
        // is only printed.
        if (!lcd_ && !lc::System::GetLcdEnabled()) lc::System::SetLcdEnabled(true);
    } catch (const lc::Exception& e) {
        std::printf("Failed reading/changing LCD state!!!!!!!!!!! %s\n", e.what());
    }
}

void ArmEventTestTask::handleMessage(const ArmMessageView& message) {
    switch (message.type) {
        case ARM_EVT_KEYS:
            message.ForEachRecord<ArmKeyRecord>([this](const ArmKeyRecord& key) {
                std::printf("Key: %i state: %i time: %i\n", asInt(key.key), asInt(key.state),
                            asInt(key.time));
                // Every key record is printed, but only those with state 0 reach handleKey.
                if (key.state == 0) handleKey(key);
            });
            break;
        case ARM_EVT_GENERAL:
            message.ForEachRecord<ArmGenRecord>(
                [this](const ArmGenRecord& record) { handleGeneral(record); });
            break;
        case ARM_EVT_BATTERY: {
            // Asked once per message so the library sees the board's news; its answer is not shown.
            bat_info_to_ui info{};
            lc::OrvoArmControl::GetBatInfo(info);
            // A battery message without records prints an error; each record prints its right
            // side, then its left.
            if (message.RecordCount<ArmBatteryRecord>() == 0) {
                std::puts("Error Dumping Bat Events. No Records");
                break;
            }
            message.ForEachRecord<ArmBatteryRecord>([](const ArmBatteryRecord& record) {
                std::puts("Right Battery information");
                printBattery(record.right);
                std::puts("Left Battery information");
                printBattery(record.left);
            });
            break;
        }
        case ARM_EVT_DLS:
            if (message.RecordCount<ArmDlsRecord>() == 0) {
                std::puts("Error Dumping DLS Events. No Records");
                break;
            }
            message.ForEachRecord<ArmDlsRecord>([](const ArmDlsRecord& record) {
                // state is cast for %lu, whatever its declared width.
                std::printf("id:%i\nstate:%lu\n", record.id, static_cast<unsigned long>(record.state));
            });
            break;
        default:
            break;
    }
}

void ArmEventTestTask::handleGeneral(const ArmGenRecord& record) {
    switch (record.type) {
        case ARM_GEN_MAG_SENSOR:
            std::printf("Magnetic sensor: %s\n", record.value != 0 ? "Close" : "Open");
            break;
        case ARM_GEN_COUNT_CHANGED:
            std::printf("Count changed: %i\n", record.value);
            break;
        case ARM_GEN_FAULT_CODE: {
            // Each flag is tested on its own, so one code can print several lines.
            const uint32_t fault = static_cast<uint32_t>(record.value);
            std::printf("Fault code: 0x%x\n", fault);
            if (fault & FLT_VideoLoss) std::puts("\tVideo Loss");
            if (fault & FLT_VideoRecover) std::puts("\tVideo Recover");
            if (fault & FLT_PowerCritical) std::puts("\tPower Critical");
            break;
        }
        default:
            std::printf("*************** Unhandled key/value %i:%i *******************\n", asInt(record.type),
                        record.value);
            // Any general record of an unknown type sets brokenData_.
            brokenData_ = true;
            break;
    }
}

void ArmEventTestTask::printBattery(const ArmBatteryStatus& s) {
    std::printf(
        "charge:%lu\ncharge_perc:%i\ntemperature:%i\nvoltage_sense:%i\ncurrent_sense:%lu\ncell_1_voltage:%i\n"
        "cell_2_voltage:%i\ncell_3_voltage:%i\ncell_4_voltage:%i\ncell_5_voltage:%i\ntime_up:%lu\n"
        "dischrg_time:%lu\nchrg_time:%lu\n",
        static_cast<unsigned long>(s.charge), s.charge_perc, s.temperature, s.voltage_sense,
        static_cast<unsigned long>(s.current_sense), s.cell_1_voltage, s.cell_2_voltage, s.cell_3_voltage,
        s.cell_4_voltage, s.cell_5_voltage, static_cast<unsigned long>(s.time_up),
        static_cast<unsigned long>(s.dischrg_time), static_cast<unsigned long>(s.chrg_time));
}

void ArmEventTestTask::handleKey(const ArmKeyRecord& key) {
    bool vertical = false;
    bool horizontal = false;
    switch (key.key) {
        case kKeySonde:
            // sonde_ flips before the request and stays flipped whether or not SetReelSondeState
            // succeeds.
            sonde_ = !sonde_;
            if (!lc::OrvoArmControl::SetReelSondeState(sonde_)) break;
            // Only a full set of states as read at start keeps the write to kSondeLed in range.
            if (leds_.size() != kLedCount) {
                std::puts("No keypad LED states known: the sonde LED is left as it is");
                break;
            }
            leds_[kSondeLed] = sonde_ ? ArmOrvo::LED_ON : ArmOrvo::LED_OFF;
            // Sends all five states back, the others as readBoardState found them.
            lc::OrvoArmControl::SetLedStates(leds_);
            break;
        case kKeyZeroCount:
            lc::OrvoArmControl::ZeroReelCount();
            break;
        case kKeyLcd:
            // Flipped before the call, so lcd_ stays flipped even when SetLcdEnabled throws.
            lcd_ = !lcd_;
            try {
                lc::System::SetLcdEnabled(lcd_);
            } catch (const lc::Exception& e) {
                std::printf("Failed changing LCD state!!!!!!!!!!! %s\n", e.what());
            }
            break;
        case kKeyVerticalNormal:
            std::puts("Setting vertical display normal...");
            // Both rotations are read so the axis that is not changed keeps its current setting.
            lc::System::GetLcdRotations(vertical, horizontal);
            lc::System::SetLcdRotation(true, horizontal);
            break;
        case kKeyVerticalFlipped:
            std::puts("Setting vertical display flipped...");
            lc::System::GetLcdRotations(vertical, horizontal);
            lc::System::SetLcdRotation(false, horizontal);
            break;
        case kKeyHorizontalNormal:
            std::puts("Setting horizontal display normal...");
            lc::System::GetLcdRotations(vertical, horizontal);
            lc::System::SetLcdRotation(vertical, true);
            break;
        case kKeyHorizontalFlipped:
            std::puts("Setting horizontal display flipped...");
            lc::System::GetLcdRotations(vertical, horizontal);
            lc::System::SetLcdRotation(vertical, false);
            break;
        default:
            break;
    }
}
