#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "testing/ArmFrames.h"
#include "testing/PrivateBus.h"
#include "testing/RootedBoard.h"
#include "testing/SimBoard.h"

namespace murreltest {

using Bytes = testbench::arm::Bytes;

// How often `line` occurs in `text` (a program's output).
size_t CountOf(const std::string& text, const std::string& line);

// The board's state attribute with the video present, the ARM in `armMode` and `faultWord` set.
std::string StateText(int armMode, uint32_t faultWord);

// The root object's PropertiesChanged when VideoStatus becomes `value` (1 with the video present,
// 0 while it is lost, -1 without a readable state), as a recorder writes it.
std::string VideoStatusChange(int value);

// The simulated board (testing/SimBoard.h) as the VELMORA_ROOT of this process while it lives. A
// read shows what the test set; a write is a command, logged in Writes() and WritesTo(), and
// changes nothing a read shows, as with the driver. A program cannot create an attribute.
using Board = testbench::RootedBoard;

// The fixture of tests that share the private buses and a board at power-up (a type-12 reel
// connected) within one test program. Every test starts from the power-up texts, with writes that
// succeed and an empty write log, and captures the log.
class BoardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static testbench::SimBoard& Board() { return *board_; }

    base::LogCapture log;

private:
    static std::unique_ptr<testbench::PrivateBuses> buses_;
    static std::unique_ptr<murreltest::Board> board_;
};

}  // namespace murreltest
