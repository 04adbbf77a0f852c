/*
 * Implements the shared helpers of murrel's tests and the BoardTest fixture's lifecycle. The
 * suite-wide private buses and board are built once, buses first, and torn down in the reverse
 * order. Before each test the board is reset to the simulator's default texts, its write failures
 * are turned off, its write log is emptied and the captured log is cleared.
 */
#include "TestSupport.h"

#include <cstdio>

namespace murreltest {

size_t CountOf(const std::string& text, const std::string& line) {
    size_t count = 0;
    // Counts occurrences that do not overlap, because the search resumes past each match: "aaa"
    // holds "aa" once.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

std::string StateText(int armMode, uint32_t faultWord) {
    char text[96];
    // %08X pads to eight uppercase hex digits, e.g. faultWord 0x400 gives "fault_word:0x00000400".
    std::snprintf(text, sizeof text, "flt_video_recv:1 arm_mode:%d fault_word:0x%08X\n3\n", armMode,
                  faultWord);
    return text;
}

std::string VideoStatusChange(int value) {
    return "PropertiesChanged(com.velmora.common.Vuzaze1.Control,[VideoStatus=" + std::to_string(value) +
           "],[])";
}

std::unique_ptr<testbench::PrivateBuses> BoardTest::buses_;
std::unique_ptr<Board> BoardTest::board_;

void BoardTest::SetUpTestSuite() {
    buses_ = std::make_unique<testbench::PrivateBuses>();
    // Created after the buses, and reset before them in TearDownTestSuite, so the board never
    // outlives the buses.
    board_ = std::make_unique<murreltest::Board>(Board::Start::PowerUp);
}

void BoardTest::TearDownTestSuite() {
    board_.reset();
    buses_.reset();
}

void BoardTest::SetUp() {
    // Resets every attribute that the simulator defines, undoing whatever a previous test set or
    // made fail.
    for (const auto& [name, text] : testbench::SimBoard::DefaultAttributes()) {
        board_->SetAttribute(name, text);
        board_->FailWrites(name, false);
    }
    board_->ClearWrites();
    // Clears the captured log so that log checks see only this test's lines.
    log.Clear();
}

}  // namespace murreltest
