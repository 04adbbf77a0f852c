#pragma once

#include <chrono>
#include <string>

namespace Backend {

// The daemon's view of the local adapter and of single remote devices. Every call blocks until
// BlueZ has answered or the poll has run out.
class RadioInterface {
public:
    virtual ~RadioInterface() = default;

    // False when the back end could not reach BlueZ (no manager).
    bool ok = false;

    // The adapter's three switches, for the callers on the loop that split a set into its write
    // and its polls: Request reads the switch live and writes it when it differs, and is true when
    // nothing is left to wait for; the caller then asks Has up to kPolls times kPollInterval apart.
    // A back end without that split sets the whole way in Request.
    enum class Switch { Powered, Pairable, Discoverable };
    static constexpr int kPolls = 5;
    static constexpr std::chrono::milliseconds kPollInterval{100};
    virtual bool Request(Switch which, bool value) {
        Set(which, value);
        return true;
    }
    virtual bool Has(Switch which, bool value) { return Get(which) == value; }
    bool Set(Switch which, bool value) {
        switch (which) {
            case Switch::Powered:
                return SetPowered(value);
            case Switch::Pairable:
                return SetPairable(value);
            case Switch::Discoverable:
                return SetDiscoverable(value);
        }
        return false;
    }
    bool Get(Switch which) {
        switch (which) {
            case Switch::Powered:
                return GetPowered();
            case Switch::Pairable:
                return GetPairable();
            case Switch::Discoverable:
                return GetDiscoverable();
        }
        return false;
    }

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
