#pragma once

#include <string>
#include <vector>

#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace testbench {

// A recording stand-in of one outside program (ostlock, kpd-query, amixer, hcitool, ...), put
// where the daemon looks for it: at an absolute path of the unit under the test's root
// (`root + "/usr/bin/ostlock"`), or in a folder the daemon has on PATH (`dir + "/amixer"`).
// Every call's argv is recorded; each call prints and ends as the test set it, also per call (the
// n-th call, counted from 1). The program is velmora-recording-program; what stands at `path` is a
// script that hands it the state folder of this object.
//
//   testbench::FakeProgram ostlock(root / "usr/bin/ostlock");
//   ostlock.ExitsWith(1);
//   ... the daemon runs it ...
//   ASSERT_TRUE(ostlock.WaitCalls(1));
//   EXPECT_EQ(ostlock.Calls()[0], (std::vector<std::string>{"-S"}));
//
// The script is removed with the object; a setting changed while the daemon runs holds from the
// next call on.
class FakeProgram {
public:
    explicit FakeProgram(const std::string& path);
    ~FakeProgram();
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;

    const std::string& Path() const { return path_; }

    // What every call writes and how it ends, unless a call has its own (call > 0).
    FakeProgram& Prints(const std::string& out, int call = 0);
    FakeProgram& PrintsOnStderr(const std::string& err, int call = 0);
    FakeProgram& ExitsWith(int status, int call = 0);
    // Waits this long before it ends: a program that hangs.
    FakeProgram& Sleeps(Bound delay, int call = 0);

    // The arguments of every call so far, after the program's name (which the shell of the
    // script replaces by the script's path).
    std::vector<std::vector<std::string>> Calls() const;
    // True once at least `count` calls are recorded.
    bool WaitCalls(size_t count, Bound bound = Bound(10000)) const;

private:
    void Put(const char* setting, int call, const std::string& value);

    std::string path_;
    TempDir state_;
};

}  // namespace testbench
