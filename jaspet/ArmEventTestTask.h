#pragma once

#include <vector>

#include "ArmListener.h"
#include "common/ArmOrvo.h"
#include "common/OrvoArmControl.h"

// Prints the board events of /dev/arm-events and acts on some key releases (sonde, reel count,
// LCD on and off, the panel's flips).
class ArmEventTestTask : public ArmListener {
public:
    const char* name() const override { return "Arm-event test"; }
    // -1 when the device does not open; runs until the process is stopped otherwise.
    int run() override;

    // Reads the board state the key actions start from (LCD flag, reel state, LED states) and
    // switches the LCD on when the magnetic sensor is open and the LCD off.
    void readBoardState();

    bool sondeFlag() const { return sonde_; }
    bool lcdFlag() const { return lcd_; }

protected:
    void handleMessage(const ArmMessageView& message) override;
    const char* readErrorText() const override { return "[Video] Arm-event read error"; }
    void beforeLoop() override { readBoardState(); }

private:
    void handleKey(const ArmKeyRecord& key);
    void handleGeneral(const ArmGenRecord& record);
    static void printBattery(const ArmBatteryStatus& side);

    lc::CountMode countMode_ = lc::COUNT_MODE_ABSOLUTE;
    int count_ = 0;
    bool sonde_ = false;
    bool atex_ = false;
    bool lcd_ = false;
    std::vector<ArmOrvo::LedStates> leds_;
};
