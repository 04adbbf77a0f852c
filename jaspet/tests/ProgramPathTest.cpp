/*
 * Checks that convertedImagePath keeps only the file name of its argument, appends .bin under
 * /var/volatile whatever the case of the extension, and throws an AppException naming
 * ArmFirmwareProgram for a path that ends in a slash.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "AppException.h"
#include "ArmProgramTask.h"

namespace {

TEST(JaspetConvertedImage, TakesTheFileNameUnderVarVolatileAndRefusesATrailingSlash) {
    unsetenv("VELMORA_ROOT");
    EXPECT_EQ(ArmProgramTask::convertedImagePath("/media/usb/fw/board.hex"), "/var/volatile/board.hex.bin");
    EXPECT_EQ(ArmProgramTask::convertedImagePath("board.HEX"), "/var/volatile/board.HEX.bin");
    try {
        ArmProgramTask::convertedImagePath("/media/usb/fw.hex/");
        ADD_FAILURE() << "a path ending with a slash names no file";
    } catch (const AppException& e) {
        EXPECT_NE(std::string(e.what()).find("ArmFirmwareProgram ("), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("): Invalid file name. Cannot end with slash"),
                  std::string::npos);
    }
}

}  // namespace
