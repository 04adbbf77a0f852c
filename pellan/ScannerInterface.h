#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <string>
#include <vector>

#include "ScannedDevice.h"

namespace Backend {

// The daemon's list of Bluetooth LE devices, kept by discovery passes.
class ScannerInterface {
public:
    virtual ~ScannerInterface() = default;

    // One discovery pass: 0, or -1 when discovery failed to start or to stop.
    virtual int Scan() = 0;
    // Makes BlueZ forget every device it knows; the daemon's own list stays.
    virtual int PurgeDevices() = 0;
    // The same purge in slices, for the loop: BeginPurge takes BlueZ's list (0, or -1 as for a
    // pass), then each PurgeSome removes the next of its devices for at most one slice and tells
    // whether some are left, so that the loop serves its callers between the slices. A back end
    // without slices purges everything at the beginning.
    virtual int BeginPurge() { return PurgeDevices(); }
    virtual bool PurgeSome() { return false; }
    // A pass in slices the same way: BeginPass runs the discovery and takes BlueZ's list (0, or -1
    // as Scan), then each PassSome takes in the next part of it and tells whether some is left.
    // A back end without slices makes the whole pass at the beginning.
    virtual int BeginPass() { return Scan(); }
    virtual bool PassSome() { return false; }

    // False when the back end could not reach BlueZ (no manager).
    bool ok = false;
    // In the order of first sighting. Changed only by a pass, on the loop thread under the radio
    // mutex.
    std::vector<std::shared_ptr<ScannedDevice::Base>> devices;
    // The document of each newly found remote camera.
    sigc::signal<void, std::string> NewRemoteCameraSignal;
};

}  // namespace Backend
