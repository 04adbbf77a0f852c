/*
 * Maps serial numbers to models and programs both into the identity store. A serial is valid only
 * with the shape ddd-xxxxxx and a prefix listed in the model table. Write checks, in order, the
 * serial, the store's readability and whether ostlock is running; then it stores the serial and
 * the model. A failed model store puts the previous serial back. After a successful store, ostlock
 * starts on the loop without being awaited, and the keypad attribute is written from the model's
 * table row.
 */
#include "SerialNumber.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "base/SystemPaths.h"
#include "merrow/Merrow.h"

namespace {

constexpr size_t kSerialLength = 10;  // "161-000001"

constexpr const char* kOstlock = "/usr/bin/ostlock";
constexpr const char* kKeypadConfig = "/sys/arm0/keypad_config";

}  // namespace

// Built once on first call and shared by every lookup.
const std::vector<SerialModel>& SerialModels() {
    // Sorted by model name (byte order), as the lookup walks them.
    static const std::vector<SerialModel> models = {
        {"BRELL", "164-", 0}, {"BRELLON", "163-", 0}, {"MARN", "160-", 0},    {"Marnex", "166-", 0},
        {"TESK", "161-", 1},  {"TESKaro", "162-", 1}, {"TESKimo", "165-", 1},
    };
    return models;
}

namespace {

// The whole text against ^[0-9]{3}-[0-9|x]{6}$ (the bracket takes a '|' too), written out: GCC 12
// warns falsely (maybe-uninitialized) inside std::regex's compiler at -O2 with the sanitizers.
bool HasSerialForm(const std::string& serial) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto unitChar = [&](char c) { return digit(c) || c == 'x' || c == '|'; };
    // Example: "161-000001" passes; "161-00001" fails on length, and "161_000001" fails at index
    // 3.
    return serial.size() == kSerialLength && std::all_of(serial.begin(), serial.begin() + 3, digit) &&
           serial[3] == '-' && std::all_of(serial.begin() + 4, serial.end(), unitChar);
}

}  // namespace

std::string SerialToModel(const std::string& serial) {
    if (!HasSerialForm(serial)) {
        if (SiteLog().Allow(LOG_WARNING, "SerialToModel:Invalid serial number"))
            Log(LOG_WARNING, "%s:Invalid serial number:%s", "SerialToModel", base::Clipped(serial).c_str());
        return "";
    }
    // The prefix includes the dash, e.g. "161-" for "161-000001", which the table maps to "TESK".
    const std::string prefix = serial.substr(0, 4);
    for (const SerialModel& m : SerialModels()) {
        if (prefix == m.prefix) return m.model;
    }
    // Well-formed but unlisted, e.g. "999-000001": "" without a log line.
    return "";
}

bool IsValidSerial(const std::string& serial) {
    return !SerialToModel(serial).empty();
}

bool HasValidSerial() {
    return IsValidSerial(Merrow::ThisCCU::SerialNumber());
}

std::string DeviceNameFromSerial(const std::string& serial) {
    if (serial.size() != kSerialLength) return "";
    // Example: "161-000001" gives "TESK" + "-000001" = "TESK-000001".
    return SerialToModel(serial) + serial.substr(3);
}

IdentityStore IdentityStore::Unit() {
    return {Merrow::ThisCCU::SerialNumber, Merrow::ThisCCU::SetSerialNumber, Merrow::ThisCCU::SetModel,
            Merrow::IdentityUnreadable};
}

SerialProgrammer::SerialProgrammer(sd_event* loop, IdentityStore store)
    : loop_(loop), store_(std::move(store)) {}

bool SerialProgrammer::Write(const std::string& serial) {
    if (!IsValidSerial(serial)) {
        if (SiteLog().Allow(LOG_ERR, "Write:Serial number is NOT valid"))
            Log(LOG_ERR, "%s:Serial number is NOT valid", "Write");
        return false;
    }
    // A store with no `unreadable` function may always be written.
    if (const std::string why = store_.unreadable ? store_.unreadable() : ""; !why.empty()) {
        if (SiteLog().Allow(LOG_ERR, "Write:the identity file cannot be read"))
            Log(LOG_ERR, "%s:Not writing over the identity file, which cannot be read: %s", "Write",
                why.c_str());
        return false;
    }
    // One ostlock at a time: a second write during a run is refused rather than starting another
    // child.
    if (OstlockRunning()) {
        if (SiteLog().Allow(LOG_ERR, "Write:ostlock still runs"))
            Log(LOG_ERR, "%s:ostlock of the last serial number still runs; try again when it has ended",
                "Write");
        return false;
    }
    // The lines of one successful write come together or not at all.
    const bool logged = SiteLog().Allow(LOG_INFO, "Write:Serial number written");
    if (logged) Log(LOG_INFO, "%s:Serial number is valid:%s", "Write", serial.c_str());
    // Kept for the rollback if the model cannot be stored.
    const std::string previous = store_.serialNumber();
    if (!store_.setSerialNumber(serial)) {
        Log(LOG_ERR, "%s:Failed to set serial number", "Write");
        return false;
    }
    if (logged) Log(LOG_INFO, "%s:Serial number set to:%s", "Write", serial.c_str());
    const std::string model = SerialToModel(serial);
    if (!store_.setModel(model)) {
        Log(LOG_ERR, "%s:Failed to set model", "Write");
        // A new serial beside the old model would give the unit a name and a service key of
        // neither.
        if (!store_.setSerialNumber(previous))
            Log(LOG_ERR, "%s:Failed to restore serial number %s", "Write", base::Clipped(previous).c_str());
        return false;
    }
    if (logged) Log(LOG_INFO, "%s:Model set to:%s", "Write", model.c_str());
    // Started, not awaited: Write returns true while ostlock runs, and its failure is logged from
    // the callback.
    RunOstlock();
    // The model came from this table, so its row is found and keypadConfig is written once.
    for (const SerialModel& m : SerialModels()) {
        if (model == m.model) {
            WriteKeypadConfig(m.keypadConfig);
            break;
        }
    }
    return true;
}

void SerialProgrammer::RunOstlock() {
    // The loop's bound: no run lingers, and the next write can follow soon after.
    const base::RunOptions options;
    base::LoopCommand::Start(
        loop_, {kOstlock, "-S"}, options,
        [](const base::CommandResult& result) {
            if (!result.status.Succeeded())
                Log(LOG_ERR, "%s:ostlock %s", "Write", result.status.Describe().c_str());
        },
        ostlock_);  // a failure to start is logged by the runner
}

void SerialProgrammer::WriteKeypadConfig(int config) {
    const std::string path = base::SystemPath(kKeypadConfig);
    // Each text is two bytes, which the write below checks in full.
    const char* text = config ? "1\n" : "0\n";
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Log(LOG_ERR, "%s:Cannot open %s: %s", "Write", path.c_str(), strerror(errno));
        return;
    }
    ssize_t n = write(fd, text, 2);
    if (n != 2) {
        Log(LOG_ERR, "%s:Cannot write %s: %s", "Write", path.c_str(),
            n < 0 ? strerror(errno) : "short write");
    } else {
        Log(LOG_INFO, "%s:Keypad config updated:%s", "Write", config ? "1" : "0");
    }
    close(fd);
}
