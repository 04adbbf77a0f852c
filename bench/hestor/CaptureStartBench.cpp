// What one capture call costs a client of hestor: one VideoRecordStart and one Snapshot to a
// running hestor among its neighbours' stand-ins (settings, storage, jobs and video daemons, and
// murrel on the simulated board for the power and the reel), each against one short call
// to the video daemon's stand-in on a connection of its own (the RecordingState read, as every
// client call of hestor's is made), in the same run. Besides the time, the connections each call
// opens on the user bus are counted: the new unique names the bus announces in NameOwnerChanged.
//
// The calls to hestor go out on the connection that watches NameOwnerChanged, so the bus's order
// of messages to that one connection splits the names exactly into those that came before the
// reply (opened for the call) and those after it (hestor's work on the signals the call caused,
// counted until the bus has been quiet for a while). A recording is stopped after every start, so
// each start finds the video daemon idle; the stop is not measured.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/Latency.h"
#include "clients/ControllerContract.h"
#include "clients/VideoContract.h"
#include "clients/VuzazeContract.h"
#include "korrin/OpenBus.h"
#include "testing/ArmFrames.h"
#include "testing/DaemonRunner.h"
#include "testing/FakeNeighbours.h"
#include "testing/FakeSettings.h"
#include "testing/PrivateBus.h"
#include "testing/SimBoard.h"
#include "testing/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

namespace controller = Controllerd::contract;
namespace power = Vuzazed::contract::power;
namespace video = Videod::contract;

constexpr uint64_t kCallTimeoutUs = 25'000'000;
// hestor reacts to the video daemon's PropertiesChanged after its reply; its work counts as over
// once no new connection has come for this long.
constexpr auto kQuiet = std::chrono::milliseconds(250);
constexpr testbench::Bound kSettleBound(5000);

// The code of a capture reply: "is" (code, text) or "sis" (path, code, text).
int32_t ReplyCode(sd_bus_message* reply, const char* signature) {
    const char* path = nullptr;
    const char* text = nullptr;
    int32_t code = 0;
    const int r = std::strcmp(signature, "sis") == 0 ? sd_bus_message_read(reply, "sis", &path, &code, &text)
                                                     : sd_bus_message_read(reply, "is", &code, &text);
    benchkit::Check(r, "reading the capture reply");
    return code;
}

// The connection of the bench that calls hestor and watches NameOwnerChanged.
class Observer {
public:
    Observer() {
        benchkit::Check(Korrin::OpenUserBus(bus_), "opening the observer's connection");
        benchkit::Check(
            sd_bus_match_signal(bus_.get(), match_.out(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged, this),
            "adding the NameOwnerChanged match");
        Sync();
    }

    sd_bus* get() const { return bus_.get(); }
    // New unique names seen so far.
    long Names() const { return names_; }

    // Everything the bus sent before a round trip to it has been dispatched.
    void Sync() {
        base::Error error;
        base::Message reply;
        benchkit::Check(sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetId", error.get(), reply.out(), ""),
                        "round trip to the bus");
        while (Process()) {
        }
    }

    // One call to hestor: its time up to the reply's dispatch and the new names before the reply.
    struct Result {
        double ms = 0;
        long names = 0;
        int32_t code = 0;
    };
    // A start or snapshot (`sized`) asks for a 640x480 picture of quality 90; a stop takes nothing.
    Result Call(const char* member, const char* signature, bool sized) {
        base::Message call;
        benchkit::Check(sd_bus_message_new_method_call(bus_.get(), call.out(), controller::kServiceName,
                                                       controller::kPath, controller::kInterface, member),
                        "making the call");
        if (sized)
            benchkit::Check(
                sd_bus_message_append(call.get(), "uuu", uint32_t{640}, uint32_t{480}, uint32_t{90}),
                "appending the arguments");
        Pending pending;
        pending.observer = this;
        pending.signature = signature;
        base::Slot slot;
        const long before = names_;
        const auto start = Clock::now();
        benchkit::Check(
            sd_bus_call_async(bus_.get(), slot.out(), call.get(), OnReply, &pending, kCallTimeoutUs),
            std::string("sending ") + member);
        const auto deadline = start + std::chrono::microseconds(kCallTimeoutUs);
        while (!pending.done) {
            if (Process()) continue;
            if (Clock::now() >= deadline) throw std::runtime_error(std::string("no reply to ") + member);
            Wait(deadline);
        }
        if (!pending.error.empty()) throw std::runtime_error(std::string(member) + ": " + pending.error);
        return {std::chrono::duration<double, std::milli>(pending.at - start).count(),
                pending.namesAtReply - before, pending.code};
    }

    // Dispatches until no new name has come for kQuiet; the names that came meanwhile.
    long Settle() {
        const long before = names_;
        const auto bound = Clock::now() + kSettleBound;
        long seen = names_;
        auto quietUntil = Clock::now() + kQuiet;
        while (Clock::now() < quietUntil) {
            if (Clock::now() >= bound) throw std::runtime_error("the bus did not get quiet");
            if (Process()) {
                if (names_ != seen) {
                    seen = names_;
                    quietUntil = Clock::now() + kQuiet;
                }
                continue;
            }
            Wait(quietUntil);
        }
        return names_ - before;
    }

private:
    struct Pending {
        Observer* observer = nullptr;
        const char* signature = "";
        bool done = false;
        Clock::time_point at;
        long namesAtReply = 0;
        int32_t code = 0;
        std::string error;
    };

    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* p = static_cast<Pending*>(userdata);
        p->at = Clock::now();
        p->namesAtReply = p->observer->names_;
        p->done = true;
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            const sd_bus_error* e = sd_bus_message_get_error(reply);
            p->error = e && e->name ? e->name : "error reply";
            return 0;
        }
        try {
            p->code = ReplyCode(reply, p->signature);
        } catch (const std::exception& e) {
            p->error = e.what();
        }
        return 0;
    }

    static int OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
        if (name[0] == ':' && oldOwner[0] == '\0' && newOwner[0] != '\0')
            ++static_cast<Observer*>(userdata)->names_;
        return 0;
    }

    bool Process() {
        const int r = sd_bus_process(bus_.get(), nullptr);
        benchkit::Check(r, "processing the observer's connection");
        return r > 0;
    }

    void Wait(Clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
        const int w = sd_bus_wait(bus_.get(), left > 0 ? static_cast<uint64_t>(left) : 0);
        if (w < 0 && w != -EINTR) benchkit::Check(w, "waiting on the observer's connection");
    }

    base::Bus bus_;
    base::Slot match_;
    long names_ = 0;
};

// The reference: one read of the video daemon's RecordingState on a connection opened for it and
// released after it.
double ShortCall() {
    const auto start = Clock::now();
    base::Bus bus;
    benchkit::Check(Korrin::OpenUserBus(bus), "opening the reference's connection");
    base::Error error;
    base::Message reply;
    benchkit::Check(sd_bus_get_property(bus.get(), video::kServiceName, video::kPath, video::kInterface,
                                        video::RecordingState.Name(), error.get(), reply.out(), "i"),
                    "reading RecordingState");
    int32_t state = 0;
    benchkit::Check(sd_bus_message_read(reply.get(), "i", &state), "reading the reference reply");
    bus.reset();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// hestor among its neighbours, as on the unit, for the whole run.
class Unit {
public:
    Unit() : jobs_(testbench::FakeStorage::kDeviceId, storage_.MountPoint() + "/job-1") {
        testbench::DaemonOptions murrelOptions;
        murrelOptions.binary = MURREL_BINARY;
        murrelOptions.root = board_.Root();
        murrel_ = std::make_unique<testbench::DaemonRunner>(murrelOptions);
        if (!murrel_->WaitReady(testbench::Bound(20000)) ||
            !murrel_->WaitBusName(Vuzazed::contract::kServiceName))
            throw std::runtime_error("murrel did not get ready:\n" + murrel_->Output());
        testbench::DaemonOptions hestorOptions;
        hestorOptions.binary = HESTOR_BINARY;
        hestor_ = std::make_unique<testbench::DaemonRunner>(hestorOptions);
        if (!hestor_->WaitReady(testbench::Bound(20000)) || !hestor_->WaitBusName(controller::kServiceName))
            throw std::runtime_error("hestor did not get ready:\n" + hestor_->Output());
        PowerForRecording();
        observer_ = std::make_unique<Observer>();
    }

    Observer& Bus() { return *observer_; }
    std::string HestorOutput() const { return hestor_->Output(); }

private:
    // murrel reports insufficient power until the board's first battery message.
    void PowerForRecording() {
        board_.Events().Write(testbench::arm::BatteryMessage({testbench::arm::BatteryRecord{}}));
        base::Bus bus;
        benchkit::Check(Korrin::OpenUserBus(bus), "opening a connection for the power check");
        const bool sufficient = testbench::WaitUntil(testbench::Bound(10000), [&] {
            base::Message reply;
            int32_t answer = 0;
            int r = sd_bus_call_method(bus.get(), Vuzazed::contract::kServiceName, power::kPath,
                                       power::kInterface, power::GetPowerSufficientForAction.Name(), nullptr,
                                       reply.out(), "i", 0);
            if (r >= 0) r = sd_bus_message_read(reply.get(), "i", &answer);
            return r >= 0 && answer != 0;
        });
        if (!sufficient)
            throw std::runtime_error("murrel reports no power for recording:\n" + murrel_->Output());
    }

    testbench::PrivateBuses buses_;
    testbench::FakeSettings settings_;
    testbench::FakeStorage storage_;
    testbench::FakeJobs jobs_;
    testbench::FakeVideo video_;
    testbench::SimBoard board_;
    std::unique_ptr<testbench::DaemonRunner> murrel_;
    std::unique_ptr<testbench::DaemonRunner> hestor_;
    std::unique_ptr<Observer> observer_;
};

Unit* unit = nullptr;

// One capture call of hestor's and what puts hestor back where it was before it.
struct Capture {
    const char* name;       // the counters' prefix
    const char* member;     // the Control method measured
    const char* signature;  // its reply
    const char* undo;       // called unmeasured after it, or null
};

const Capture kCaptures[] = {
    {"start", controller::VideoRecordStart.Name(), "is", controller::VideoRecordStop.Name()},
    {"snapshot", controller::Snapshot.Name(), "sis", nullptr},
};

// The capture call and the reference alternate, the order swapped every iteration, so a change in
// the machine's load hits both alike. The iteration time is the capture call's.
void Compare(benchmark::State& state, const Capture& capture) {
    Observer& bus = unit->Bus();
    double captureMs = 0, referenceMs = 0;
    long captureNames = 0, afterNames = 0, referenceNames = 0;
    bool captureFirst = true;
    try {
        for (auto _ : state) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == captureFirst) {
                    const Observer::Result r = bus.Call(capture.member, capture.signature, true);
                    afterNames += bus.Settle();
                    if (r.code != 0)
                        throw std::runtime_error(std::string(capture.member) + " answered " +
                                                 std::to_string(r.code) + "; hestor said:\n" +
                                                 unit->HestorOutput());
                    captureMs += r.ms;
                    captureNames += r.names;
                    state.SetIterationTime(r.ms / 1000.0);
                    if (capture.undo) {
                        if (bus.Call(capture.undo, "is", false).code != 0)
                            throw std::runtime_error(std::string(capture.undo) + " failed");
                        bus.Settle();
                    }
                } else {
                    const long before = bus.Names();
                    referenceMs += ShortCall();
                    bus.Sync();
                    referenceNames += bus.Names() - before;
                }
            }
            captureFirst = !captureFirst;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::string name = capture.name;
    const auto mean = [](double total) {
        return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    };
    state.counters[name + "_ms"] = mean(captureMs);
    state.counters["ref_ms"] = mean(referenceMs);
    state.counters[name + "/ref"] = referenceMs > 0 ? captureMs / referenceMs : 0;
    state.counters[name + "_conns"] = mean(static_cast<double>(captureNames));
    state.counters["after_conns"] = mean(static_cast<double>(afterNames));
    state.counters["ref_conns"] = mean(static_cast<double>(referenceNames));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        Unit running;
        unit = &running;
        // A first start, stop and snapshot outside the measurement: hestor's first calls of each
        // kind are not what a unit in service sees.
        Observer& bus = running.Bus();
        for (const Capture& capture : kCaptures) {
            if (bus.Call(capture.member, capture.signature, true).code != 0)
                throw std::runtime_error(std::string(capture.member) + " failed:\n" + running.HestorOutput());
            if (capture.undo) bus.Call(capture.undo, "is", false);
            bus.Settle();
        }
        for (const Capture& capture : kCaptures)
            benchmark::RegisterBenchmark(capture.member,
                                         [&capture](benchmark::State& state) { Compare(state, capture); })
                ->UseManualTime()
                ->Iterations(10)
                ->Unit(benchmark::kMillisecond);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        unit = nullptr;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hestor_capture_start_bench: %s\n", e.what());
        return 1;
    }
}
