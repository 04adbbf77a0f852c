/*
 * Prints the board's software version string and returns 0.
 */
#include "ArmGenUtilTask.h"

#include <cstdio>

#include "common/OrvoArmControl.h"

int ArmGenUtilTask::run() {
    std::printf("Vuzuru Version: %s\n", lc::OrvoArmControl::GetVuzazeSwVersion().c_str());
    return 0;
}
