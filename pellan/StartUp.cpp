#include "StartUp.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <chrono>

#include "Sleep.h"
#include "base/Log.h"
#include "base/SystemPaths.h"
#include "korrin/Calls.h"
#include "korrin/Handles.h"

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

bool WaitForHci(int index) {
    for (int wait = 0; wait < kWaits && !HciExists(index); ++wait) {
        Log(LOG_ERR, "Waiting for HCI%d interface...", index);
        Pellan::Sleep(std::chrono::seconds(1));
    }
    return HciExists(index);
}

bool EnsureHci(int index) {
    bool restarted = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (HciExists(index)) {
            Log(LOG_INFO, "HCI%d okay, no need to restart services!", index);
            return restarted;
        }
        Log(LOG_ERR, "HCI%d does not exist, relaunching BT related services...", index);
        for (const char* unit : kUnits) RestartServiceUnit(unit);
        restarted = true;
        if (WaitForHci(index)) {
            Log(LOG_INFO, "HCI%d has been brought up!", index);
            return true;
        }
    }
    return true;
}

int RestartServiceUnit(const std::string& unit) {
    std::string unitPath;
    {
        Korrin::Bus bus;
        Korrin::Error error;
        Korrin::Message reply;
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
    Korrin::Bus bus;
    Korrin::Error error;
    Korrin::Message reply;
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
