#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/OrvoArmControl.h"

// A satellite controller's firmware in Intel HEX, turned into the commands its bootloader takes:
// program blocks of four 16-byte slots (command 4) and configuration blocks (command 5), in file
// order. The whole file is checked before anything is sent, because the first command already
// puts the target into its bootloader: a file refused half-way would leave it erased or flashed
// at the wrong addresses.
//
// A file is accepted only when every line is blank or a record with its checksum and byte count
// right, of type 0, 1 or 4; nothing but blank lines follows the end record, which must be there;
// each program record lies at its block's address + 16 x its slot and holds at most 16 bytes;
// each configuration record holds at most 14 bytes.
class PicHexFile {
public:
    static constexpr size_t kSlotSize = 16;
    static constexpr size_t kSlots = 4;
    static constexpr size_t kBlockDataStart = 4;
    static constexpr size_t kBlockSize = kBlockDataStart + kSlots * kSlotSize + 1;  // 69
    static constexpr size_t kConfigSize = 14;
    static constexpr size_t kMaxLineLength = 200;  // characters, the line end included
    // Where a controller's configuration bytes lie (the upper address of an extended record).
    static constexpr uint32_t kConfigArea = 0x300000;

    struct Command {
        lc::PicUpdateCmdType command;
        std::vector<uint8_t> payload;
    };

    explicit PicHexFile(lc::PicUpdateDevType device);

    // Takes the next line (with or without its line end). False once the file is refused.
    bool addLine(std::string_view line);
    // After the last line: completes the last partial block. False when the file is refused.
    bool finish();

    // Reads the whole file through addLine and finish.
    bool read(FILE* file);

    bool refused() const { return !error_.empty(); }
    // Why the file was refused, and on which line (counted from 1).
    const std::string& error() const { return error_; }
    int errorLine() const { return errorLine_; }

    // The commands of an accepted file, in the order they are sent.
    const std::vector<Command>& commands() const { return commands_; }

private:
    bool refuse(std::string text);
    bool addRecord(const std::vector<uint8_t>& record);
    bool addData(uint32_t address, const uint8_t* data, size_t length);
    void sendBlock();

    lc::PicUpdateDevType device_;
    int line_ = 0;
    bool ended_ = false;
    uint32_t upperAddress_ = 0;

    std::array<uint8_t, kBlockSize> block_{};
    size_t filledSlots_ = 0;
    uint32_t blockAddress_ = 0;

    std::vector<Command> commands_;
    std::string error_;
    int errorLine_ = 0;
};
