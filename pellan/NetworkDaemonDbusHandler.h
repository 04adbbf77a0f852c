#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clients/NetworkContract.h"
#include "korrin/DbusListener.h"
#include "korrin/SdbusUtils.h"

// The Bluetooth daemon's client of the unit's network daemon (com.velmora.Network1). The daemon
// takes the Wi-Fi SSID and address for its scan response from the property changes and the first
// snapshot; the other wrappers complete the client and have no caller here.
namespace Networkd {

using AccessPoint = contract::wifi::AccessPoint;

class NetworkDaemonDbusHandler : public Korrin::DbusListener {
public:
    explicit NetworkDaemonDbusHandler(sd_event* loop);
    ~NetworkDaemonDbusHandler() override;

    // Follows the service's PropertiesChanged. A daemon that is not running yet is followed once
    // it starts: a match on its name does not need it. 0, or the failure (then disconnected).
    int Listen();
    static int GetAllNetworkProperties(sdbus_utils::TypedPropertyMap& properties);

    static int Scan();
    static int Connect(const std::string& ssid, const std::string& password);
    // The network daemon's Disconnect method (Disconnect itself ends this listener's connection).
    static int WiFiDisconnect();

    static int SetMode(const std::string& mode);
    static int GetMode(std::string& mode);
    static int SetSSID(const std::string& ssid);
    static int GetSSID(std::string& ssid);
    static int SetFrequency(const std::string& frequency);
    static int GetFrequency(std::string& frequency);
    static int GetAvailableFrequencies(std::vector<std::string>& frequencies);
    static int GetClients(uint32_t& clients);
    static int GetIpAddress(std::string& address);
    static int GetMacAddress(std::string& address);
    static int GetSignal(uint32_t& signal);
    static int GetClientState(uint32_t& state);
    static int GetClientSSID(std::string& ssid);
    static int SetPower(uint32_t power);
    static int GetPower(uint32_t& power);
    static int GetAccessPointInitialised(bool& initialised);
    // At most 256 records; the list is cleared first.
    static int GetAccessPoints(std::vector<AccessPoint>& accessPoints);

    // Raised on the loop thread with the changed properties, each with its signature.
    sigc::signal<void(sdbus_utils::TypedPropertyMap)> NetworkPropertiesChangedSignal;
};

}  // namespace Networkd
