/*
 * Checks that SystemPath prefixes a path with VELMORA_ROOT only when that variable is set and
 * non-empty, and that RuntimeDirectory prefers RUNTIME_DIRECTORY over the root-prefixed fixed
 * path. Each test sets or clears the environment itself and clears it again at the end, so no case
 * sees another's values.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/SystemPaths.h"
#include "testing/CaseNames.h"

namespace {

using testbench::cases::operator<<;

struct PathCase {
    const char* name;
    const char* root;  // nullptr: unset
    const char* in;
    const char* out;
};

class SystemPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SystemPathTest, PrefixesOnlyWhenRootIsSet) {
    const PathCase& c = GetParam();
    if (c.root)
        setenv("VELMORA_ROOT", c.root, 1);
    else
        unsetenv("VELMORA_ROOT");
    EXPECT_EQ(base::SystemPath(c.in), c.out);
    unsetenv("VELMORA_ROOT");
}

// RootWithSlash shows a trailing slash on the root still gives a single slash. RelativePath shows
// a path without a leading slash gets one inserted after the root.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemPathTest,
    ::testing::Values(PathCase{"Unset", nullptr, "/sys/arm0/count", "/sys/arm0/count"},
                      PathCase{"Empty", "", "/dev/arm-events", "/dev/arm-events"},
                      PathCase{"Root", "/tmp/r", "/sys/arm0/count", "/tmp/r/sys/arm0/count"},
                      PathCase{"RootWithSlash", "/tmp/r/", "/etc/x", "/tmp/r/etc/x"},
                      PathCase{"RelativePath", "/tmp/r", "relative", "/tmp/r/relative"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// With RUNTIME_DIRECTORY unset the root applies. Once it is set, its first colon-separated entry
// is returned as given, without the root.
TEST(RuntimeDirectory, SystemdsChoiceWinsOverTheFixedPath) {
    unsetenv("RUNTIME_DIRECTORY");
    setenv("VELMORA_ROOT", "/tmp/r", 1);
    EXPECT_EQ(base::RuntimeDirectory("/run/murrel"), "/tmp/r/run/murrel");
    setenv("RUNTIME_DIRECTORY", "/run/user/1000/murrel:/run/user/1000/other", 1);
    EXPECT_EQ(base::RuntimeDirectory("/run/murrel"), "/run/user/1000/murrel");
    unsetenv("RUNTIME_DIRECTORY");
    unsetenv("VELMORA_ROOT");
}

}  // namespace
