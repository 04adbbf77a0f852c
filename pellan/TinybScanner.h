#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ScannerInterface.h"
#include "tinyb/tinyb.h"

namespace Backend {

// The scanner over the Bluetooth layer. A pass starts discovery, takes BlueZ's device list, stops
// discovery, adds the devices it has not seen (by MAC; an entry keeps what it was first seen
// with), announces new cameras, and ages the entries by address: an entry whose address BlueZ
// does not list loses a life, and one missed with none left is removed, so an entry missed in
// three passes in a row goes in the third. The list holds at most kMaxDevices entries; past that
// the ones seen longest ago go. Their addresses are remembered (at most kMaxTrimmed, aged like the
// entries) so that a device the cap dropped is not new again while it keeps advertising: it waits
// outside the list, and comes back quietly once there is room.
class TinybScanner : public ScannerInterface {
public:
    TinybScanner();

    static constexpr size_t kMaxDevices = 256;
    static constexpr size_t kMaxTrimmed = 4 * kMaxDevices;

    int Scan() override;
    // Makes BlueZ forget every device it lists (a removal that fails is skipped). The daemon's
    // list stays; its entries age out in the passes that follow. 0, or -1 when discovery failed to
    // start or to stop.
    int PurgeDevices() override;

private:
    // A device dropped by the cap, while it is remembered.
    struct Trimmed {
        int32_t lives;
        uint64_t lastSeen;
    };

    int Discover(std::vector<std::unique_ptr<BluetoothDevice>>& found);
    // A found device the list does not hold: true when it is new, false when it is one the cap
    // dropped (it then comes back only when there is room).
    bool Arrived(const std::shared_ptr<ScannedDevice::Base>& entry);
    void Age(const std::set<std::string>& seen);
    void Trim();
    void Remember(const ScannedDevice::Base& entry);

    BluetoothManager* manager = nullptr;
    uint64_t passes = 0;
    std::map<std::string, Trimmed> trimmed;  // by address
};

}  // namespace Backend
