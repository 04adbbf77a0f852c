// The satellite controllers' update over arbitrary bytes. The first byte chooses what reads the
// rest:
//   0 to 5  the HEX file check for that many after the battery (0 battery ... 4 the GPS board,
//           5 an unknown device); an accepted file gives only whole program blocks with their
//           checksum and 14-byte configuration blocks, and never one for the GPS board
//   6       the battery family's answers, 7 the GPS board's with Cmd as the second byte; the code
//           is one of the known ones, and only an answer record may give a non-zero one
// Nothing may read outside the bytes, and nothing may throw.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "PicFirmwareTask.h"
#include "PicHexFile.h"
#include "common/ExportedGlobals.h"

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

constexpr lc::PicUpdateDevType kDevices[] = {lc::PIC_DEV_BATTERY,    lc::PIC_DEV_SHOE, lc::PIC_DEV_CHARGER,
                                             lc::PIC_DEV_AC_ADAPTER, lc::PIC_DEV_GPS,  lc::PIC_DEV_DEBUG};

void checkHexFile(lc::PicUpdateDevType device, const std::vector<uint8_t>& bytes) {
    PicHexFile hex(device);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
        hex.addLine(text.substr(at, stop - at));
        at = stop;
    }
    if (!hex.finish()) {
        if (hex.error().empty() || hex.errorLine() < 0) broken("refused without a reason");
        return;
    }
    for (const PicHexFile::Command& command : hex.commands()) {
        if (command.command == lc::PIC_CMD_PROGRAM_BLOCK) {
            if (command.payload.size() != PicHexFile::kBlockSize) broken("program block of a wrong size");
            unsigned sum = 0;
            for (uint8_t byte : command.payload) sum += byte;
            if (sum % 256 != 0) broken("program block with a wrong checksum");
        } else if (command.command == lc::PIC_CMD_CONFIG_BLOCK) {
            if (command.payload.size() != PicHexFile::kConfigSize) broken("configuration of a wrong size");
            if (device == lc::PIC_DEV_GPS) broken("configuration for the GPS board");
        } else {
            broken("a command that is not a block");
        }
    }
}

void checkAnswers(bool gps, int command, const std::vector<uint8_t>& bytes) {
    Cmd = command;
    GpsPicMode = 254;
    bool answered = false;
    const int code = PicFirmwareTask::handleAnswers(
        bytes.data(), bytes.size(),
        gps ? PicFirmwareTask::checkGpsAnswer : PicFirmwareTask::checkBatteryAnswer, answered);
    if (code != PicFirmwareTask::kOk && code != PicFirmwareTask::kNoResponseLength &&
        code != PicFirmwareTask::kUpdateError && code != PicFirmwareTask::kAlreadyCurrent)
        broken("an unknown answer code");
    if (code != PicFirmwareTask::kOk && !answered) broken("a code without an answer record");
    if (GpsPicMode < 0 || GpsPicMode > 255) broken("a mode that is not one byte");
    PicFirmwareTask::printUpdateError(code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t reader = data[0] % 8;
    // An exact copy, so that a read past the bytes is outside the allocation.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (reader < 6) {
        checkHexFile(kDevices[reader], bytes);
    } else if (reader == 6) {
        checkAnswers(false, 0, bytes);
    } else if (!bytes.empty()) {
        const int command = bytes[0];
        bytes.erase(bytes.begin());
        checkAnswers(true, command, bytes);
    }
    return 0;
}
