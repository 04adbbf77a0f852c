#include "HCIToolAdvertiser.h"

#include <signal.h>

#include <chrono>

#include "HciCommands.h"
#include "base/CommandRunner.h"

namespace Backend {

namespace {
// hciconfig and hcitool answer at once. They run on the loop: all the programs of one Start or
// Stop share this bound, so one that hangs holds the loop no longer than a call to a service may.
constexpr std::chrono::milliseconds kToolBound = base::kLoopToolBound;
// Non-connectable undirected advertising.
constexpr uint8_t kAdvertisingType = 3;
}  // namespace

int HCIToolAdvertiser::RunCommand(const std::vector<std::string>& argv) {
    return RunCommand(argv, kToolBound);
}

int HCIToolAdvertiser::RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
    if (bound.count() <= 0) return 128 + SIGKILL;
    base::RunOptions options;
    const base::Output output = systemCallDebug ? base::Output::Log : base::Output::Discard;
    options.out = output;
    options.err = output;
    options.timeout = bound;
    const base::ExitStatus status = base::RunCommand(argv, options).status;
    switch (status.kind) {
        case base::ExitStatus::Kind::Exited:
            return status.code;
        case base::ExitStatus::Kind::Signalled:
            return 128 + status.code;
        case base::ExitStatus::Kind::Failed:
            break;
    }
    return 127;
}

int HCIToolAdvertiser::Start() {
    const auto deadline = std::chrono::steady_clock::now() + kToolBound;
    auto run = [&](const std::vector<std::string>& argv) {
        return RunCommand(argv, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()));
    };
    int status = run(Bluetooth::SetAdvertisingParametersCommand(kAdvertisingType).Arguments());
    if (status == 0) status = run({"hciconfig", "hci0", "leadv"});
    if (status == 0) status = run(Bluetooth::SetAdvertisingDataCommand().Arguments());
    if (status == 0 && scanResponse)
        status = run(Bluetooth::SetScanResponseDataCommand(*scanResponse).Arguments());
    ok = status == 0;
    advertising = status == 0;
    return status;
}

int HCIToolAdvertiser::Stop() {
    const int status = RunCommand({"hciconfig", "hci0", "noleadv"});
    advertising = false;
    return status;
}

void HCIToolAdvertiser::RefreshScanResponse() {
    if (scanResponse) scanResponse->Refresh();
}

}  // namespace Backend
