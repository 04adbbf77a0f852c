/*
 * Checks GetArmState against the state attribute under a temporary VELMORA_ROOT. The attribute's
 * first line carries arm_mode and a fault_word in hex, with or without 0x. Its second line carries
 * the key number. A read that cannot find all three must fail and leave the caller's values
 * unchanged.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/OrvoArmControl.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;

struct StateCase {
    const char* name;
    const char* text;  // nullptr: no state attribute at all
    bool ok;
    int mode;
    int key;
    uint32_t fault;
};

// Each test gets its own temporary root, and the attribute is written only when the case has text.
class GetArmStateTest : public ::testing::TestWithParam<StateCase> {
protected:
    void SetUp() override { setenv("VELMORA_ROOT", root_.Path().c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    testbench::TempDir root_{"velmora-common"};
};

TEST_P(GetArmStateTest, ReadsModeKeyAndFaultWordFromTheStateAttribute) {
    const StateCase& c = GetParam();
    if (c.text != nullptr) testbench::WriteFile(root_ / "sys/arm0/state", c.text);

    // Sentinel values show whether a failed read wrote anything.
    int mode = -7, key = -7;
    uint32_t fault = 0xDEAD;
    ASSERT_EQ(lc::OrvoArmControl::GetArmState(mode, key, fault), c.ok);
    if (c.ok) {
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(fault, c.fault);
    } else {
        // A failed read leaves what the caller had.
        EXPECT_EQ(mode, -7);
        EXPECT_EQ(key, -7);
        EXPECT_EQ(fault, 0xDEADu);
    }
}

// fault_word is hex even without 0x, so 600 reads as 0x600, and a value wider than 32 bits fails.
// A missing mode, a missing or non-numeric second line, or an empty attribute all fail.
INSTANTIATE_TEST_SUITE_P(
    States, GetArmStateTest,
    ::testing::Values(
        StateCase{"Full", "flt_video_recv:1 arm_mode:2 fault_word:0x00000208\n12\n", true, 2, 12, 0x208},
        StateCase{"HexWithoutPrefix", "flt_video_recv:0 arm_mode:0 fault_word:600\r\n3\r\n", true, 0, 3,
                  0x600},
        StateCase{"FullWord", "arm_mode:1 fault_word:0xFFFFFFFF\n0\n", true, 1, 0, 0xFFFFFFFF},
        StateCase{"NoAttribute", nullptr, false, 0, 0, 0}, StateCase{"Empty", "", false, 0, 0, 0},
        StateCase{"NoFaultWord", "flt_video_recv:1 arm_mode:2\n12\n", false, 0, 0, 0},
        StateCase{"FaultWordNotHex", "arm_mode:2 fault_word:zz\n12\n", false, 0, 0, 0},
        StateCase{"FaultWordTooWide", "arm_mode:2 fault_word:0x1FFFFFFFF\n12\n", false, 0, 0, 0},
        StateCase{"NoMode", "flt_video_recv:1 fault_word:0x8\n12\n", false, 0, 0, 0},
        StateCase{"NoSecondLine", "arm_mode:2 fault_word:0x8", false, 0, 0, 0},
        StateCase{"KeyNotANumber", "arm_mode:2 fault_word:0x8\nnone\n", false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

}  // namespace
