#pragma once

#include <memory>

#include "ScanResponse.h"

namespace Backend {

// What the controller drives to put the unit on the air.
class AdvertiserInterface {
public:
    virtual ~AdvertiserInterface() = default;

    // 0 on success, else the status of the step that failed.
    virtual int Start() = 0;
    virtual int Stop() = 0;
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
