#include <gtest/gtest.h>

#include <memory>

#include "testing/PrivateBus.h"

namespace camcooltest {

namespace {

// One pair of private buses for the whole test program: no test here touches the machine's own.
class PrivateBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { buses_ = std::make_unique<testbench::PrivateBuses>(); }
    void TearDown() override { buses_.reset(); }

private:
    std::unique_ptr<testbench::PrivateBuses> buses_;
};

[[maybe_unused]] ::testing::Environment* const kBuses =
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

}  // namespace

}  // namespace camcooltest
