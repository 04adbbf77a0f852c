#include "TestSupport.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace murreltest {

Board::Board(Start start) {
    if (start == Start::Empty) {
        for (const auto& attribute : DefaultAttributes()) RemoveAttribute(attribute.first);
    }
    setenv("VELMORA_ROOT", Root().c_str(), 1);
}

Board::~Board() {
    unsetenv("VELMORA_ROOT");
}

bool Board::Has(const std::string& name) const {
    struct stat st {};
    return stat(UnitPath("/sys/arm0/" + name).c_str(), &st) == 0;
}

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
