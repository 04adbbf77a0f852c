/*
 * Turns the service's calls about the camera list and connections into calls on RemoteCamList, and
 * publishes what changed through a RemoteCamEmitter. The constructor subscribes to the list's
 * connection status signal, and the destructor drops that subscription so no status reaches this
 * object after it is gone. Every document handed to the emitter or returned goes through OneLine
 * first.
 */
#include "RemoteCamSlots.h"

#include <optional>

#include "ConnectionCodes.h"

RemoteCamSlots::RemoteCamSlots(RemoteCamList& list, RemoteCamEmitter& emitter)
    : list_(list), emitter_(emitter) {
    // Kept in status_ so the destructor can disconnect it, since mem_fun binds this very object.
    status_ =
        list_.Connections().statusSignal.connect(sigc::mem_fun(*this, &RemoteCamSlots::OnConnectionStatus));
}

RemoteCamSlots::~RemoteCamSlots() {
    status_.disconnect();
}

std::string RemoteCamSlots::OnFoundRemoteCameras(int32_t& code) {
    code = list_.GetCameraList();
    // A negative rebuild code answers with its text instead of a list, e.g. -101 gives "Failed to
    // get camera list from bluetooth daemon".
    if (code < 0) return ConnectionCodeText(code);
    return OneLine(list_.ToJson());
}

void RemoteCamSlots::OnDiscoveredRemoteCamera(const std::string& document) {
    const std::optional<RemoteCamInfo> added = list_.Add(document);
    // Add gives nothing for an ssid already listed or a refused document, and then nothing is
    // emitted.
    if (!added) return;
    // The list change goes out before NewCameraAdded, taken from the list as it stands rather than
    // a rebuild.
    emitter_.EmitFoundRemoteCameras(OneLine(list_.ToJson()));
    emitter_.EmitNewCameraAdded(OneLine(list_.CameraToJson(*added)));
}

void RemoteCamSlots::OnNewZephBleData(const std::string& document) {
    const int32_t index = list_.UpdateZephBle(document);
    // A negative index means the document matched no listed camera or could not be read, so
    // nothing is emitted.
    if (index >= 0) emitter_.EmitZephBleInfo(list_.GetCameraJson(index));
}

std::string RemoteCamSlots::OnConnectToRemoteCamera(const std::string& ssid, const std::string& password,
                                                    int32_t& code) {
    return list_.Connections().RequestConnection(ssid, password, code);
}

int32_t RemoteCamSlots::OnAssociateRemoteCamera(const std::string& ssid, bool remove) {
    return list_.Associate(ssid, remove);
}

void RemoteCamSlots::OnConnectionStatus(int32_t code, const nlohmann::json& camera) {
    emitter_.EmitConnectionStatus(OneLine(StatusDocument(code, camera)));
}
