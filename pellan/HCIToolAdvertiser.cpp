/*
 * Switches LE advertising on hci0 by running command lines one after another on the sd-event loop.
 * Start queues the parameters, enable, data and optional scan-response steps. Stop queues one
 * disable step. Run gives all steps of one call a single shared deadline, and RunNext starts each
 * step from the previous step's completion. The first non-zero status ends the run. Each done
 * callback gets 0 or a shell-style status, and Start and Stop update their flags before passing it
 * on.
 */
#include "HCIToolAdvertiser.h"

#include <signal.h>

#include <chrono>
#include <utility>

#include "HciCommands.h"

namespace Backend {

namespace {
// hciconfig and hcitool answer at once. All the programs of one Start or Stop share this bound, so
// one that hangs keeps the radio's sequence waiting no longer than a call to a service may.
constexpr std::chrono::milliseconds kToolBound = base::kLoopToolBound;
// Non-connectable undirected advertising.
constexpr uint8_t kAdvertisingType = 3;
}  // namespace

// Shared by each pending completion, so it lives until the run ends. next indexes the step to
// start.
struct HCIToolAdvertiser::StepRun {
    Steps steps;
    size_t next = 0;
    std::chrono::steady_clock::time_point deadline;
    Done done;
};

HCIToolAdvertiser::HCIToolAdvertiser(sd_event* event) : loop(event) {}

// Converts an outcome to a shell-style status: the exit code, 128 plus the signal, or 127 when the
// program could not run. A kill by SIGKILL (9) gives 137.
int HCIToolAdvertiser::StatusOf(const base::ExitStatus& status) {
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

void HCIToolAdvertiser::Run(Steps steps, Done done) {
    auto run = std::make_shared<StepRun>();
    run->steps = std::move(steps);
    // Fixed once per run, so each step's timeout is only what the earlier steps left.
    run->deadline = std::chrono::steady_clock::now() + kToolBound;
    run->done = std::move(done);
    RunNext(run);
}

void HCIToolAdvertiser::RunNext(const std::shared_ptr<StepRun>& run) {
    // An empty step list reports 0 at once.
    if (run->next == run->steps.size()) {
        run->done(0);
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(run->deadline -
                                                                            std::chrono::steady_clock::now());
    // Once the deadline has passed, the next step is not started and the run reports 128+SIGKILL,
    // the same status as a killed program.
    if (left.count() <= 0) {
        run->done(128 + SIGKILL);
        return;
    }
    base::RunOptions options;
    const base::Output output = systemCallDebug ? base::Output::Log : base::Output::Discard;
    options.out = output;
    options.err = output;
    options.timeout = left;
    // next is advanced before the start, so the completion's RunNext picks up the following step.
    const int r = base::LoopCommand::Start(
        loop, run->steps[run->next++], options,
        [this, run](const base::CommandResult& result) {
            const int status = StatusOf(result.status);
            if (status != 0) {
                run->done(status);
                return;
            }
            RunNext(run);
        },
        running);
    // Start has logged why.
    if (r < 0) run->done(127);
}

void HCIToolAdvertiser::Start(Done done) {
    Steps steps{Bluetooth::SetAdvertisingParametersCommand(kAdvertisingType).Arguments(),
                {"hciconfig", "hci0", "leadv"},
                Bluetooth::SetAdvertisingDataCommand().Arguments()};
    // The scan response is sent last, and only when one is set.
    if (scanResponse) steps.push_back(Bluetooth::SetScanResponseDataCommand(*scanResponse).Arguments());
    Run(std::move(steps), [this, done = std::move(done)](int status) {
        // Both flags become true only if every step exited with 0.
        ok = status == 0;
        advertising = status == 0;
        done(status);
    });
}

void HCIToolAdvertiser::Stop(Done done) {
    Run({{"hciconfig", "hci0", "noleadv"}}, [this, done = std::move(done)](int status) {
        // Advertising is cleared even if the disable step failed.
        advertising = false;
        done(status);
    });
}

void HCIToolAdvertiser::RefreshScanResponse() {
    if (scanResponse) scanResponse->Refresh();
}

}  // namespace Backend
