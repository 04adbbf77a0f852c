#pragma once

#include <systemd/sd-event.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/CommandRunner.h"

// The unit's serial number decides its model: the model table with its serial prefixes, the
// validity test, the device name, and the programming of serial number and model with the
// follow-up a new model needs (ostlock, the keypad configuration of the board driver).

struct SerialModel {
    const char* model;
    const char* prefix;
    int keypadConfig;  // written to the board driver's keypad attribute after programming
};

// In the key order of the model names, which is the order SerialToModel looks the prefix up in.
const std::vector<SerialModel>& SerialModels();

// The model of a serial number, "" when it is not one (logged) or its prefix has no model.
std::string SerialToModel(const std::string& serial);
bool IsValidSerial(const std::string& serial);
// Whether the unit's stored serial number is valid.
bool HasValidSerial();
// The model name followed by the serial from its fourth character on; "" unless ten characters.
std::string DeviceNameFromSerial(const std::string& serial);

// Where serial number and model are stored: the unit's identity library, unless a test stands
// in for it.
struct IdentityStore {
    std::function<std::string()> serialNumber;
    std::function<bool(const std::string&)> setSerialNumber;
    std::function<bool(const std::string&)> setModel;
    // Why the store is not to be written over now, "" when it may be (none: always): the
    // identity file is there but cannot be read, so a write would lose the keys it holds.
    std::function<std::string()> unreadable;

    static IdentityStore Unit();
};

// Programs a serial number and its model into the identity store and runs the follow-up. The
// ostlock run is watched on the loop and killed at the loop's bound, so its failure is logged and
// nothing of it outlives the programmer (nor the daemon). One run at a time: a caller repeating
// writes while ostlock hangs would otherwise pile up a child and its descriptors per write.
class SerialProgrammer {
public:
    explicit SerialProgrammer(sd_event* loop, IdentityStore store = IdentityStore::Unit());

    // False, with the stored identity unchanged, when the serial is invalid, the store cannot be
    // written over, the last write's ostlock still runs, or serial and model cannot be stored.
    bool Write(const std::string& serial);

    bool OstlockRunning() const { return ostlock_ && ostlock_->Running(); }

private:
    void RunOstlock();
    static void WriteKeypadConfig(int config);

    sd_event* loop_;
    IdentityStore store_;
    std::unique_ptr<base::LoopCommand> ostlock_;
};
