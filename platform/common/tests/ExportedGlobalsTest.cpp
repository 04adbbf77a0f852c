#include <dlfcn.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "common/ExportedGlobals.h"

namespace {

static_assert(std::is_same_v<decltype(Cmd), int>);
static_assert(std::is_same_v<decltype(GpsPicMode), int>);
static_assert(std::is_same_v<decltype(GpsPicVersion), int>);
static_assert(std::is_same_v<decltype(mArmCommFd), int>);
static_assert(std::is_same_v<decltype(PwrStateNames), char* [8]>);
static_assert(std::is_same_v<decltype(&GetPowerStateIndex), int (*)(char const*)>);
static_assert(std::is_same_v<decltype(&GetIntFromString), int (*)(char const*, int&, int, int)>);

TEST(ExportedGlobalsTest, StartWithTheirInitialValues) {
    EXPECT_EQ(Cmd, 0);
    EXPECT_EQ(GpsPicMode, 254);
    EXPECT_EQ(GpsPicVersion, 0);
    EXPECT_EQ(mArmCommFd, -1);
    const char* names[] = {"system:", "gps:", "camera:", "usbh:", "usbp:", "dec:", "mfi_reset"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(PwrStateNames[i], names[i]);
    }
    EXPECT_EQ(PwrStateNames[7], nullptr);
}

// A library loaded into the program binds to these names. This test binary is linked the way the
// program is (ENABLE_EXPORTS), so a symbol that does not reach the dynamic symbol table, or a
// function whose parameter types (and so its name) drifted, is not found here either.
TEST(ExportedGlobalsTest, AreVisibleToLoadedLibraries) {
    struct Row {
        const char* symbol;
        const void* address;
    } rows[] = {
        {"Cmd", &Cmd},
        {"GpsPicMode", &GpsPicMode},
        {"GpsPicVersion", &GpsPicVersion},
        {"mArmCommFd", &mArmCommFd},
        {"PwrStateNames", &PwrStateNames},
        {"_Z18GetPowerStateIndexPKc", reinterpret_cast<const void*>(&GetPowerStateIndex)},
        {"_Z16GetIntFromStringPKcRiii", reinterpret_cast<const void*>(&GetIntFromString)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(dlsym(RTLD_DEFAULT, r.symbol), r.address) << r.symbol;
    }
}

}  // namespace
