// A daemon's loop beside a neighbour that answers Peer.Ping while one of its members never
// answers, and a healthy neighbour: a caller calls the deaf member once a second, a tick every
// 10 ms calls the healthy one. The tick's lateness is how long the loop was held; the time spent
// in the deaf member's calls, and how many of them went out, is what the neighbour costs. The
// reference row runs the same with the member answering.
//
//   korrin_deaf_neighbour_bench [seconds]      (default 30 s of each)
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "korrin/Calls.h"
#include "korrin/OpenBus.h"
#include "testing/DbusMock.h"
#include "testing/PrivateBus.h"
#include "testing/StandIn.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDeaf = "com.velmora.test.Neighbour";
constexpr const char* kDeafPath = "/com/velmora/test/Neighbour";
constexpr const char* kHealthy = "com.velmora.bench.Healthy";
constexpr const char* kHealthyPath = "/com/velmora/bench/Healthy";
// sd-event timers count in microseconds, so the tick's period is 10 ms and the caller's wait is
// one second.
constexpr uint64_t kTickUsec = 10 * 1000;
constexpr uint64_t kCallerUsec = 1000 * 1000;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Row {
    double worstStallMs = 0;
    double deafHeldMs = 0;
    size_t deafCalls = 0;
    size_t deafReached = 0;
    size_t deafFailed = 0;
    size_t healthyCalls = 0;
    size_t healthyFailed = 0;
};

// Calls Echo with the argument 7 and discards the reply. The interface is the service's own name.
// The result is the first negative step, or else Korrin::Call's result.
int Echo(sd_bus* bus, const char* service, const char* path) {
    base::Message request;
    base::Message reply;
    base::Error error;
    int r = sd_bus_message_new_method_call(bus, request.out(), service, path, service, "Echo");
    if (r >= 0) r = sd_bus_message_append(request.get(), "i", 7);
    if (r >= 0) r = Korrin::Call(bus, request.get(), 0, error.get(), reply.out());
    return r;
}

// Shared by both timers through their userdata. nextTickUsec is the time the tick was last armed
// for.
struct Run {
    sd_bus* bus;
    Row row;
    Clock::time_point end;
    base::EventSource tick;
    base::EventSource caller;
    uint64_t nextTickUsec = 0;
};

// Lateness is the loop time minus the armed time. For example, armed for 1,000,000 µs and
// dispatched at 1,035,000 µs gives 35.0 ms.
int OnTick(sd_event_source* source, uint64_t, void* data) {
    auto& run = *static_cast<Run*>(data);
    uint64_t now = 0;
    sd_event_now(sd_event_source_get_event(source), CLOCK_MONOTONIC, &now);
    if (now > run.nextTickUsec)
        run.row.worstStallMs = std::max(run.row.worstStallMs, (now - run.nextTickUsec) / 1000.0);
    ++run.row.healthyCalls;
    if (Echo(run.bus, kHealthy, kHealthyPath) < 0) ++run.row.healthyFailed;
    uint64_t after = 0;
    sd_event_now(sd_event_source_get_event(source), CLOCK_MONOTONIC, &after);
    // The tick is rearmed 10 ms past the later of the two loop readings, so the healthy call's own
    // duration is not counted as the next tick's lateness.
    run.nextTickUsec = std::max(after, now) + kTickUsec;
    sd_event_source_set_time(source, run.nextTickUsec);
    return 0;
}

// Reads the clock itself, unlike sd_event_now, which returns the loop iteration's timestamp. The
// caller's next call is therefore a second after its blocking call really ended.
uint64_t MonotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// A second after the last call ended, as a caller that waits for each answer.
int OnCaller(sd_event_source* source, uint64_t, void* data) {
    auto& run = *static_cast<Run*>(data);
    const auto start = Clock::now();
    ++run.row.deafCalls;
    if (Echo(run.bus, kDeaf, kDeafPath) < 0) ++run.row.deafFailed;
    // The wall time the loop spent inside the deaf call. This is what the neighbour costs.
    run.row.deafHeldMs += Ms(Clock::now() - start);
    sd_event_source_set_time(source, MonotonicUsec() + kCallerUsec);
    return 0;
}

Row Measure(bool deaf, int seconds) {
    // Called at both ends of each row, so the answering row and the deaf row are bracketed alike.
    Korrin::ForgetSilentServices();
    testbench::PrivateBuses buses;
    testbench::StandIn neighbour("neighbour", kDeaf, kDeafPath);
    if (deaf)
        neighbour.Control("Deafen",
                          [](sd_bus_message* m) { return sd_bus_message_append(m, "si", "Echo", -1); });
    testbench::DbusMock healthy(
        testbench::DbusMockOptions{testbench::MockBus::User, kHealthy, "", "", kHealthyPath, kHealthy});
    // The healthy mock returns its argument.
    healthy.AddMethod(kHealthyPath, kHealthy, "Echo", "i", "i", "ret = args[0]");

    base::Bus bus;
    if (Korrin::OpenUserBus(bus) < 0) throw std::runtime_error("no user bus");
    base::Event loop;
    if (sd_event_new(loop.out()) < 0) throw std::runtime_error("no loop");
    Run run{bus.get(), {}, Clock::now() + std::chrono::seconds(seconds), {}, {}, 0};
    {
        // The watch lives only in this block. Both timers are released before it closes.
        Korrin::NeighbourWatch watch(loop.get());
        uint64_t now = 0;
        sd_event_now(loop.get(), CLOCK_MONOTONIC, &now);
        run.nextTickUsec = now + kTickUsec;
        // An accuracy of 1 µs keeps the timers from being coalesced, so the measured lateness
        // comes from the loop being held.
        if (sd_event_add_time(loop.get(), run.tick.out(), CLOCK_MONOTONIC, run.nextTickUsec, 1, OnTick,
                              &run) < 0 ||
            sd_event_add_time(loop.get(), run.caller.out(), CLOCK_MONOTONIC, now + kCallerUsec, 1, OnCaller,
                              &run) < 0 ||
            sd_event_source_set_enabled(run.tick.get(), SD_EVENT_ON) < 0 ||
            sd_event_source_set_enabled(run.caller.get(), SD_EVENT_ON) < 0)
            throw std::runtime_error("cannot add the timers");
        while (Clock::now() < run.end) sd_event_run(loop.get(), 100 * 1000);
        run.tick.reset();
        run.caller.reset();
    }
    run.row.deafReached = neighbour.Mock().MethodCalls(kDeafPath, "Echo").size();
    Korrin::ForgetSilentServices();
    return run.row;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing argument gives 30 seconds. Zero, a negative number or text is raised to 1.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    try {
        std::printf(
            "| neighbour | worst stall | held in its calls | its calls | went out | failed | healthy calls "
            "| failed |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
        for (bool deaf : {false, true}) {
            const Row row = Measure(deaf, seconds);
            std::printf("| %s | %.1f ms | %.1f ms | %zu | %zu | %zu | %zu | %zu |\n",
                        deaf ? "Echo never answers, Ping does" : "answering", row.worstStallMs,
                        row.deafHeldMs, row.deafCalls, row.deafReached, row.deafFailed, row.healthyCalls,
                        row.healthyFailed);
            // Each row takes the full run time, so it is flushed as soon as it is printed.
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        // A failure in either row ends the run with status 1. Rows printed already stay on stdout.
        std::fprintf(stderr, "korrin_deaf_neighbour_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
