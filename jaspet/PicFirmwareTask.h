#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Task.h"
#include "common/ArmMessage.h"
#include "common/OrvoArmControl.h"

class PicHexFile;

// Updates one of the satellite controllers behind the board (the battery family's and the GPS
// board's) from an Intel HEX file through its bootloader. The target and the new version come
// from the file's name; each step is a command over the board link, answered on /dev/arm-comms.
class PicFirmwareTask : public Task {
public:
    // What waiting for and checking an answer gave; each non-zero code has its text (errorText).
    enum UpdateResult : int {
        kOk = 0,
        kNoResponse = 1,
        kNoResponseLength = 2,
        kBadData = 3,
        kUpdateError = 4,
        kFileReadError = 5,
        kTimedOut = 6,
        kWaitFailed = 7,
        kNotOpened = 8,
        kAlreadyCurrent = 9,
    };

    // The target and version a file name gives.
    struct FirmwareName {
        lc::PicUpdateDevType device = lc::PIC_DEV_NONE;
        uint16_t major = 0;
        uint16_t minor = 0;
        uint16_t revision = 0;
    };

    // Sets the process-wide Cmd to 255, GpsPicMode to 254 and GpsPicVersion to 0.
    explicit PicFirmwareTask(std::string path);
    ~PicFirmwareTask() override;
    PicFirmwareTask(const PicFirmwareTask&) = delete;
    PicFirmwareTask& operator=(const PicFirmwareTask&) = delete;

    const char* name() const override { return "PIC Bootloader"; }
    // 0 when the target was updated or needs nothing, -1 on any failure.
    int run() override;

    // The target and version named by `path` (its first 199 characters), or false. Each word is
    // looked for after the one before it; numbers are decimal, 0 to 65535.
    static bool parseFileName(const std::string& path, FirmwareName& name);

    // Checks one answer record while Cmd is in flight.
    using AnswerCheck = int (*)(const ArmDataRecord& record);
    static int checkBatteryAnswer(const ArmDataRecord& record);
    static int checkGpsAnswer(const ArmDataRecord& record);

    // One read of /dev/arm-comms: every record of every ARM_COMM_PIC_RESPONSE message goes through
    // `check` up to the first non-zero code, which is returned. `answered` tells whether the read
    // held any answer record at all; other traffic is skipped.
    static int handleAnswers(const uint8_t* data, size_t size, AnswerCheck check, bool& answered);

    // Prints "PicUpdateErr: " and the code's text for a non-zero code; 0.
    static int printUpdateError(int code);
    // 1 as soon as a fault record has the bit 0x80 set; a record of another kind than the magnetic
    // sensor, the count and the fault code is reported. 0 otherwise.
    static int checkGeneralRecords(const std::vector<ArmGenRecord>& records);

private:
    // Prints what it checks and opens the HEX file; false when the name is not one of a target.
    bool checkFileName();
    // Reads the whole file into `hex`; false, with the refused line printed, when it is refused.
    bool readHexFile(PicHexFile& hex);
    // Asks the GPS board for its mode and version and updates it when it needs the file.
    int updateGps(const PicHexFile& hex);
    int update(const PicHexFile& hex, AnswerCheck check);
    // Sends one command and waits for its answer; false when either fails.
    bool sendCommand(lc::PicUpdateCmdType command, const std::vector<uint8_t>& payload, AnswerCheck check);
    int waitForAnswer(AnswerCheck check);
    void drain();
    void closeAll();

    std::string path_;
    lc::PicUpdateDevType device_ = lc::PIC_DEV_NONE;
    uint16_t major_ = 0;
    uint16_t minor_ = 0;
    uint16_t revision_ = 0;
    int commFd_ = -1;
    FILE* hexFile_ = nullptr;
};
