// The remote bus: the board daemon can name another unit's bus, which the reel reads then use.
#include "base/Handles.h"
#include "base/Log.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "korrin/OpenBus.h"
#include "korrin/RemoteBus.h"

namespace Vuzazed {

int VuzazeDaemonDbusHandler::SetRemote(const std::string& ip, const std::string& busAddress) {
    return clients::Call(VUZAZE_DAEMON_METHOD_SET_REMOTE, ip, busAddress);
}

int VuzazeDaemonDbusHandler::SetLocal() {
    return clients::Call(VUZAZE_DAEMON_METHOD_SET_LOCAL);
}

int VuzazeDaemonDbusHandler::GetRemoteIP(std::string& ip) {
    return clients::Get(VUZAZE_DAEMON_PROP_REMOTE_IP, ip, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetRemoteDbusAddr(std::string& address) {
    return clients::Get(VUZAZE_DAEMON_PROP_REMOTE_DBUS_ADDR, address, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::OpenBus(sd_bus** bus) {
    // A failed read leaves its text empty, which means the local bus.
    std::string ip, address;
    GetRemoteIP(ip);
    GetRemoteDbusAddr(address);
    if (ip.empty() || address.empty()) {
        base::Bus local;
        if (Korrin::OpenUserBus(local) < 0) return -1;
        *bus = local.release();
        return OPENED_LOCAL_BUS;
    }
    // The opener accepts only tcp:host=<the literal address>,port=N: whoever sets the two texts
    // on the service must not be able to make this process run a program or reach a socket file.
    return Korrin::OpenRemoteUserBus(bus, ip, address) >= 0 ? OPENED_REMOTE_BUS : -1;
}

}  // namespace Vuzazed
