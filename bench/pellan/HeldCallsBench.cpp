// How long a radio write (Discoverable, alternating, so each is a real write and its polls) and a
// Scan take to be answered: with pellan idle (auto-scan off), and sent right as an auto-scan tick
// has taken the unit off the air (auto-scan every second), so each waits behind the tick. Then a
// flood of Sets and Scans from many callers while ticks run: the slowest answers, the refusals and
// pellan's resident memory before and after.
//
//   pellan_held_calls_bench [tries] [flood-calls]
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Latency.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeBluez.h"
#include "testing/FakeProgram.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"
#include "testing/TypedValue.h"

namespace {

using namespace std::chrono_literals;
// pellan's bus name and object; Discoverable is a property of the Radio interface, and Scan is a
// method of the Scanner interface.
constexpr const char* kService = "com.velmora.common.Bluetooth1";
constexpr const char* kPath = "/com/velmora/common/Bluetooth1";
constexpr const char* kRadio = "com.velmora.common.Bluetooth1.Radio";
constexpr const char* kScanner = "com.velmora.common.Bluetooth1.Scanner";

// One call's round trip in microseconds; throws when it fails.
double Timed(sd_bus* bus, bool write, bool value) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Only the blocking call itself is timed, not the setup or error handling around it.
    const double start = benchkit::NowUs();
    const int r = write ? sd_bus_call_method(bus, kService, kPath, "org.freedesktop.DBus.Properties", "Set",
                                             &error, &reply, "ssv", kRadio, "Discoverable", "b", value)
                        : sd_bus_call_method(bus, kService, kPath, kScanner, "Scan", &error, &reply, "");
    const double took = benchkit::NowUs() - start;
    // The message is copied before sd_bus_error_free, which releases the memory it points into.
    const std::string text = error.message ? error.message : "";
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // For a Scan, value is ignored; the thrown text names the call that failed.
    if (r < 0) throw std::runtime_error(std::string(write ? "Set" : "Scan") + " failed: " + text);
    return took;
}

long RssKiB(pid_t pid) {
    const std::string status = testbench::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    // atol skips the spaces after "VmRSS:" and stops at " kB"; -1 when the line is missing.
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// pellan with BlueZ, hci0, the HCI tools and the settings daemon, on private buses.
class Pellan {
public:
    // Auto-scan runs every second when autoScan is set; members are built in declaration order, so
    // the buses, fake tools, settings and BlueZ exist before pellan starts in the body.
    explicit Pellan(bool autoScan)
        : settings_(testbench::SettingsOverrides()
                        .Set("bluetooth", "autoScanRateSecs", testbench::TypedValue::UInt32(1))
                        .Set("bluetooth", "autoScanEnabled", testbench::TypedValue::Bool(autoScan))) {
        // Makes hci0 appear under the daemon's root, as an adapter in sysfs.
        testbench::MakeDirs(root_ / "sys/class/bluetooth/hci0");
        testbench::WriteFile(root_ / "etc/velmora/identity", "serial_number=161-000001\nmodel=TESK\n");
        testbench::DaemonOptions options;
        options.binary = PELLAN_BINARY;
        options.root = root_.Path();
        options.environment.set["PATH"] = tools_.Path() + ":/usr/bin:/bin";
        daemon_ = std::make_unique<testbench::DaemonRunner>(options);
        // Both READY=1 and the bus name are awaited, because every call below goes to kService by
        // name.
        if (!daemon_->WaitReady(testbench::Bound(20000)) || !daemon_->WaitBusName(kService))
            throw std::runtime_error("pellan did not get ready:\n" + daemon_->Output());
        // Waits for the first hciconfig call, so no measuring starts while pellan is still doing
        // its start-up work on the radio.
        if (!hciconfig_.WaitCalls(1))
            throw std::runtime_error("pellan did not advertise:\n" + daemon_->Output());
        if (sd_bus_open_user(bus_.out()) < 0) throw std::runtime_error("no user bus");
    }

    sd_bus* Bus() { return bus_.get(); }
    pid_t Pid() const { return daemon_->Pid(); }
    // Returns once the next tick has run noleadv.
    void WaitTickStop() {
        // Only calls recorded after this point count, so a noleadv from an earlier tick can't end
        // the wait. Polls every 2 ms for 4000 rounds, at least 8 s, before throwing.
        const size_t from = hciconfig_.Calls().size();
        for (int i = 0; i < 4000; ++i) {
            const auto calls = hciconfig_.Calls();
            for (size_t at = from; at < calls.size(); ++at)
                if (calls[at] == std::vector<std::string>{"hci0", "noleadv"}) return;
            std::this_thread::sleep_for(2ms);
        }
        throw std::runtime_error("no tick");
    }

private:
    // Declared first, so the private buses are made before every other member and torn down after
    // all of them.
    testbench::PrivateBuses buses_;
    testbench::TempDir root_{"pellan-held-root"};
    testbench::TempDir tools_{"pellan-held-tools"};
    testbench::FakeProgram hcitool_{root_ / "usr/bin/hcitool"};
    testbench::FakeProgram hciconfig_{tools_ / "hciconfig"};
    testbench::FakeSettings settings_;
    testbench::FakeBluez bluez_{R"({"devices": [{"address": "AA:BB:CC:00:00:01", "name": "phone"}]})"};
    std::unique_ptr<testbench::DaemonRunner> daemon_;
    base::Bus bus_;
};

void Row(const char* name, const std::vector<double>& us) {
    // Samples are in microseconds and printed in ms; the 1.0 percentile is the maximum.
    std::printf("%-34s p50 %8.1f ms  p99 %8.1f ms  (max %8.1f ms)\n", name,
                benchkit::Percentile(us, 0.5) / 1000, benchkit::Percentile(us, 0.99) / 1000,
                benchkit::Percentile(us, 1.0) / 1000);
}

// Each mode gets its own pellan: duringTicks turns on auto-scan and also makes every call wait for
// a tick's noleadv, so it lands while the unit is off the air.
void Latencies(bool duringTicks, int tries) {
    Pellan pellan(duringTicks);
    std::vector<double> writes, scans;
    for (int i = 0; i < tries; ++i) {
        if (duringTicks) pellan.WaitTickStop();
        // Alternates true and false, so each Set changes the value.
        writes.push_back(Timed(pellan.Bus(), true, i % 2 == 0));
        if (duringTicks) pellan.WaitTickStop();
        scans.push_back(Timed(pellan.Bus(), false, false));
    }
    Row(duringTicks ? "Set Discoverable, behind a tick" : "Set Discoverable, idle", writes);
    Row(duringTicks ? "Scan, behind a tick" : "Scan, idle", scans);
}

// answered stays 0 until a reply arrives; refused marks an error reply.
struct FloodCall {
    double sent = 0;
    double answered = 0;
    bool refused = false;
};

// Any reply, error or not, counts as answered; an error reply also counts as a refusal.
int OnFloodReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* call = static_cast<FloodCall*>(userdata);
    call->answered = benchkit::NowUs();
    call->refused = sd_bus_message_is_method_error(reply, nullptr) > 0;
    return 0;
}

// `calls` in all from 100 callers, every other one a Set, the rest Scans, while ticks run.
void Flood(int calls) {
    Pellan pellan(true);
    const long before = RssKiB(pellan.Pid());
    constexpr int kCallers = 100;
    base::Event loop;
    sd_event_new(loop.out());
    std::vector<base::Bus> callers(kCallers);
    for (base::Bus& caller : callers) {
        if (sd_bus_open_user(caller.out()) < 0) throw std::runtime_error("no user bus");
        sd_bus_attach_event(caller.get(), loop.get(), 0);
        // A 120 s call timeout, so calls queued behind the flood wait for their answer.
        sd_bus_set_method_call_timeout(caller.get(), 120ULL * 1000 * 1000);
    }
    // Sized once before any call is sent: each async call holds &sent[i] as userdata, which a
    // resize would leave dangling.
    std::vector<FloodCall> sent(static_cast<size_t>(calls));
    const double start = benchkit::NowUs();
    for (int i = 0; i < calls; ++i) {
        sd_bus* caller = callers[static_cast<size_t>(i % kCallers)].get();
        sent[i].sent = benchkit::NowUs();
        // Even i sends a Set and odd i a Scan; the Set value (i / 2) % 2 gives 0, 1, 0… for i = 0,
        // 2, 4, so Sets in a row alternate.
        if (i % 2 == 0)
            sd_bus_call_method_async(caller, nullptr, kService, kPath, "org.freedesktop.DBus.Properties",
                                     "Set", OnFloodReply, &sent[i], "ssv", kRadio, "Discoverable", "b",
                                     (i / 2) % 2);
        else
            sd_bus_call_method_async(caller, nullptr, kService, kPath, kScanner, "Scan", OnFloodReply,
                                     &sent[i], "");
    }
    // Scans every call on each pass; the loop below runs until none is open or 180 s have gone,
    // each sd_event_run waiting at most 100 ms.
    auto open = [&] {
        for (const FloodCall& call : sent)
            if (call.answered == 0) return true;
        return false;
    };
    while (open() && benchkit::NowUs() - start < 180e6) sd_event_run(loop.get(), 100000);
    // Detached before the loop and callers go out of scope.
    for (base::Bus& caller : callers) sd_bus_detach_event(caller.get());
    std::vector<double> took;
    int refused = 0, unanswered = 0;
    for (const FloodCall& call : sent) {
        if (call.answered == 0) {
            ++unanswered;
            continue;
        }
        took.push_back(call.answered - call.sent);
        refused += call.refused ? 1 : 0;
    }
    // The second memory reading comes 3 s after the flood ends.
    std::this_thread::sleep_for(3s);
    const long after = RssKiB(pellan.Pid());
    std::printf("flood of %d calls from %d callers: all answered in %.1f s, %d unanswered, %d refused\n",
                calls, kCallers, (benchkit::NowUs() - start) / 1e6, unanswered, refused);
    if (!took.empty()) Row("answer after sending", took);
    std::printf("pellan resident: %ld KiB before, %ld KiB after\n", before, after);
}

}  // namespace

int main(int argc, char** argv) {
    // 100 tries and 10000 flood calls by default; a flood of 0 skips Flood.
    const int tries = argc > 1 ? std::atoi(argv[1]) : 100;
    const int flood = argc > 2 ? std::atoi(argv[2]) : 10000;
    if (tries <= 0 || flood < 0) {
        std::fprintf(stderr, "usage: %s [tries] [flood-calls]\n", argv[0]);
        return 2;
    }
    try {
        // Idle first, then behind ticks, each on a fresh pellan, then the flood on a third.
        Latencies(false, tries);
        Latencies(true, tries);
        if (flood > 0) Flood(flood);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
