#include "HCIToolAdvertiser.h"

#include <chrono>

#include "HciCommands.h"
#include "Sleep.h"
#include "base/CommandRunner.h"

namespace Backend {

namespace {
// hciconfig and hcitool answer at once; one that hangs must not hold the loop for ever.
constexpr std::chrono::milliseconds kToolBound = base::kLoopToolBound;
// Non-connectable undirected advertising.
constexpr uint8_t kAdvertisingType = 3;
}  // namespace

int HCIToolAdvertiser::RunCommand(const std::vector<std::string>& argv) {
    base::RunOptions options;
    const base::Output output = systemCallDebug ? base::Output::Inherit : base::Output::Discard;
    options.out = output;
    options.err = output;
    options.timeout = kToolBound;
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
    int status = RunCommand(Bluetooth::SetAdvertisingParametersCommand(kAdvertisingType).Arguments());
    if (status == 0) status = RunCommand({"hciconfig", "hci0", "leadv"});
    if (status == 0) status = RunCommand(Bluetooth::SetAdvertisingDataCommand().Arguments());
    if (status == 0 && scanResponse)
        status = RunCommand(Bluetooth::SetScanResponseDataCommand(*scanResponse).Arguments());
    ok = status == 0;
    advertising = status == 0;
    return status;
}

int HCIToolAdvertiser::Stop() {
    const int status = RunCommand({"hciconfig", "hci0", "noleadv"});
    advertising = false;
    Pellan::Sleep(std::chrono::milliseconds(500));
    return status;
}

void HCIToolAdvertiser::RefreshScanResponse() {
    if (scanResponse) scanResponse->Refresh();
}

}  // namespace Backend
