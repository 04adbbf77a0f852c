#include "StartUp.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <utility>

#include "base/Log.h"
#include "base/LogText.h"
#include "base/SystemPaths.h"
#include "clients/ClientFrame.h"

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

namespace {

constexpr const char* kManagerService = "org.freedesktop.systemd1";
constexpr clients::RemoteObject kManager{kManagerService, "/org/freedesktop/systemd1",
                                         "org.freedesktop.systemd1.Manager", Korrin::kCallBoundUsec,
                                         Korrin::BusKind::System};
constexpr auto kLoadUnit = kManager.Method<clients::In<std::string>, clients::Out<std::string>>("LoadUnit");

using PathCall = clients::Method<clients::In<std::string>, clients::Out<std::string>>;

// A unit's object, known once the manager has loaded it; `path` outlives the row.
PathCall RestartRow(const std::string& path) {
    const clients::RemoteObject unit{kManagerService, path.c_str(), "org.freedesktop.systemd1.Unit",
                                     Korrin::kCallBoundUsec, Korrin::BusKind::System};
    return unit.Method<clients::In<std::string>, clients::Out<std::string>>("Restart");
}

// One call to the manager answered with an object path. An unreadable answer logs `reader`'s
// line; a call that did not go through logs `failed` with `name`, the error text and the result.
int AskForPath(const PathCall& row, const std::string& argument, std::string& path, const char* reader,
               const char* failed, const std::string& name) {
    const clients::Outcome outcome = clients::Exchange(row, argument, path);
    if (outcome.failed == clients::Step::Read)
        Log(LOG_ERR, "%s: Failed to read response", reader);
    else if (!outcome.Succeeded())
        Log(LOG_ERR, failed, name.c_str(), base::Clipped(outcome.Text()).c_str(), outcome.result);
    return outcome.result;
}

}  // namespace

int RestartServiceUnit(const std::string& unit) {
    std::string unitPath;
    int r = AskForPath(kLoadUnit, unit, unitPath, "LoadServiceUnit",
                       "[Utils] Failed to load unit name of '%s' service. %s (r = %d)", unit);
    if (r < 0) return r;
    Log(LOG_INFO, "[Utils] Got unit name '%s' for the service '%s'", base::Clipped(unitPath).c_str(),
        unit.c_str());
    std::string job;
    r = AskForPath(RestartRow(unitPath), "replace", job, "RestartServiceUnit",
                   "[Utils] Failed to start '%s' unit. %s (r = %d)", unitPath);
    if (r < 0) return r;
    Log(LOG_INFO, "[Utils] Started '%s' unit with job id:%s", base::Clipped(unitPath).c_str(),
        base::Clipped(job).c_str());
    return 0;
}

}  // namespace Utils
