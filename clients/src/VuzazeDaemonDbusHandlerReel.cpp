// The reel's members, carried only by the programs that call them.
#include <any>
#include <utility>

#include "base/Log.h"
#include "clients/VuzazeDaemonDbusHandler.h"

namespace Vuzazed {

int VuzazeDaemonDbusHandler::GetReelStatus(int32_t& status) {
    return clients::Get(VUZAZE_DAEMON_PROP_REEL_STATUS, status, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetReelSerialNumber(std::string& serialNumber) {
    return clients::Get(VUZAZE_DAEMON_PROP_REEL_SERIAL_NUMBER, serialNumber, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetReelSerialNumber(std::string serialNumber) {
    return clients::Set(VUZAZE_DAEMON_PROP_REEL_SERIAL_NUMBER, serialNumber, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetReelDistanceSoftwareMode(std::string& mode) {
    return clients::Get(VUZAZE_DAEMON_PROP_REEL_DIST_MODE, mode, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetReelDistanceSoftwareMode(std::string mode) {
    return clients::Set(VUZAZE_DAEMON_PROP_REEL_DIST_MODE, mode, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetReelDistanceAbsolute(int32_t& distance) {
    return clients::Get(VUZAZE_DAEMON_PROP_REEL_DIST_ABS, distance, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetReelDistanceAbsolute(int32_t distance) {
    return clients::Set(VUZAZE_DAEMON_PROP_REEL_DIST_ABS, distance, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetReelDistanceRelative(int32_t& distance) {
    return clients::Get(VUZAZE_DAEMON_PROP_REEL_DIST_REL, distance, __PRETTY_FUNCTION__);
}

// COUNT_MODE_UNKNOWN is handed to GetOr along with the output mode.
int VuzazeDaemonDbusHandler::GetReelCountMode(CountMode& mode) {
    return clients::GetOr(VUZAZE_DAEMON_PROP_REEL_COUNT_MODE, mode, COUNT_MODE_UNKNOWN, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetReelCountMode(CountMode mode) {
    return clients::Set(VUZAZE_DAEMON_PROP_REEL_COUNT_MODE, mode, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetReelCount(int& count) {
    return clients::Get(VUZAZE_DAEMON_PROP_REEL_COUNT, count, __PRETTY_FUNCTION__);
}

// Zeroes the count by writing 0 to the same row GetReelCount reads.
int VuzazeDaemonDbusHandler::ZeroReelCount() {
    return clients::Set(VUZAZE_DAEMON_PROP_REEL_COUNT, int32_t{0}, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetAnalogReelDisplay(int value) {
    return clients::Call(VUZAZE_DAEMON_METHOD_REEL_OVERLAY, value);
}

// Asks OpenBus which bus is in use. On the local bus the flag is read from the service. When a
// remote bus is named, the reel is reported connected without asking. Any other result gives -1
// with connected false.
int VuzazeDaemonDbusHandler::GetReelConnected(bool& connected) {
    Log(LOG_INFO, "%s", __PRETTY_FUNCTION__);
    connected = false;
    base::RemoteBus bus;
    int r = OpenBus(bus.out());
    // OpenBus picks the local bus whenever the remote IP or address reads back empty, so an unset
    // or failed remote read lands here.
    if (r == OPENED_LOCAL_BUS) {
        r = clients::Get(VUZAZE_DAEMON_PROP_REEL_CONNECTED, connected, __PRETTY_FUNCTION__);
    } else if (r == OPENED_REMOTE_BUS) {
        Log(LOG_INFO, "Opened remote bus for GetReelConnected");
        connected = true;
    } else {
        Log(LOG_ERR, "r != OPENED_LOCAL_BUS && r != OPENED_REMOTE_BUS");
        r = -1;
    }
    return r;
}

// On the local bus, the reel's properties are read over the bus just opened. On a remote bus the
// map only gains reelConnected. A failed open returns OpenBus's negative result and leaves
// `properties` untouched.
int VuzazeDaemonDbusHandler::GetAllReelProperties(sdbus_utils::TypedPropertyMap& properties) {
    base::RemoteBus bus;
    int r = OpenBus(bus.out());
    if (r == OPENED_LOCAL_BUS) {
        Log(LOG_INFO, "Opened local bus for GetAllReelProperties");
        r = clients::GetAll(objects::kReel, bus.get(), properties);
    } else if (r == OPENED_REMOTE_BUS) {
        Log(LOG_INFO, "Opened remote bus for GetAllReelProperties");
        // The pair holds the type signature "b" and the value, so readers see a boolean property.
        // emplace keeps any reelConnected entry already present.
        properties.emplace("reelConnected", std::make_pair(std::string("b"), std::any(true)));
    }
    return r;
}

}  // namespace Vuzazed
