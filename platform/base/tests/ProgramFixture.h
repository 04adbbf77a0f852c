#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/CommandRunner.h"
#include "testing/TempDir.h"

// A temporary folder first on PATH, where a test writes the fake programs it runs.
class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        setenv("PATH", (BinDir() + ":" + savedPath_).c_str(), 1);
        unsetenv("VELMORA_ROOT");
    }

    void TearDown() override {
        setenv("PATH", savedPath_.c_str(), 1);
        unsetenv("VELMORA_ROOT");
    }

    std::string BinDir() const { return dir_ / "bin"; }

    // Writes a shell script at `path` with the given body and mode.
    static void WriteScript(const std::string& path, const std::string& body, mode_t mode = 0755) {
        testbench::WriteFile(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), mode);
    }

    // Installs a fake program on the fixture's PATH folder.
    void InstallFake(const std::string& name, const std::string& body, mode_t mode = 0755) {
        WriteScript(BinDir() + "/" + name, body, mode);
    }

    // Polls a child that no loop watches until it has been reaped. The bound only keeps a broken
    // runner from hanging the test.
    static bool WaitForEnd(base::ChildProcess& child) {
        for (int i = 0; i < 3000; ++i) {
            if (!child.Running()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    testbench::TempDir dir_{"base-runner"};

private:
    std::string savedPath_;
};
