#pragma once

#include <memory>
#include <vector>

#include "ScannerInterface.h"
#include "tinyb/tinyb.h"

namespace Backend {

// The scanner over the Bluetooth layer. A pass starts discovery, takes BlueZ's device list, stops
// discovery, adds the devices it has not seen (by MAC; an entry keeps what it was first seen
// with), announces new cameras, and ages the entries by address: an entry whose address BlueZ
// does not list loses a life, and one missed with none left is removed, so an entry missed in
// three passes in a row goes in the third. The list holds at most kMaxDevices entries; past that
// the ones seen longest ago go.
class TinybScanner : public ScannerInterface {
public:
    TinybScanner();

    static constexpr size_t kMaxDevices = 256;

    int Scan() override;
    // Makes BlueZ forget every device it lists (a removal that fails is skipped). The daemon's
    // list stays; its entries age out in the passes that follow. 0, or -1 when discovery failed to
    // start or to stop.
    int PurgeDevices() override;

private:
    int Discover(std::vector<std::unique_ptr<BluetoothDevice>>& found);
    void Trim();

    BluetoothManager* manager = nullptr;
    uint64_t passes = 0;
};

}  // namespace Backend
