#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ScannerInterface.h"
#include "base/FloodLog.h"
#include "tinyb/tinyb.h"

namespace Backend {

// The scanner over the Bluetooth layer. A pass starts discovery, takes BlueZ's device list, stops
// discovery, adds the devices it has not seen (by MAC; an entry keeps what it was first seen
// with), announces new cameras, and ages the entries by address: an entry whose address BlueZ
// does not list loses a life, and one missed with none left is removed, so an entry missed in
// three passes in a row goes in the third. The list holds at most kMaxDevices entries; past that
// the ones seen longest ago go. Their addresses are remembered (at most kMaxTrimmed, aged like the
// entries) so that a device the cap dropped is not new again while it keeps advertising: it waits
// outside the list, and comes back quietly once there is room. With the list and that memory
// full of devices that keep advertising, a device found beyond them is neither listed nor
// announced (one count a pass): announcing it would be forgetting it, and it would be new again in
// every pass. It is found once the memory has room, when others have gone quiet.
//
// The lines a crowd of devices gives (a new device's, a removal's, a failed removal's) go on the
// scanner's throttle.
class TinybScanner : public ScannerInterface {
public:
    TinybScanner();

    static constexpr size_t kMaxDevices = 256;
    static constexpr size_t kMaxTrimmed = 4 * kMaxDevices;
    // BlueZ's devices a purge removes in one slice at most, and the time after which a slice
    // ends early (a removal waits at most one call bound, and BlueZ that let one run out fails
    // the next ones at once).
    static constexpr size_t kPurgeSlice = 64;
    static constexpr std::chrono::milliseconds kPurgeSliceTime{50};

    // BlueZ's devices one slice of a pass takes in at most. Newcomers are listed and announced,
    // and the list aged and trimmed, only in the pass's last slice.
    static constexpr size_t kPassSlice = 512;

    int Scan() override;
    int BeginPass() override;
    bool PassSome() override;
    // Makes BlueZ forget every device it lists (a removal that fails is skipped). The daemon's
    // list stays; its entries age out in the passes that follow. 0, or -1 when discovery failed to
    // start or to stop.
    int PurgeDevices() override;
    int BeginPurge() override;
    bool PurgeSome() override;

private:
    // A device dropped by the cap, while it is remembered.
    struct Trimmed {
        int32_t lives;
        uint64_t lastSeen;
    };

    // What a pass under way has found and made of it so far.
    struct Pass {
        std::vector<std::unique_ptr<BluetoothDevice>> found;
        size_t next = 0;
        // By address, for a pass over thousands of devices that costs no more than a look-up each.
        std::unordered_map<std::string, ScannedDevice::Base*> listed;
        std::set<std::string> seen;
        // Found for the first time: taken in once every device of the pass has been seen, so that
        // only a remembered device that BlueZ no longer lists can make room for one.
        std::vector<std::shared_ptr<ScannedDevice::Base>> newcomers;
    };

    int Discover(std::vector<std::unique_ptr<BluetoothDevice>>& found);
    // The pass's last step: the newcomers taken in, the list aged and trimmed.
    void EndPass();
    // A found device the list does not hold: true when it is new, false when it is one the cap
    // dropped (it then comes back only when there is room).
    bool Arrived(const std::shared_ptr<ScannedDevice::Base>& entry);
    // The lines and the signal of a device taken in for the first time.
    void Announce(const std::shared_ptr<ScannedDevice::Base>& entry);
    void Age(const std::set<std::string>& seen);
    void Trim();
    void Remember(const ScannedDevice::Base& entry);

    // Makes room for one more device in the memory when an entry there was not seen in this
    // pass; false when all were.
    bool MakeRoom();

    BluetoothManager* manager = nullptr;
    uint64_t passes = 0;
    std::map<std::string, Trimmed> trimmed;                 // by address
    bool crowded = false;                                   // this pass found no room to make
    size_t unlisted = 0;                                    // found devices this pass had no room for
    std::vector<std::unique_ptr<BluetoothDevice>> purging;  // BlueZ's devices the purge removes
    size_t purged = 0;                                      // of them so far
    Pass pass;
    base::FloodLog log;
};

}  // namespace Backend
