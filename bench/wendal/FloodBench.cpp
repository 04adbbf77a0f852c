// wendal under its callers' floods: the latency of a cheap property read (Information's
// SerialNumber, read every 10 ms on a connection of its own) and the bytes wendal logs per second,
// idle and during each flood, with the keypad tool and ostlock hung:
//   - held reads: UibVersion reads from 8 callers, each keeping 100 under way (far past the held
//     calls' cap);
//   - serial writes: one caller writing SerialNumber back to back while the first write's ostlock
//     hangs;
//   - an unreadable identity: the identity file a FIFO, with the property reads going on.
//
//   wendal_flood_bench [seconds-per-flood] [wendal binary]
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ServiceKeyConfig.h"
#include "bench/Latency.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeProgram.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"

namespace {

constexpr const char* kService = "com.velmora.common.System1";
constexpr const char* kRoot = "/com/velmora/common/System1";

sd_bus* OpenUser() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) throw std::runtime_error("no user bus");
    return bus;
}

// One read of SerialNumber in microseconds, within 30 s; throws when it fails.
double ReadSerial(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* text = nullptr;
    const double start = benchkit::NowUs();
    const int r = sd_bus_get_property_string(bus, kService, kRoot, "com.velmora.common.System1.Information",
                                             "SerialNumber", &error, &text);
    const double took = benchkit::NowUs() - start;
    free(text);
    sd_bus_error_free(&error);
    if (r < 0) throw std::runtime_error("a read of SerialNumber failed");
    return took;
}

// Reads every 10 ms for `seconds` while `flood` runs on a thread of its own until told to stop.
void Sample(const char* name, testbench::DaemonRunner& wendal, double seconds,
            const std::function<void(const std::atomic<bool>& stop)>& flood) {
    sd_bus* bus = OpenUser();
    std::atomic<bool> stop{false};
    std::thread flooding;
    if (flood) flooding = std::thread([&] { flood(stop); });
    std::vector<double> samples;
    const size_t logged = wendal.Output().size();
    const double start = benchkit::NowUs();
    while (benchkit::NowUs() - start < seconds * 1e6) {
        samples.push_back(ReadSerial(bus));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double took = (benchkit::NowUs() - start) / 1e6;
    const double bytes = static_cast<double>(wendal.Output().size() - logged);
    stop = true;
    if (flooding.joinable()) flooding.join();
    sd_bus_unref(bus);
    const benchkit::Summary s = benchkit::Summarize(samples);
    std::printf("%-22s %6zu reads  median %9.1f us  p90 %9.1f us  worst %10.1f us  log %8.0f B/s\n", name,
                samples.size(), s.median, s.p90, s.max, bytes / took);
}

int OnReply(sd_bus_message*, void* userdata, sd_bus_error*) {
    --*static_cast<int*>(userdata);
    return 0;
}

// UibVersion reads from 8 callers, each keeping 100 under way.
void HeldReads(const std::atomic<bool>& stop) {
    constexpr int kCallers = 8;
    constexpr int kEach = 100;
    std::vector<sd_bus*> callers;
    std::vector<int> pending(kCallers, 0);
    for (int i = 0; i < kCallers; ++i) callers.push_back(OpenUser());
    while (!stop) {
        for (int i = 0; i < kCallers; ++i) {
            while (pending[i] < kEach) {
                if (sd_bus_call_method_async(
                        callers[i], nullptr, kService, "/com/velmora/common/System1/Versions/Running",
                        "org.freedesktop.DBus.Properties", "Get", OnReply, &pending[i], "ss",
                        "com.velmora.common.System1.Versions.Software", "UibVersion") < 0)
                    break;
                ++pending[i];
            }
            while (sd_bus_process(callers[i], nullptr) > 0) {
            }
        }
        sd_bus_wait(callers[0], 10 * 1000);
    }
    for (sd_bus* caller : callers) sd_bus_flush_close_unref(caller);
}

// SerialNumber writes back to back.
void SerialWrites(const std::atomic<bool>& stop) {
    sd_bus* bus = OpenUser();
    for (int i = 0; !stop; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_set_property(bus, kService, kRoot, "com.velmora.common.System1.Information", "SerialNumber",
                            &error, "s", i % 2 ? "161-000003" : "164-000004");
        sd_bus_error_free(&error);
    }
    sd_bus_unref(bus);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    try {
        testbench::PrivateBuses buses;
        testbench::TempDir root{"wendal-flood-root"};
        testbench::TempDir tools{"wendal-flood-tools"};
        const std::string identity = root / "etc/velmora/identity";
        testbench::WriteFile(identity, "serial_number=161-000001\nmodel=TESK\ncustom_keyboard=1\n");
        const std::string keyFile = root.Path() + ServiceKeyConfig::kPath;
        testbench::WriteFile(keyFile,
                             "master_key=0123456789abcdef0123456789abcdef\nunit_key_label=Bench6\n"
                             "unit_key_separator=:Bench8:\n");
        chmod(keyFile.c_str(), 0600);
        testbench::WriteFile(root / "var/run/media/root/usb0/master_key.txt",
                             "0123456789abcdef0123456789abcdef");
        testbench::WriteFile(root / "sys/arm0/keypad_config", "");
        testbench::FakeProgram tool(tools / "kpd-query");
        tool.Sleeps(testbench::Bound(60000));
        testbench::FakeProgram ostlock(root / "usr/bin/ostlock");
        ostlock.Sleeps(testbench::Bound(60000));
        testbench::DaemonOptions options;
        options.binary = argc > 2 ? argv[2] : WENDAL_BINARY;
        options.root = root.Path();
        options.environment.set["PATH"] = tools.Path() + ":/usr/bin:/bin";
        testbench::DaemonRunner wendal(options);
        if (!wendal.WaitReady(testbench::Bound(20000))) throw std::runtime_error("wendal did not get ready");

        Sample("idle", wendal, seconds, nullptr);
        Sample("held UibVersion reads", wendal, seconds, HeldReads);
        Sample("serial writes", wendal, seconds, SerialWrites);
        std::filesystem::remove(identity);
        mkfifo(identity.c_str(), 0644);
        Sample("identity a FIFO", wendal, seconds, nullptr);
        wendal.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wendal_flood_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
