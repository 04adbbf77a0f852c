/*
 * Runs a firmware update of one controller. run opens the link device and empties its stale input,
 * takes the target and version from the file name, has PicHexFile turn the HEX file into a list of
 * commands, and then sends the commands one at a time. Each command goes through sendCommand,
 * which stores it in the process-wide Cmd, transmits it with OrvoArmControl::Pic_Update_Comm_Tx
 * and waits in waitForAnswer. A static check function judges each answer record and can read Cmd
 * to learn which command it answers. The GPS path first queries mode and version into the globals
 * GpsPicMode and GpsPicVersion, and updates only when those call for it.
 */
#include "PicFirmwareTask.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "PicHexFile.h"
#include "base/SystemPaths.h"
#include "common/BoardPaths.h"
#include "common/ExportedGlobals.h"

namespace {

using lc::OrvoArmControl;
using lc::PicUpdateCmdType;
using lc::PicUpdateDevType;

// A path exactly equal to this name selects PIC_DEV_DEBUG, which run accepts with result 0 without
// opening a file or sending anything.
constexpr const char* kProbeName = "*~+PROBE+~*";
// parseFileName searches only this many leading characters of the path.
constexpr size_t kNameLimit = 199;
// The largest value that fits the uint16_t version fields; readNumber refuses anything above it.
constexpr long kMaxVersionNumber = 0xFFFF;
// The shoe's bootloader tells its firmware by these bits of the major number.
constexpr uint16_t kShoeVersionBits = 0xC000;

// The value of Cmd while no command awaits an answer; checkGpsAnswer matches none of its cases
// then and returns kOk without reading the record.
constexpr int kNoCommand = 255;
// The constructor's GpsPicMode; updateGps treats a mode still at this value as an unanswered mode
// query.
constexpr int kGpsModeUnknown = 254;
// A board reporting this mode is skipped with result 0.
constexpr int kGpsNotPowered = 255;
// In this mode the update goes ahead whatever version the board reports.
constexpr int kGpsModeNeedsUpdate = 0;

// The whole time waitForAnswer allows one command, across all its reads, including reads of
// unrelated traffic.
constexpr std::chrono::milliseconds kAnswerWait{1000};
constexpr size_t kAnswerReadSize = 4096;
// A read shorter than this ends the wait with kBadData instead of being parsed; a read that
// returns 0 ends it the same way.
constexpr size_t kLeastAnswerBytes = 9;
constexpr size_t kDrainReadSize = 10;

// Indexed by UpdateResult, so its order must follow the enum; slot 0 is never printed because kOk
// prints nothing, and a code past the end prints as unknown.
constexpr const char* kErrorTexts[] = {
    nullptr,
    "Didn't get a response.",
    "Didn't get a response len.",
    "Bad Data Error.",
    "Update or Response Err.",
    "File Read Error.",
    "Timed out waiting for ARM Comm FD.",
    "Error waiting for ARM Comm FD.",
    "ArmCommFd not opened.",
    "PIC version already up-to-date or newer.",
};

struct DeviceText {
    PicUpdateDevType device;
    const char* completed;
};

// Searched from the top by completionText; a device missing here gets the generic text.
constexpr DeviceText kCompletionTexts[] = {
    {lc::PIC_DEV_BATTERY, "Completed Pelko Bat Code Update"},
    {lc::PIC_DEV_SHOE, "Completed Pelko Shoe Code Update"},
    {lc::PIC_DEV_CHARGER, "Completed Pelko Charger Code Update"},
    {lc::PIC_DEV_AC_ADAPTER, "Completed Pelko AC Adapter Code Update"},
    {lc::PIC_DEV_GPS, "Completed KX5521 GPS PIC Code Update"},
    {lc::PIC_DEV_DEBUG, "Completed Debugging Code Update"},
    {lc::PIC_DEV_NONE, "No PIC Device Selected For Update."},
};

const char* completionText(PicUpdateDevType device) {
    for (const DeviceText& row : kCompletionTexts) {
        if (row.device == device) return row.completed;
    }
    return "Unknown PIC Device Code Update Complete";
}

// The decimal number at name[at], 0 to 65535; `end` moves past it.
bool readNumber(const std::string& name, size_t at, uint16_t& value, size_t& end) {
    // strtol also accepts leading whitespace and a plus sign; a minus sign passes only as "-0".
    // Example: "user_12_3" read at the '1' gives 12, and `end` stops at the second '_'.
    if (at >= name.size()) return false;
    const char* start = name.c_str() + at;
    char* stop = nullptr;
    // errno is cleared first because strtol sets it only on failure, so an older ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    const long number = std::strtol(start, &stop, 10);
    if (stop == start || errno == ERANGE || number < 0 || number > kMaxVersionNumber) return false;
    value = static_cast<uint16_t>(number);
    end = static_cast<size_t>(stop - name.c_str());
    return true;
}

// After `at`: "_" and a number, when there is an "_" at all. False for an "_" without a number.
bool readOptionalNumber(const std::string& name, size_t& at, uint16_t& value) {
    // With no "_" left, `value` keeps its default 0 and `at` does not move. Example:
    // "kx5521_gps_v3.hex" gives major 3 with minor and revision 0, while "_v3_x" fails because "x"
    // is no number.
    const size_t separator = name.find('_', at);
    if (separator == std::string::npos) return true;
    return readNumber(name, separator + 1, value, at);
}

// Unlike readOptionalNumber, a missing "_" fails.
bool readRequiredNumber(const std::string& name, size_t& at, uint16_t& value) {
    const size_t separator = name.find('_', at);
    return separator != std::string::npos && readNumber(name, separator + 1, value, at);
}

// Example: "kx5521_gps_v12_4_1.hex", searched after "kx5521_gps", gives major 12, minor 4 and
// revision 1.
bool parseGpsName(const std::string& name, size_t at, PicFirmwareTask::FirmwareName& parsed) {
    at = name.find("_v", at);
    if (at == std::string::npos || !readNumber(name, at + 2, parsed.major, at)) return false;
    return readOptionalNumber(name, at, parsed.minor) && readOptionalNumber(name, at, parsed.revision);
}

// The device comes from the first table word found anywhere after `at`, then "user_" and three
// numbers must follow in turn. Example: "pelko_base_user_1_2_3.hex" gives PIC_DEV_BATTERY at
// 1.2.3.
bool parsePelkoName(const std::string& name, size_t at, PicFirmwareTask::FirmwareName& parsed) {
    static constexpr struct {
        const char* word;
        PicUpdateDevType device;
    } kWords[] = {
        {"base_", lc::PIC_DEV_BATTERY},
        {"interface_", lc::PIC_DEV_SHOE},
        {"charger_", lc::PIC_DEV_CHARGER},
    };
    size_t wordEnd = std::string::npos;
    // Table order decides, not position: a name holding both "charger_" and "base_" is read as the
    // battery.
    for (const auto& row : kWords) {
        const size_t found = name.find(row.word, at);
        if (found == std::string::npos) continue;
        parsed.device = row.device;
        wordEnd = found + std::strlen(row.word);
        break;
    }
    if (wordEnd == std::string::npos) return false;
    at = name.find("user_", wordEnd);
    if (at == std::string::npos || !readNumber(name, at + 5, parsed.major, at)) return false;
    if (!readRequiredNumber(name, at, parsed.minor) || !readRequiredNumber(name, at, parsed.revision))
        return false;
    // The shoe's version bits would overwrite a larger major number.
    return parsed.device != lc::PIC_DEV_SHOE || (parsed.major & kShoeVersionBits) == 0;
}

// High byte first: 0xC002 gives C0 then 02.
void storeBe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

PicFirmwareTask::PicFirmwareTask(std::string path) : path_(std::move(path)) {
    Cmd = kNoCommand;
    GpsPicMode = kGpsModeUnknown;
    GpsPicVersion = 0;
}

PicFirmwareTask::~PicFirmwareTask() {
    closeAll();
}

// Each handle is reset after it is closed, so the call in the destructor after run closes nothing
// a second time.
void PicFirmwareTask::closeAll() {
    if (hexFile_ != nullptr) std::fclose(hexFile_);
    hexFile_ = nullptr;
    if (commFd_ >= 0) ::close(commFd_);
    commFd_ = -1;
}

bool PicFirmwareTask::parseFileName(const std::string& path, FirmwareName& name) {
    if (path.empty()) return false;
    // The cut comes before every search, so a word starting past character 199 is not found.
    const std::string text = path.substr(0, kNameLimit);
    FirmwareName parsed;
    if (text == kProbeName) {
        parsed.device = lc::PIC_DEV_DEBUG;
        name = parsed;
        return true;
    }
    // ".hex" may stand anywhere in the text, not only at its end.
    if (text.find(".hex") == std::string::npos) return false;
    static constexpr const char* kGpsWord = "kx5521_gps";
    static constexpr const char* kPelkoWord = "pelko_";
    bool valid = false;
    // The GPS word is tested first, so a name holding both words is parsed only as GPS.
    if (const size_t at = text.find(kGpsWord); at != std::string::npos) {
        parsed.device = lc::PIC_DEV_GPS;
        valid = parseGpsName(text, at + std::strlen(kGpsWord), parsed);
    } else if (const size_t pelko = text.find(kPelkoWord); pelko != std::string::npos) {
        valid = parsePelkoName(text, pelko + std::strlen(kPelkoWord), parsed);
    }
    // On failure `name` keeps what it held.
    if (valid) name = parsed;
    return valid;
}

bool PicFirmwareTask::checkFileName() {
    std::puts("Checking File Name");
    FirmwareName parsed;
    if (!parseFileName(path_, parsed)) return false;
    device_ = parsed.device;
    major_ = parsed.major;
    minor_ = parsed.minor;
    revision_ = parsed.revision;
    // The debug target reads no file, so hexFile_ stays null.
    if (device_ == lc::PIC_DEV_DEBUG) return true;
    hexFile_ = std::fopen(path_.c_str(), "r");
    if (hexFile_ == nullptr) return false;
    std::printf("Opened file [%s]\n", path_.c_str());
    std::printf("Parsed Info. Dev: %d, Versions: %04d, %04d, %04d\n", device_, major_, minor_, revision_);
    return true;
}

bool PicFirmwareTask::readHexFile(PicHexFile& hex) {
    if (hex.read(hexFile_)) return true;
    std::printf("Invalid HEX file, line %d: %s\n", hex.errorLine(), hex.error().c_str());
    return false;
}

int PicFirmwareTask::run() {
    // The descriptor is non-blocking; waitForAnswer waits with poll and retries a read that finds
    // nothing. Failing to open it returns -1 before the name is checked.
    commFd_ = ::open(base::SystemPath(Vuzazed::paths::kArmComms).c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (commFd_ < 0) {
        std::printf("Failed opening %s\n", Vuzazed::paths::kArmComms);
        return -1;
    }
    // Bytes already queued would otherwise be read as the answer to the first command.
    drain();

    int result = 0;
    if (!checkFileName()) {
        std::puts("Failed to open pic firmware file. Ensure proper name format.");
        result = -1;
    } else if (device_ == lc::PIC_DEV_DEBUG) {
        std::puts("No Debug/Testing Implememted.");
    } else if (device_ == lc::PIC_DEV_GPS ||
               (device_ >= lc::PIC_DEV_BATTERY && device_ <= lc::PIC_DEV_AC_ADAPTER)) {
        PicHexFile hex(device_);
        if (!readHexFile(hex)) {
            result = -1;
        } else if (device_ == lc::PIC_DEV_GPS) {
            result = updateGps(hex);
        } else {
            result = update(hex, checkBatteryAnswer);
        }
    } else {
        std::puts("Unknown PIC Device");
    }
    // Also runs after failures, so the HEX file and descriptor never outlive run.
    closeAll();
    return result;
}

void PicFirmwareTask::drain() {
    uint8_t scrap[kDrainReadSize];
    while (true) {
        pollfd readable{commFd_, POLLIN, 0};
        // A timeout of 0 makes poll return at once, so drain stops as soon as nothing is queued.
        if (::poll(&readable, 1, 0) <= 0) return;
        // A device that stays readable without giving anything (hung up, or at its end) is done.
        if (::read(commFd_, scrap, sizeof scrap) <= 0) return;
    }
}

int PicFirmwareTask::updateGps(const PicHexFile& hex) {
    // Both queries use checkGpsAnswer, which stores the mode or version according to Cmd; with &&
    // the version query is not sent once the mode query fails.
    const bool queried = sendCommand(lc::PIC_CMD_GET_GPS_MODE, {}, checkGpsAnswer) &&
                         sendCommand(lc::PIC_CMD_GET_GPS_VERSION, {}, checkGpsAnswer);
    // A mode still unknown was never answered.
    if (!queried || GpsPicMode == kGpsModeUnknown) {
        std::puts("Error trying to get KX5521 GPS mode and version.");
        // A failed query returns 0, not -1, just as the skipped cases below do.
        return 0;
    }
    if (GpsPicMode == kGpsNotPowered) {
        std::puts("GPS Board Not Powered.");
        return 0;
    }
    if (GpsPicMode != kGpsModeNeedsUpdate &&
        static_cast<uint32_t>(major_) <= static_cast<uint32_t>(GpsPicVersion)) {
        std::puts("KX5521 GPS software already up-to-date.");
        return 0;
    }
    return update(hex, checkGpsAnswer);
}

int PicFirmwareTask::update(const PicHexFile& hex, AnswerCheck check) {
    // Order sent: START_UPDATE, VERSION, the file's commands in file order, END_OF_DATA, then
    // FINISH_UPDATE except for GPS; the first failing step returns -1 and nothing further is sent.
    if (!sendCommand(lc::PIC_CMD_START_UPDATE, {}, check)) return -1;
    std::vector<uint8_t> version;
    storeBe16(version,
              device_ == lc::PIC_DEV_SHOE ? static_cast<uint16_t>(major_ | kShoeVersionBits) : major_);
    storeBe16(version, minor_);
    storeBe16(version, revision_);
    if (!sendCommand(lc::PIC_CMD_VERSION, version, check)) return -1;
    for (const PicHexFile::Command& command : hex.commands()) {
        if (!sendCommand(command.command, command.payload, check)) return -1;
    }
    if (!sendCommand(lc::PIC_CMD_END_OF_DATA, {}, check)) return -1;
    if (device_ != lc::PIC_DEV_GPS && !sendCommand(lc::PIC_CMD_FINISH_UPDATE, {}, check)) return -1;
    std::puts(completionText(device_));
    return 0;
}

bool PicFirmwareTask::sendCommand(PicUpdateCmdType command, const std::vector<uint8_t>& payload,
                                  AnswerCheck check) {
    // Cmd is set before transmitting so the check function knows which command an answer belongs
    // to; waitForAnswer's guard resets it afterwards, and this path resets it itself because no
    // wait follows.
    Cmd = command;
    if (!OrvoArmControl::Pic_Update_Comm_Tx(device_, command, static_cast<int>(payload.size()),
                                            payload.data())) {
        Cmd = kNoCommand;
        std::printf("Failed to send command %d to PIC device %d\n", command, device_);
        return false;
    }
    const int code = waitForAnswer(check);
    // Prints nothing for kOk.
    printUpdateError(code);
    return code == kOk;
}

int PicFirmwareTask::waitForAnswer(AnswerCheck check) {
    struct CommandDone {
        // The destructor resets Cmd on every return of the wait, kNotOpened included.
        ~CommandDone() { Cmd = kNoCommand; }
    } done;
    if (commFd_ < 0) return kNotOpened;

    using Clock = std::chrono::steady_clock;
    // A single deadline for all passes; reading traffic that is no answer does not extend it.
    const Clock::time_point deadline = Clock::now() + kAnswerWait;
    uint8_t buffer[kAnswerReadSize];
    // Other traffic on the link is not this command's answer: read on until one comes.
    while (true) {
        // Rounded up, so 0.4 ms left becomes a 1 ms poll rather than ending the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return kTimedOut;
        pollfd readable{commFd_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            // An interrupted poll is retried with the remaining time computed again.
            if (errno == EINTR) continue;
            return kWaitFailed;
        }
        if (ready == 0) return kTimedOut;
        const ssize_t got = ::read(commFd_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return kFileReadError;
        }
        if (static_cast<size_t>(got) < kLeastAnswerBytes) return kBadData;
        bool answered = false;
        const int code = handleAnswers(buffer, static_cast<size_t>(got), check, answered);
        // Only a read that held at least one answer record ends the wait; any other read goes
        // round again until the deadline.
        if (answered) return code;
    }
}

int PicFirmwareTask::handleAnswers(const uint8_t* data, size_t size, AnswerCheck check, bool& answered) {
    answered = false;
    int code = kOk;
    // Both callbacks return whether to go on: other message types always continue, and a non-zero
    // code stops at that record, so `code` is the first failure or kOk.
    WalkArmMessages(data, size, [&](const ArmMessageView& message) {
        if (message.type != ARM_COMM_PIC_RESPONSE) return true;
        message.ForEachRecord<ArmDataRecord>([&](const ArmDataRecord& record) {
            answered = true;
            code = check(record);
            return code == kOk;
        });
        return code == kOk;
    });
    return code;
}

int PicFirmwareTask::checkBatteryAnswer(const ArmDataRecord& record) {
    if (record.length <= 0) return kNoResponseLength;
    // The first byte taken as signed: 0 is kOk, 0xFE (-2) is kAlreadyCurrent, any other value such
    // as 0xFF (-1) is kUpdateError.
    const int8_t answer = static_cast<int8_t>(record.data[0]);
    if (answer == 0) return kOk;
    return answer == -2 ? kAlreadyCurrent : kUpdateError;
}

int PicFirmwareTask::checkGpsAnswer(const ArmDataRecord& record) {
    // A negative length is no more an answer than an empty one.
    if (record.length <= 0) return kNoResponseLength;
    // The update steps are the command values from PIC_CMD_START_UPDATE to PIC_CMD_CONFIG_BLOCK,
    // so this depends on the enum's order; the two queries lie outside it and always give kOk.
    if (Cmd >= lc::PIC_CMD_START_UPDATE && Cmd <= lc::PIC_CMD_CONFIG_BLOCK) {
        return record.data[0] == 0 ? kOk : kUpdateError;
    }
    if (Cmd == lc::PIC_CMD_GET_GPS_MODE) {
        GpsPicMode = record.data[0];
        std::printf("GPS PIC Mode: %d\n", GpsPicMode);
    } else if (Cmd == lc::PIC_CMD_GET_GPS_VERSION) {
        // Four bytes, big-endian: 00 00 00 07 gives 7.
        const uint32_t version = armframe::LoadBe32(record.data);
        GpsPicVersion = static_cast<int32_t>(version);
        std::printf("GPS PIC Version: %ld (0x%lX)\n", static_cast<long>(GpsPicVersion),
                    static_cast<unsigned long>(version));
    }
    return kOk;
}

int PicFirmwareTask::printUpdateError(int code) {
    if (code == kOk) return 0;
    std::printf("PicUpdateErr: ");
    // Codes 1 to 9 print their text, for example 6 prints "Timed out waiting for ARM Comm FD."; 0
    // prints nothing, any other code prints as unknown, and the result is always 0.
    if (code > 0 && static_cast<size_t>(code) < std::size(kErrorTexts)) {
        std::puts(kErrorTexts[code]);
    } else {
        std::printf("Unknown Error %d.\n", code);
    }
    return 0;
}

int PicFirmwareTask::checkGeneralRecords(const std::vector<ArmGenRecord>& records) {
    for (const ArmGenRecord& record : records) {
        // The first fault record with bit 7 set returns 1 at once, so later records are neither
        // checked nor reported. Example: value 0x81 gives 1, 0x01 goes on. The reported range
        // depends on the order of the ARM_GEN values.
        if (record.type == ARM_GEN_FAULT_CODE && (record.value & 0x80) != 0) return 1;
        if (record.type < ARM_GEN_MAG_SENSOR || record.type > ARM_GEN_FAULT_CODE) {
            std::printf("*************** Unhandled key/value %i:%i *******************\n",
                        static_cast<int>(record.type), record.value);
        }
    }
    return 0;
}
