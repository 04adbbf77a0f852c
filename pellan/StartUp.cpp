#include "StartUp.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <utility>

#include "base/Log.h"
#include "base/SystemPaths.h"
#include "korrin/Calls.h"
#include "korrin/OpenBus.h"

namespace Utils {

namespace {
constexpr int kAttempts = 5;
constexpr int kWaits = 5;
// The vendor's unit that loads the controller's firmware comes first, then BlueZ.
constexpr const char* kUnits[] = {"variscite-bt.service", "bluetooth.service"};

}  // namespace

bool HciExists(int index) {
    struct stat info;
    return stat(base::SystemPath("/sys/class/bluetooth/hci" + std::to_string(index)).c_str(), &info) == 0;
}

namespace {

// One run of the sequence: its attempt, whether anything was restarted, and whom to tell.
struct HciRun {
    Pellan::Sequencer& steps;
    int index;
    std::function<void(bool)> done;
    int attempt = 0;
    bool restarted = false;
};

void Attempt(const std::shared_ptr<HciRun>& run);

void End(const std::shared_ptr<HciRun>& run, bool restarted) {
    run->steps.Finish();
    if (run->done) run->done(restarted);
}

// Up to five waits of a second for hci<index>, each checked after its timer.
void WaitForHci(const std::shared_ptr<HciRun>& run, int wait) {
    if (HciExists(run->index)) {
        Log(LOG_INFO, "HCI%d has been brought up!", run->index);
        End(run, true);
        return;
    }
    if (wait < kWaits) {
        Log(LOG_ERR, "Waiting for HCI%d interface...", run->index);
        run->steps.After(std::chrono::seconds(1), [run, wait] { WaitForHci(run, wait + 1); });
        return;
    }
    if (++run->attempt < kAttempts) {
        Attempt(run);
        return;
    }
    End(run, true);
}

// Each unit's restart in a step of its own: each is two calls to the service manager.
void Restart(const std::shared_ptr<HciRun>& run, size_t unit) {
    if (unit == std::size(kUnits)) {
        WaitForHci(run, 0);
        return;
    }
    RestartServiceUnit(kUnits[unit]);
    run->steps.After(std::chrono::milliseconds(0), [run, unit] { Restart(run, unit + 1); });
}

void Attempt(const std::shared_ptr<HciRun>& run) {
    if (HciExists(run->index)) {
        Log(LOG_INFO, "HCI%d okay, no need to restart services!", run->index);
        End(run, run->restarted);
        return;
    }
    Log(LOG_ERR, "HCI%d does not exist, relaunching BT related services...", run->index);
    run->restarted = true;
    Restart(run, 0);
}

}  // namespace

void EnsureHci(Pellan::Sequencer& steps, int index, std::function<void(bool restarted)> done) {
    auto run = std::make_shared<HciRun>(HciRun{steps, index, std::move(done)});
    steps.Enqueue("hci" + std::to_string(index), [run] { Attempt(run); });
}

int RestartServiceUnit(const std::string& unit) {
    std::string unitPath;
    {
        base::Bus bus;
        base::Error error;
        base::Message reply;
        int r = Korrin::OpenSystemBus(bus);
        if (r >= 0)
            r = Korrin::CallMethod(bus.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                   "org.freedesktop.systemd1.Manager", "LoadUnit", error.get(), reply.out(),
                                   "s", unit.c_str());
        if (r < 0) {
            Log(LOG_ERR, "[Utils] Failed to load unit name of '%s' service. %s (r = %d)", unit.c_str(),
                error.Text(r).c_str(), r);
            return r;
        }
        const char* path = nullptr;
        r = sd_bus_message_read(reply.get(), "o", &path);
        if (r < 0 || !path) {
            Log(LOG_ERR, "%s: Failed to read response", "LoadServiceUnit");
            return r < 0 ? r : -EIO;
        }
        unitPath = path;
        Log(LOG_INFO, "[Utils] Got unit name '%s' for the service '%s'", unitPath.c_str(), unit.c_str());
    }
    base::Bus bus;
    base::Error error;
    base::Message reply;
    int r = Korrin::OpenSystemBus(bus);
    if (r >= 0)
        r = Korrin::CallMethod(bus.get(), "org.freedesktop.systemd1", unitPath.c_str(),
                               "org.freedesktop.systemd1.Unit", "Restart", error.get(), reply.out(), "s",
                               "replace");
    if (r < 0) {
        Log(LOG_ERR, "[Utils] Failed to start '%s' unit. %s (r = %d)", unitPath.c_str(),
            error.Text(r).c_str(), r);
        return r;
    }
    const char* job = nullptr;
    r = sd_bus_message_read(reply.get(), "o", &job);
    if (r < 0 || !job) {
        Log(LOG_ERR, "%s: Failed to read response", "RestartServiceUnit");
        return r < 0 ? r : -EIO;
    }
    Log(LOG_INFO, "[Utils] Started '%s' unit with job id:%s", unitPath.c_str(), job);
    return 0;
}

}  // namespace Utils
