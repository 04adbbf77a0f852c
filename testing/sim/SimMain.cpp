// velmora-sim: the simulated unit that scripts/sim runs.
//
//   velmora-sim --build <build folder> [--interval <seconds>]
//
// Starts private user and system buses, the fake settings daemon with its default table, the
// storage, jobs, video and sync stand-ins acting as their daemons do, systemd-timedated's on the
// system bus, the simulated board (with the unit's zone files in its tree) and every
// daemon of the unit found built in <build folder> (murrel first), each with the board as its
// VELMORA_ROOT. Feeds a battery message into /dev/arm-events as a board does at power-up, puts a
// clip in the current job's folder, prints where to look (the exports that the printed examples
// need, and examples of its own), then every <interval> seconds feeds a key press and release and
// a battery message and prints what the daemons logged and wrote to the board since. Reads
// /dev/arm-test all the time, as the board does, and prints each virtual keypad packet on a line
// of its own. Stops everything it started on SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/ArmFrames.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/TempDir.h"
#include "testing/ZoneFiles.h"

namespace {

using namespace testbench;

struct DaemonOfTheUnit {
    const char* name;
    const char* busName;
};

// In the order they start: murrel first, since the others call it.
const DaemonOfTheUnit kDaemons[] = {
    {"murrel", "com.velmora.common.Vuzaze1"},           {"hestor", "com.velmora.common.Controller1"},
    {"pellan", "com.velmora.common.Bluetooth1"},        {"wendal", "com.velmora.common.System1"},
    {"fiorin", "com.velmora.common.RemoteCamMonitor1"},
};

struct Running {
    const DaemonOfTheUnit* daemon;
    std::unique_ptr<DaemonRunner> runner;
    size_t printed = 0;
    bool ended = false;
};

std::string FindBinary(const std::string& build, const std::string& name) {
    for (const std::string& candidate :
         {build + "/" + name + "/" + name, build + "/" + name + "/src/" + name}) {
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR))
            return candidate;
    }
    return {};
}

// Control bytes and binary records as \xNN.
std::string Printable(const std::string& data) {
    std::string out;
    for (unsigned char c : data) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

uint32_t Stamp() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

uint32_t LittleEndian(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The board's side of /dev/arm-test: takes what the virtual keypad wrote and prints one line per
// packet (FE ED BE EF, 1, release mask, press mask, DE AD C0 DE; little-endian words). Bytes that
// do not start a packet are skipped up to the next one and counted on a line of their own.
class KeypadReader {
public:
    explicit KeypadReader(DeviceFifo& device) : device_(device) {}

    void Show() {
        arm::Bytes taken = device_.Drain();
        pending_.insert(pending_.end(), taken.begin(), taken.end());
        size_t at = 0;
        while (pending_.size() - at >= kPacketSize) {
            const uint8_t* p = pending_.data() + at;
            if (std::memcmp(p, kHead, sizeof kHead) != 0 || std::memcmp(p + 16, kTail, sizeof kTail) != 0) {
                size_t next = NextHead(at + 1);
                printf("board: keypad: %zu bytes that are not a packet\n", next - at);
                at = next;
                continue;
            }
            printf("board: keypad release 0x%08x press 0x%08x\n", LittleEndian(p + 8), LittleEndian(p + 12));
            at += kPacketSize;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }

private:
    static constexpr size_t kPacketSize = 20;
    static constexpr uint8_t kHead[] = {0xFE, 0xED, 0xBE, 0xEF, 1, 0, 0, 0};
    static constexpr uint8_t kTail[] = {0xDE, 0xAD, 0xC0, 0xDE};

    // Where the next packet starts at or after `from`; without one, where the bytes begin that a
    // later read could still complete to a packet's start.
    size_t NextHead(size_t from) const {
        for (size_t i = from; i + sizeof kHead <= pending_.size(); ++i) {
            if (std::memcmp(pending_.data() + i, kHead, sizeof kHead) == 0) return i;
        }
        return pending_.size() < sizeof kHead ? pending_.size() : pending_.size() - sizeof kHead + 1;
    }

    DeviceFifo& device_;
    arm::Bytes pending_;
};

// Sleeps up to `ms`, showing the keypad's packets every 100 ms meanwhile, so that its writer never
// finds the device full; false when SIGINT or SIGTERM came.
bool Pause(const sigset_t& stop, long ms, KeypadReader& keypad) {
    constexpr long kSliceMs = 100;
    for (long left = ms; left > 0; left -= kSliceMs) {
        const long slice = std::min(left, kSliceMs);
        timespec wait{slice / 1000, (slice % 1000) * 1000000};
        const bool stopped = sigtimedwait(&stop, nullptr, &wait) >= 0;
        keypad.Show();
        fflush(stdout);
        if (stopped) return false;
    }
    return true;
}

// The packs' voltages the board reports, one record per call: from full down to the least that
// still allows a recording (so the printed recording example holds whenever it is tried), past the
// low-battery warning, then full again. The left pack reads a little lower than the right.
class BatteryFeed {
public:
    arm::BatteryRecord Next() {
        arm::BatteryRecord battery;
        battery.right.voltageSense = voltage_;
        battery.left.voltageSense = static_cast<uint16_t>(voltage_ - 150);
        voltage_ = voltage_ - kStep >= kLeastForRecording ? static_cast<uint16_t>(voltage_ - kStep) : kFull;
        return battery;
    }

private:
    static constexpr uint16_t kFull = 18200;
    static constexpr uint16_t kStep = 40;
    static constexpr uint16_t kLeastForRecording = 16500;
    uint16_t voltage_ = kFull;
};

void PrintNewOutput(Running& r) {
    std::string output = r.runner->Output();
    std::istringstream lines(output.substr(std::min(r.printed, output.size())));
    std::string line;
    while (std::getline(lines, line)) printf("[%s] %s\n", r.daemon->name, line.c_str());
    r.printed = output.size();
    if (!r.ended && !r.runner->Running()) {
        r.ended = true;
        printf("[%s] ended: %s\n", r.daemon->name, r.runner->WaitExit(Bound(0))->Describe().c_str());
    }
}

void PrintWhereToLook(const PrivateBuses& buses, const SimBoard& board, const std::string& job,
                      const std::vector<std::string>& notBuilt) {
    // The notes beside the examples follow scripts/sim's rules, which its walk-through test holds
    // them to.
    printf("\nThe simulated unit runs. In another terminal:\n\n");
    printf("  export DBUS_SESSION_BUS_ADDRESS='%s'\n", buses.UserAddress().c_str());
    printf("  export DBUS_SYSTEM_BUS_ADDRESS='%s'\n", buses.SystemAddress().c_str());
    printf("  export ROOT='%s'    # the board tree\n", board.Root().c_str());
    printf("  export JOB='%s'    # the current job's folder\n\n", job.c_str());
    printf(
        "  busctl --user tree com.velmora.common.Vuzaze1    # answers "
        ".../com/velmora/common/Vuzaze1/reel/ts...\n");
    printf(
        "  busctl --user introspect com.velmora.common.Vuzaze1 /com/velmora/common/Vuzaze1\n"
        "    # answers ...com.velmora.common.Vuzaze1.Control interface - - -, ...\n");
    printf(
        "  busctl --user get-property com.velmora.common.Vuzaze1 /com/velmora/common/Vuzaze1 "
        "com.velmora.common.Vuzaze1.Control GetVuzazeSwVersion    # answers s \"3.2.17\"\n");
    printf(
        "  busctl --user call com.velmora.common.Vuzaze1 /com/velmora/common/Vuzaze1 "
        "com.velmora.common.Vuzaze1.Control BeepBuzzer uuu 50 100 2    # answers b true\n");
    printf(
        "  busctl --user monitor com.velmora.common.Vuzaze1    # shows KeyPressEvent\n"
        "    # the key presses the simulator feeds\n");
    printf(
        "  busctl --user call com.velmora.common.Controller1 /com/velmora/common/Controller1 "
        "com.velmora.common.Controller1.Control SetTimezone s Kolkata\n");
    printf(
        "  busctl --user get-property com.velmora.common.Controller1 /com/velmora/common/Controller1 "
        "com.velmora.common.Controller1.Control GetTimezoneList    # answers as 8 \"Adelaide, Australia\" "
        "...\n");
    printf(
        "  busctl --user tree com.velmora.common.Settings1    # answers "
        ".../com/velmora/common/Settings1...\n");
    printf(
        "  busctl --user call com.velmora.common.Settings1 /com/velmora/common/Settings1 "
        "org.freedesktop.DBus.Mock ChangeSettings 'sa{sv}' cooling 1 fanCtrlMode s manual\n\n");
    printf("Board tree (VELMORA_ROOT): %s\n", board.Root().c_str());
    printf("What the board's attributes show: the files in %s (edit one to change it)\n",
           board.ShownFolder().c_str());
    if (!notBuilt.empty()) {
        printf("Not built yet:");
        for (const auto& n : notBuilt) printf(" %s", n.c_str());
        printf("\n");
    }
    printf("Ctrl-C stops everything.\n\n");
}

int Run(const std::string& build, long intervalMs) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    PrivateBuses buses;
    FakeSettings settings;
    // hestor records into the current job, whose folder lies on the storage daemon's device.
    FakeStorage storage;
    FakeJobs jobs(FakeStorage::kDeviceId, storage.MountPoint() + "/" + FakeJobs::kJobId);
    FakeVideo video;
    // hestor's clock and zone: the sync daemon (no sync running), timedated on the system bus and
    // the unit's own zone files in the board's tree.
    FakeSync sync;
    FakeTimedated timedated("ZUD/Berlin");
    SimBoard board;
    MakeZoneFiles(board.Root(), {{"Berlin", 3600},
                                 {"Paris", 3600},
                                 {"London", 0},
                                 {"New_York", -18000},
                                 {"Kolkata", 19800},
                                 {"Adelaide", 34200},
                                 {"Buenos_Aires", -10800},
                                 {"Guam", 36000},
                                 {"UTC", 0}});
    // A clip in the current job for the playback examples, as a recording leaves one.
    WriteFile(jobs.Folder() + "/clip.mp4", "simulated video clip\n");
    KeypadReader keypad(board.KeypadDevice());
    printf("buses, settings, storage, jobs, video and sync daemons, timedated and board are up\n");
    printf("storage device %s mounted at %s, current job folder %s\n", FakeStorage::kDeviceId,
           storage.MountPoint().c_str(), jobs.Folder().c_str());

    std::vector<Running> running;
    std::vector<std::string> notBuilt;
    for (const auto& d : kDaemons) {
        std::string binary = FindBinary(build, d.name);
        if (binary.empty()) {
            notBuilt.push_back(d.name);
            continue;
        }
        DaemonOptions options;
        options.binary = binary;
        options.root = board.Root();
        Running r{&d, std::make_unique<DaemonRunner>(options)};
        bool ready = r.runner->WaitReady(Bound(15000));
        bool named = ready && r.runner->WaitBusName(d.busName, Bound(5000));
        printf("%s: %s\n", d.name,
               named   ? "ready, on the bus"
               : ready ? "ready, but its name is not on the bus"
                       : "not ready");
        PrintNewOutput(r);
        running.push_back(std::move(r));
    }
    // A board reports its packs at power-up, so the daemons run on battery from the first example.
    BatteryFeed batteries;
    try {
        arm::BatteryRecord battery = batteries.Next();
        board.Events().Write(arm::BatteryMessage({battery}));
        printf("board: battery %u/%u mV\n", battery.right.voltageSense, battery.left.voltageSense);
    } catch (const std::exception& e) {
        printf("board: %s\n", e.what());
    }
    PrintWhereToLook(buses, board, jobs.Folder(), notBuilt);
    fflush(stdout);

    constexpr uint32_t kMenuKey = 14;
    size_t writesShown = 0;
    while (Pause(stop, intervalMs, keypad)) {
        try {
            board.Events().Write(arm::KeyMessage({{kMenuKey, Stamp(), 1}}));
            if (!Pause(stop, 300, keypad)) break;
            board.Events().Write(arm::KeyMessage({{kMenuKey, Stamp(), 0}}));
            arm::BatteryRecord battery = batteries.Next();
            board.Events().Write(arm::BatteryMessage({battery}));
            printf("board: key %u pressed and released, battery %u/%u mV\n", kMenuKey,
                   battery.right.voltageSense, battery.left.voltageSense);
        } catch (const std::exception& e) {
            // Nobody reads the events (murrel not built or ended): the rest stays up.
            printf("board: %s\n", e.what());
        }
        auto writes = board.Writes();
        for (; writesShown < writes.size(); ++writesShown)
            printf("board: %s <- \"%s\"\n", writes[writesShown].attribute.c_str(),
                   Printable(writes[writesShown].data).c_str());
        for (auto& r : running) PrintNewOutput(r);
        fflush(stdout);
    }

    printf("\nstopping\n");
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        if (it->runner->Running())
            printf("%s: %s\n", it->daemon->name, it->runner->Stop().Describe().c_str());
        PrintNewOutput(*it);
    }
    running.clear();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string build;
    long interval = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--build") == 0)
            build = argv[i + 1];
        else if (strcmp(argv[i], "--interval") == 0)
            interval = strtol(argv[i + 1], nullptr, 10);
    }
    if (build.empty() || interval <= 0) {
        fprintf(stderr, "usage: %s --build <build folder> [--interval <seconds>]\n", argv[0]);
        return 2;
    }
    try {
        return Run(build, interval * 1000);
    } catch (const std::exception& e) {
        fprintf(stderr, "velmora-sim: %s\n", e.what());
        return 1;
    }
}
