#pragma once

#include <string>

namespace Backend {

// The daemon's view of the local adapter and of single remote devices. Every call blocks until
// BlueZ has answered or the poll has run out.
class RadioInterface {
public:
    virtual ~RadioInterface() = default;

    // False when the back end could not reach BlueZ (no manager).
    bool ok = false;

    virtual bool SetPowered(bool powered) = 0;
    virtual bool SetPairable(bool pairable) = 0;
    virtual bool SetDiscoverable(bool discoverable) = 0;
    // Pair (true) or make BlueZ forget the device (false).
    virtual bool PairDevice(const std::string& mac, bool pair) = 0;
    virtual bool TrustDevice(const std::string& mac, bool trusted) = 0;
    // Connect (true) or disconnect (false).
    virtual bool ConnectDevice(const std::string& mac, bool connect) = 0;
    virtual bool GetPowered() = 0;
    virtual bool GetPairable() = 0;
    virtual bool GetDiscoverable() = 0;
};

}  // namespace Backend
