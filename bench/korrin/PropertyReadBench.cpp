// The cost the layer adds to one property read, against raw sd_bus_get_property in the same run:
// with a connection opened for each read (as the client classes do) and on one open connection.
// The service runs on a thread of its own on a private dbus-daemon.

#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korrin/DbusServer.h"
#include "korrin/SdbusUtils.h"
#include "testing/PrivateBus.h"

namespace {

const char* const kName = "com.velmora.bench.Versions";
const char* const kPath = "/com/velmora/bench/Versions";
const char* const kInterface = "com.velmora.bench.Versions";

int GetVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "4.2.17-vuzaze");
}

// The service on its own loop and thread, stopped through an eventfd.
class Service {
public:
    Service() : wake_(eventfd(0, EFD_CLOEXEC)) {
        std::promise<int> started;
        std::future<int> result = started.get_future();
        thread_ = std::thread([this, started = std::move(started)]() mutable {
            sd_event* loop = nullptr;
            sd_event_new(&loop);
            sd_event_add_io(
                loop, nullptr, wake_, EPOLLIN,
                [](sd_event_source* s, int, uint32_t, void*) {
                    return sd_event_exit(sd_event_source_get_event(s), 0);
                },
                nullptr);
            Korrin::DbusServer server(kName, kPath, kInterface, false, false, loop);
            server.AddVtablePropertyReadOnly("Version", "s", GetVersion, 0);
            started.set_value(server.Start());
            sd_event_loop(loop);
            server.Stop();
            sd_event_unref(loop);
        });
        ok_ = result.get() == 0;
    }
    ~Service() {
        uint64_t one = 1;
        if (write(wake_, &one, sizeof one) == sizeof one) thread_.join();
        close(wake_);
    }
    bool ok() const { return ok_; }

private:
    int wake_;
    std::thread thread_;
    bool ok_ = false;
};

int RawRead(sd_bus* bus, std::string& value) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus, kName, kPath, kInterface, "Version", &error, &reply, "s");
    const char* text = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "s", &text);
    if (r >= 0) value = text;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r;
}

void RawOwnConnection(benchmark::State& state) {
    std::string value;
    for (auto _ : state) {
        sd_bus* bus = nullptr;
        int r = sd_bus_open_user(&bus);
        if (r >= 0) r = RawRead(bus, value);
        sd_bus_flush_close_unref(bus);
        if (r < 0) state.SkipWithError("raw read failed");
    }
}

void LayerOwnConnection(benchmark::State& state) {
    std::string value, error;
    for (auto _ : state) {
        if (sdbus_utils::GetProperty(nullptr, kName, kPath, kInterface, "Version", value, error) < 0) {
            state.SkipWithError("layer read failed");
        }
    }
}

void RawOpenConnection(benchmark::State& state) {
    sd_bus* bus = nullptr;
    sd_bus_open_user(&bus);
    std::string value;
    for (auto _ : state) {
        if (RawRead(bus, value) < 0) state.SkipWithError("raw read failed");
    }
    sd_bus_flush_close_unref(bus);
}

void LayerOpenConnection(benchmark::State& state) {
    sd_bus* bus = nullptr;
    sd_bus_open_user(&bus);
    std::string value, error;
    for (auto _ : state) {
        if (sdbus_utils::GetProperty(bus, kName, kPath, kInterface, "Version", value, error) < 0) {
            state.SkipWithError("layer read failed");
        }
    }
    sd_bus_flush_close_unref(bus);
}

// Prints as usual and keeps each benchmark's median over the repetitions (or its only run).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string statistic = run.run_type == Run::RT_Aggregate ? run.aggregate_name : "single";
            times_[run.run_name.function_name][statistic] = run.GetAdjustedRealTime();
        }
    }
    void PrintRatio(const char* label, const char* layer, const char* raw) const {
        const char* statistic = Time(layer, "median") > 0 ? "median" : "single";
        double l = Time(layer, statistic), r = Time(raw, statistic);
        if (l <= 0 || r <= 0) return;
        std::printf("%-22s %-7s layer %9.1f us, raw %9.1f us, layer/raw = %.3f (%+.1f%%)\n", label, statistic,
                    l / 1000, r / 1000, l / r, 100.0 * (l / r - 1.0));
    }

private:
    double Time(const std::string& name, const std::string& statistic) const {
        auto byName = times_.find(name);
        if (byName == times_.end()) return 0;
        auto found = byName->second.find(statistic);
        return found == byName->second.end() ? 0 : found->second;
    }

    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    testbench::PrivateBuses buses;
    Service service;
    if (!service.ok()) {
        std::fprintf(stderr, "the benchmark service did not start\n");
        return 1;
    }
    for (auto [name, function] : {std::pair{"RawOwnConnection", RawOwnConnection},
                                  std::pair{"LayerOwnConnection", LayerOwnConnection},
                                  std::pair{"RawOpenConnection", RawOpenConnection},
                                  std::pair{"LayerOpenConnection", LayerOpenConnection}}) {
        benchmark::RegisterBenchmark(name, function);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("connection per read", "LayerOwnConnection", "RawOwnConnection");
    reporter.PrintRatio("one open connection", "LayerOpenConnection", "RawOpenConnection");
    benchmark::Shutdown();
    return 0;
}
