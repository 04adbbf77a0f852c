// What the command runner adds to one run of a program that ends at once, against the plainest
// way to run it: fork, exec and waitpid. The two alternate call by call, so the machine's load
// hits both alike.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "base/CommandRunner.h"

namespace {

const char* const kProgram = "/bin/true";

bool ForkExecWait() {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        char* const args[] = {const_cast<char*>(kProgram), nullptr};
        execv(kProgram, args);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using Clock = std::chrono::steady_clock;

void Compare(benchmark::State& state, const base::RunOptions& options) {
    const std::vector<std::string> argv = {kProgram};
    Clock::duration plain{}, runner{};
    bool plainFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool doPlain = (turn == 0) == plainFirst;
            const Clock::time_point start = Clock::now();
            const bool ok = doPlain ? ForkExecWait() : base::RunCommand(argv, options).status.Succeeded();
            (doPlain ? plain : runner) += Clock::now() - start;
            if (!ok) state.SkipWithError("a run failed");
        }
        plainFirst = !plainFirst;
    }
    const double plainUs = std::chrono::duration<double, std::micro>(plain).count();
    const double runnerUs = std::chrono::duration<double, std::micro>(runner).count();
    state.counters["fork_us"] = benchmark::Counter(plainUs, benchmark::Counter::kAvgIterations);
    state.counters["runner_us"] = benchmark::Counter(runnerUs, benchmark::Counter::kAvgIterations);
    state.counters["runner/fork"] = plainUs > 0 ? runnerUs / plainUs : 0;
}

base::RunOptions Bounded(base::Output out) {
    base::RunOptions options;
    options.out = out;
    options.err = base::Output::Discard;
    options.timeout = std::chrono::seconds(3);
    return options;
}

// The runner's defaults: the output on /dev/null (no child gets the daemon's own streams).
void Unbounded(benchmark::State& state) {
    Compare(state, {});
}

// A bound, output discarded: the HCI tool runs.
void BoundedDiscarded(benchmark::State& state) {
    Compare(state, Bounded(base::Output::Discard));
}

// A bound, standard output captured: the mixer and network reads.
void BoundedCaptured(benchmark::State& state) {
    Compare(state, Bounded(base::Output::Capture));
}

}  // namespace

BENCHMARK(Unbounded);
BENCHMARK(BoundedDiscarded);
BENCHMARK(BoundedCaptured);
BENCHMARK_MAIN();
