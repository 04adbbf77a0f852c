/*
 * Runs the camera fake as a Python child process in a temporary directory and talks to it only
 * through files there. routes.json is written before the process starts, the port file is then
 * awaited, and requests.jsonl is read back. Construction throws with the child's output when no
 * port appears within the bound.
 */
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

namespace fiorin_test {

// The camera's HTTP API (testing/camera/camera.py) on 127.0.0.1 at a free port.
class CameraFake {
public:
    CameraFake() {
        // An empty routes file exists before the child can read it.
        SetRoutes(nlohmann::json::object());
        process_ = std::make_unique<testbench::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", VELMORA_CAMERA_FAKE, dir_.Path()},
            testbench::Environment{}, dir_ / "output");
        // The port file is non-empty once the child listens; 20000 is the bound handed to
        // WaitUntil.
        if (!testbench::WaitUntil(testbench::Bound(20000),
                                  [&] { return !testbench::ReadFile(dir_ / "port").empty(); }))
            throw std::runtime_error("the camera fake did not start: " +
                                     testbench::ReadFile(dir_ / "output"));
        port_ = testbench::ReadFile(dir_ / "port");
    }

    // Routes keyed by "METHOD /path"; see camera.py for the members.
    void SetRoutes(const nlohmann::json& routes) {
        testbench::WriteFile(dir_ / "routes.json", routes.dump());
    }
    const std::string& Port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }
    std::vector<nlohmann::json> Requests() const {
        std::vector<nlohmann::json> requests;
        std::istringstream lines(testbench::ReadFile(dir_ / "requests.jsonl"));
        // Each line holds one JSON request; a line that does not parse makes json::parse throw.
        for (std::string line; std::getline(lines, line);) requests.push_back(nlohmann::json::parse(line));
        return requests;
    }

private:
    // Declared before process_, so the directory exists before the child starts and is destroyed
    // only after it.
    testbench::TempDir dir_{"camera"};
    std::unique_ptr<testbench::ChildProcess> process_;
    std::string port_;
};

}  // namespace fiorin_test
