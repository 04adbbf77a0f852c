#include "TestSupport.h"

namespace murreltest {

std::unique_ptr<testbench::PrivateBuses> BoardTest::buses_;
std::unique_ptr<Board> BoardTest::board_;

void BoardTest::SetUpTestSuite() {
    buses_ = std::make_unique<testbench::PrivateBuses>();
    board_ = std::make_unique<murreltest::Board>(Board::Start::PowerUp);
}

void BoardTest::TearDownTestSuite() {
    board_.reset();
    buses_.reset();
}

void BoardTest::SetUp() {
    for (const auto& [name, text] : testbench::SimBoard::DefaultAttributes()) {
        board_->SetAttribute(name, text);
        board_->FailWrites(name, false);
    }
    board_->ClearWrites();
    log.Clear();
}

}  // namespace murreltest
