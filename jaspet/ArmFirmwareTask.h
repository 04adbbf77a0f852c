#pragma once

#include <cstdio>
#include <string>

#include "Task.h"

class IntelHexParser;

// Converts an Intel HEX firmware file into the board's packet image (see FirmwareImage.h).
class ArmFirmwareTask : public Task {
public:
    ArmFirmwareTask(std::string inputPath, std::string outputPath);

    const char* name() const override { return "Intel HEX to binary"; }
    // 0 when the image is complete, -1 on any failure (printed on stdout).
    int run() override;

private:
    int writeImage(IntelHexParser& parser, FILE* output);

    std::string inputPath_;
    std::string outputPath_;
};
