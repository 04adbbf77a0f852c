#pragma once

#include <sigc++/sigc++.h>
#include <sys/types.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ServiceKeyConfig.h"
#include "base/Handles.h"

// The service mode: on while a drive mounted under /var/run/media/root/ carries this unit's key
// (key.txt) or the master key (master_key.txt) directly in its top folder, and always on while the
// unit has no valid serial number. An identity file that is there but cannot be read is no
// missing serial: only the master key counts then. Looked at once a second on the loop.
class ServiceKeyMonitor {
public:
    static constexpr const char* kMountRoot = "/var/run/media/root";
    static constexpr uint64_t kPeriodUsec = 1000 * 1000;

    // Arms the timer (its first run is at the loop's first pass), then computes the first state,
    // which is not announced.
    ServiceKeyMonitor(sd_event* loop, ServiceKeyConfig config);
    ~ServiceKeyMonitor();
    ServiceKeyMonitor(const ServiceKeyMonitor&) = delete;
    ServiceKeyMonitor& operator=(const ServiceKeyMonitor&) = delete;

    bool State() const { return state_; }
    // Stores the state and emits it when it differs.
    void SetState(bool state);
    // Derives the unit's key from the stored serial number and model, then the state; called after
    // every serial-number write.
    void Recompute();
    // One timer run: looks at the drives unless the serial number is invalid.
    void Check();

    // The lower-case hexadecimal SHA-256 of label, model, separator and serial.
    static std::string UnitKey(const ServiceKeyConfig& config, const std::string& model,
                               const std::string& serial);

    bool HasValidKeyFile(const std::string& expected) const;
    bool HasValidMasterKey() const;
    // Every key.txt directly inside a drive (a regular file, not a link), in the drives' order.
    std::vector<std::string> GetKeyFiles() const;

    // Up to `size` bytes from the start of a regular file; -1 when it cannot be opened or is
    // anything else (base::ReadRegularFile). The open does not wait: a FIFO swapped in for a key
    // file after the walk saw a regular file would otherwise hold the loop until someone writes
    // to it.
    static ssize_t ReadStart(const std::string& path, char* buffer, size_t size);

    sigc::signal<void, bool> changed;

private:
    static int OnTimer(sd_event_source* source, uint64_t usec, void* userdata);
    bool KeyPresent() const;

    ServiceKeyConfig config_;
    bool state_ = false;
    // Whether the drives are looked at: the serial number was valid at the last Recompute.
    bool watching_ = false;
    // The identity file was there but could not be read at the last Recompute.
    bool identityUnreadable_ = false;
    std::string expected_;
    base::EventSource timer_;
};
