// What bursts and floods of valid board events cost murrel on the simulated board, per kind of
// record:
// - the latency of a cheap property read (Control's RemoteIP, no attribute behind it) while the
//   board floods /dev/arm-events with full reads of the kind as fast as murrel takes them, beside
//   the same read idle: the worst of them is the worst stall of the loop;
// - the bytes murrel logs per second under that flood;
// - the work of one read of the kind: the board attributes murrel opens (strace on the running
//   daemon) and the coefficient announcements it sends (one per timer it ran), for one read holding
//   a single record against one read full of records.
//
//   murrel_burst_bench [flood-seconds] [kind]      (default 5 s, every kind; a kind is picked by a
//                                                   part of its name)
#include <signal.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Latency.h"
#include "korrin/OpenBus.h"
#include "testing/ArmFrames.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace arm = testbench::arm;
using arm::Bytes;

constexpr const char* kMurrelName = "com.velmora.common.Vuzaze1";
constexpr const char* kMurrelPath = "/com/velmora/common/Vuzaze1";
constexpr const char* kMurrelControl = "com.velmora.common.Vuzaze1.Control";
constexpr const char* kTsPath = "/com/velmora/common/Vuzaze1/reel/ts";
constexpr size_t kReadSize = 1024;
constexpr int kIdleSamples = 200;

// A message of `records` records of one kind; a full read of a flood is topped up to the read size
// with ignored general records, so that every read starts at a message.
struct Kind {
    const char* name;
    size_t perRead;  // records in a full read
    std::function<Bytes(size_t records)> message;
};

Bytes General(uint32_t type, size_t records) {
    std::vector<arm::GeneralRecord> all;
    for (size_t i = 0; i < records; ++i) all.push_back({type, static_cast<int32_t>(i)});
    return arm::GeneralMessage(all);
}

Bytes TopUp(const Bytes& message) {
    const size_t left = kReadSize - message.size();
    if (left < 8) return message;
    return arm::Concat({message, arm::GeneralMessage(std::vector<arm::GeneralRecord>(
                                     (left - 8) / 8, arm::GeneralRecord{4, 0}))});
}

std::vector<Kind> Kinds() {
    return {
        {"coefficient-changed", 127, [](size_t n) { return General(6, n); }},
        {"reel-changed", 127, [](size_t n) { return General(5, n); }},
        {"fault (reel and video toggling)", 127,
         [](size_t n) {
             std::vector<arm::GeneralRecord> all;
             for (size_t i = 0; i < n; ++i) all.push_back({3, i % 2 == 0 ? 0x208 : 0x410});
             return arm::GeneralMessage(all);
         }},
        {"count-changed", 127, [](size_t n) { return General(2, n); }},
        {"magnetic sensor", 127, [](size_t n) { return General(1, n); }},
        {"datalink", 127,
         [](size_t n) {
             std::vector<arm::DlsRecord> all;
             for (size_t i = 0; i < n; ++i)
                 all.push_back({static_cast<uint8_t>(3 + i % 3), static_cast<uint32_t>(i)});
             return arm::DlsMessage(all);
         }},
        {"key", 84,
         [](size_t n) {
             std::vector<arm::KeyRecord> all;
             for (uint32_t i = 0; i < n; ++i) all.push_back({i % 20, i, i % 2});
             return arm::KeyMessage(all);
         }},
        {"battery", 12, [](size_t n) { return arm::BatteryMessage(std::vector<arm::BatteryRecord>(n)); }},
    };
}

// The board attributes a process opens while it lives: strace on the running process.
class AttributeOpens {
public:
    explicit AttributeOpens(pid_t pid)
        : log_("murrel-burst-strace"),
          strace_({"strace", "-f", "-qq", "-e", "trace=openat,open", "-o", log_ / "trace", "-p",
                   std::to_string(pid)},
                  {}, log_ / "strace.out") {
        // strace writes nothing until the first call; give it the time to attach.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Ends the trace and counts the openings under /sys/arm0.
    size_t Count() {
        strace_.Signal(SIGINT);
        strace_.WaitExit(testbench::Bound(5000));
        std::ifstream in(log_ / "trace");
        size_t opens = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("/sys/arm0/") != std::string::npos) ++opens;
        }
        return opens;
    }

private:
    testbench::TempDir log_;
    testbench::ChildProcess strace_;
};

class Flood {
public:
    Flood()
        : unit_(MURREL_BINARY, kMurrelName),
          client_(Open("the client's connection")),
          watcher_(Open("the watcher's connection")) {
        benchkit::Check(sd_bus_match_signal(watcher_.get(), slot_.out(), kMurrelName, kTsPath,
                                            "org.freedesktop.DBus.Properties", "PropertiesChanged", OnTs,
                                            &announcements_),
                        "the coefficient match");
    }

    // One cheap property read, in microseconds.
    double Read() {
        base::Error error;
        char* value = nullptr;
        const auto start = Clock::now();
        benchkit::Check(sd_bus_get_property_string(client_.get(), kMurrelName, kMurrelPath, kMurrelControl,
                                                   "RemoteIP", error.get(), &value),
                        "the RemoteIP read");
        const auto end = Clock::now();
        std::free(value);
        return benchkit::Micros(start, end);
    }

    benchkit::Summary Idle() {
        std::vector<double> samples;
        for (int i = 0; i < kIdleSamples; ++i) {
            samples.push_back(Read());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return benchkit::Summarize(samples);
    }

    struct Flooded {
        benchkit::Summary reads;
        double logBytesPerSecond;
        double readsPerSecond;
    };
    Flooded Under(const Bytes& read, std::chrono::seconds duration) {
        const size_t logBefore = unit_.Murrel().Output().size();
        std::atomic<bool> stop{false};
        std::atomic<unsigned> written{0};
        std::string failure;
        std::thread writer([&] {
            try {
                while (!stop) {
                    unit_.Board().Events().Write(read);
                    ++written;
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
        std::vector<double> samples;
        const auto start = Clock::now();
        while (Clock::now() - start < duration) samples.push_back(Read());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        writer.join();
        if (!failure.empty()) throw std::runtime_error("the flood stopped: " + failure);
        const double logged = static_cast<double>(unit_.Murrel().Output().size() - logBefore);
        return {benchkit::Summarize(samples), logged / seconds, written / seconds};
    }

    struct Work {
        size_t opens;
        size_t announcements;
    };
    // What one read costs: the attributes opened and the coefficient announcements sent within
    // 600 ms of it (the announcement comes 100 ms after its record).
    Work OneRead(const Bytes& read) {
        Settle();
        AttributeOpens opens(unit_.Murrel().Pid());
        const size_t before = Announcements();
        unit_.Board().Events().Write(read);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Read();  // the read has been handled
        const size_t announced = Announcements() - before;
        return {opens.Count(), announced};
    }

    void Stop() { unit_.Stop(); }

private:
    static base::Bus Open(const char* what) {
        base::Bus bus;
        benchkit::Check(Korrin::OpenUserBus(bus), what);
        return bus;
    }
    static int OnTs(sd_bus_message*, void* userdata, sd_bus_error*) {
        ++*static_cast<size_t*>(userdata);
        return 0;
    }
    size_t Announcements() {
        Read();
        while (sd_bus_process(watcher_.get(), nullptr) > 0) {
        }
        return announcements_;
    }
    // Lets the timers and the queue of a flood run out.
    void Settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Announcements();
    }

    benchkit::MurrelOnSimBoard unit_;
    base::Bus client_;
    base::Bus watcher_;
    base::Slot slot_;
    size_t announcements_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [flood-seconds] [kind]\n", argv[0]);
        return 2;
    }
    try {
        for (const Kind& kind : Kinds()) {
            if (std::string(kind.name).find(only) == std::string::npos) continue;
            Flood flood;
            const Bytes one = kind.message(1);
            const Bytes full = TopUp(kind.message(kind.perRead));
            if (full.size() != kReadSize)
                throw std::runtime_error(std::string(kind.name) + ": a read is not 1024 bytes");
            const Flood::Work single = flood.OneRead(one);
            const Flood::Work burst = flood.OneRead(full);
            const benchkit::Summary idle = flood.Idle();
            const Flood::Flooded flooded = flood.Under(full, std::chrono::seconds(seconds));
            std::printf("%s (%zu records a read):\n", kind.name, kind.perRead);
            benchkit::Report("  property read idle", idle);
            benchkit::Report("  property read under flood", flooded.reads);
            std::printf("  flood: %.0f reads/s taken, log %.0f B/s\n", flooded.readsPerSecond,
                        flooded.logBytesPerSecond);
            std::printf(
                "  one read: 1 record %zu attribute opens, %zu announcements; %zu records %zu attribute "
                "opens, %zu announcements\n",
                single.opens, single.announcements, kind.perRead, burst.opens, burst.announcements);
            std::fflush(stdout);
            flood.Stop();
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murrel_burst_bench: %s\n", e.what());
        return 1;
    }
}
