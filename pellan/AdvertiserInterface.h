#pragma once

#include <functional>
#include <memory>

#include "ScanResponse.h"

namespace Backend {

// What the controller drives to put the unit on the air.
class AdvertiserInterface {
public:
    // 0 on success, else the status of the step that failed.
    using Done = std::function<void(int status)>;

    virtual ~AdvertiserInterface() = default;

    // Each runs its programs without holding the loop and calls `done` once, when they have
    // ended (before returning only when nothing could be started). One at a time: the caller
    // starts the next once `done` has run.
    virtual void Start(Done done) = 0;
    virtual void Stop(Done done) = 0;
    // Refreshes the scan response's fields from the unit's state; sends nothing.
    virtual void RefreshScanResponse() = 0;
    // Whether the outside programs' output reaches the journal.
    virtual void SetSystemCallDebug(bool debug) = 0;
    virtual bool GetSystemCallDebug() const = 0;

    bool ok = true;  // false after a failed start
    bool advertising = false;
    std::shared_ptr<ScanResponse::Base> scanResponse;  // empty: none is sent
};

}  // namespace Backend
