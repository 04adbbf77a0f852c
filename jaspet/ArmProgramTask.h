#pragma once

#include <string>

#include "Task.h"

// Programs the board's firmware through its programming device, from an image (.bin) or from an
// Intel HEX file (.hex) converted into an image under /var/volatile/ first. The image is checked
// whole before the device is opened.
class ArmProgramTask : public Task {
public:
    explicit ArmProgramTask(std::string path);

    const char* name() const override { return "arm-programming"; }
    // 0 when the device took every packet, -1 on any failure (printed on stdout).
    int run() override;

    // Where the .hex path puts its image: /var/volatile/<file name>.bin. Throws AppException for a
    // path that ends with "/".
    static std::string convertedImagePath(const std::string& hexPath);

private:
    int program(const std::string& imagePath, int startProgress);

    std::string path_;
};
