// The cost the layer adds to one property read, against raw sd_bus_get_property in the same run:
// with a connection opened for each read (as the client classes do) and on one open connection.
// The service runs on a thread of its own on a private dbus-daemon.

#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "korrin/DbusServer.h"
#include "korrin/OpenBus.h"
#include "korrin/SdbusUtils.h"
#include "testing/PrivateBus.h"

namespace {

const char* const kName = "com.velmora.bench.Versions";
const char* const kPath = "/com/velmora/bench/Versions";
const char* const kInterface = "com.velmora.bench.Versions";

// The served side is the same for both reads: one typed row.
class Versions : public Korrin::DbusServer {
public:
    explicit Versions(sd_event* loop) : DbusServer(kName, kPath, kInterface, false, false, loop) {
        AddMembers({Korrin::ReadOnlyProperty<&Versions::Version>("Version")});
    }

private:
    std::string Version() const { return "4.2.17-vuzaze"; }
};

// The service on its own loop and thread, stopped through an eventfd.
class Service {
public:
    Service() : wake_(eventfd(0, EFD_CLOEXEC)) {
        std::promise<int> started;
        std::future<int> result = started.get_future();
        thread_ = std::thread([this, started = std::move(started)]() mutable {
            base::Event loop;
            base::EventSource wake;
            int r = sd_event_new(loop.out());
            if (r >= 0)
                r = sd_event_add_io(
                    loop.get(), wake.out(), wake_, EPOLLIN,
                    [](sd_event_source* s, int, uint32_t, void*) {
                        return sd_event_exit(sd_event_source_get_event(s), 0);
                    },
                    nullptr);
            if (r < 0) {
                started.set_value(r);
                return;
            }
            Versions server(loop.get());
            r = server.Start();
            started.set_value(r);
            if (r < 0) return;
            sd_event_loop(loop.get());
            server.Stop();
        });
        ok_ = result.get() == 0;
    }
    ~Service() {
        uint64_t one = 1;
        // A service that did not start has left its thread already; a running one ends on the wake-up.
        if (!ok_ || write(wake_, &one, sizeof one) == sizeof one) thread_.join();
        close(wake_);
    }
    bool ok() const { return ok_; }

private:
    int wake_;
    std::thread thread_;
    bool ok_ = false;
};

int RawRead(sd_bus* bus, std::string& value) {
    base::Error error;
    base::Message reply;
    int r = sd_bus_get_property(bus, kName, kPath, kInterface, "Version", error.get(), reply.out(), "s");
    const char* text = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.get(), "s", &text);
    if (r >= 0) value = text;
    return r;
}

// The raw read as a client class makes it: a connection of its own for the one read.
int RawReadOnOwnConnection(std::string& value) {
    base::Bus bus;
    int r = Korrin::OpenUserBus(bus);
    if (r >= 0) r = RawRead(bus.get(), value);
    return r;
}

using Clock = std::chrono::steady_clock;

// Raw and layer reads alternate call by call (their order swapped every iteration), so a change
// in the machine's load hits both alike; the counters give each one's mean and their ratio.
// `bus` null: every read opens and releases a connection of its own.
void Compare(benchmark::State& state, sd_bus* bus) {
    std::string value, error;
    Clock::duration raw{}, layer{};
    bool rawFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            bool doRaw = (turn == 0) == rawFirst;
            Clock::time_point start = Clock::now();
            int r = doRaw ? (bus ? RawRead(bus, value) : RawReadOnOwnConnection(value))
                          : sdbus_utils::GetProperty(bus, kName, kPath, kInterface, "Version", value, error);
            (doRaw ? raw : layer) += Clock::now() - start;
            if (r < 0) state.SkipWithError("a read failed");
        }
        rawFirst = !rawFirst;
    }
    const double rawUs = std::chrono::duration<double, std::micro>(raw).count();
    const double layerUs = std::chrono::duration<double, std::micro>(layer).count();
    state.counters["raw_us"] = benchmark::Counter(rawUs, benchmark::Counter::kAvgIterations);
    state.counters["layer_us"] = benchmark::Counter(layerUs, benchmark::Counter::kAvgIterations);
    state.counters["layer/raw"] = rawUs > 0 ? layerUs / rawUs : 0;
}

void ConnectionPerRead(benchmark::State& state) {
    Compare(state, nullptr);
}

void OneOpenConnection(benchmark::State& state) {
    base::Bus bus;
    if (Korrin::OpenUserBus(bus) < 0) {
        state.SkipWithError("cannot open the user bus");
        return;
    }
    Compare(state, bus.get());
}

}  // namespace

int main(int argc, char** argv) {
    testbench::PrivateBuses buses;
    Service service;
    if (!service.ok()) {
        std::fprintf(stderr, "the benchmark service did not start\n");
        return 1;
    }
    benchmark::RegisterBenchmark("ConnectionPerRead", ConnectionPerRead);
    benchmark::RegisterBenchmark("OneOpenConnection", OneOpenConnection);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
