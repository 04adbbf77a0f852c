#include "RemoteCamMonitorDbusServer.h"

#include <vector>

#include "ConnectionCodes.h"
#include "FloodLog.h"
#include "base/Log.h"
#include "korrin/DbusConnector.h"

namespace contract = RemoteCamMonitor1::contract;

namespace {

std::vector<Korrin::ArgumentGuard::Row> GuardedMembers() {
    return {
        {contract::kAssociateRemoteCamera, Korrin::Codec<Association>::Signature(),
         [](sd_bus_message* m) {
             return Korrin::ArgumentGuard::Answered(
                 sd_bus_reply_method_return(m, "i", static_cast<int32_t>(ASSOCIATION_FAILED)));
         }},
        {contract::kConnectToRemoteCamera, "ss",
         [](sd_bus_message* m) {
             const char* text = nullptr;
             if (sd_bus_message_read_basic(m, 's', &text) <= 0)
                 return Korrin::ArgumentGuard::Answered(
                     sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "Failed to read SSID"));
             if (sd_bus_message_read_basic(m, 's', &text) <= 0)
                 return Korrin::ArgumentGuard::Answered(
                     sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "Failed to read Password"));
             // Two texts and more after them: sd-bus refuses the extra arguments itself.
             return 0;
         }},
    };
}

}  // namespace

RemoteCamMonitorDbusServer::RemoteCamMonitorDbusServer(sd_event* loop)
    : DbusObject(contract::kPath, contract::kInterface), loop_(loop) {
    const uint64_t method = SD_BUS_VTABLE_UNPRIVILEGED;
    const uint64_t emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::Method<&RemoteCamMonitorDbusServer::Echo>(contract::kEcho, method),
            Korrin::Method<&RemoteCamMonitorDbusServer::SelectLocalCamera>(contract::kSelectLocalCamera,
                                                                           method),
            Korrin::Method<&RemoteCamMonitorDbusServer::SelectRemoteCamera>(contract::kSelectRemoteCamera,
                                                                            method),
            Korrin::Method<&RemoteCamMonitorDbusServer::ConnectToRemoteCamera>(
                contract::kConnectToRemoteCamera, method),
            Korrin::Method<&RemoteCamMonitorDbusServer::AssociateRemoteCamera>(
                contract::kAssociateRemoteCamera, method),
            Korrin::ReadOnlyProperty<&RemoteCamMonitorDbusServer::Camera>(contract::kCamera, emits),
            Korrin::ReadOnlyProperty<&RemoteCamMonitorDbusServer::Connected>(contract::kConnected, emits),
            Korrin::ReadOnlyProperty<&RemoteCamMonitorDbusServer::FoundRemoteCameras>(
                contract::kFoundRemoteCameras, emits),
            NewCameraAdded.Row(),
            ZephBleInfo.Row(),
            ConnectionStatus.Row(),
        });
}

RemoteCamMonitorDbusServer::~RemoteCamMonitorDbusServer() {
    Stop();
}

int32_t RemoteCamMonitorDbusServer::Start() {
    if (bus_) return -1;
    base::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) {
        Log(LOG_ERR, "Failed to open user bus");
        return -1;
    }
    base::Slot lost;
    if (Korrin::AttachToLoop(bus.get(), loop_, lost) < 0) {
        Log(LOG_ERR, "Failed to create dbus event source");
        return -1;
    }
    // From here a failure must also take the connection off the loop again.
    auto fail = [&](const char* text) {
        Log(LOG_ERR, "%s", text);
        guard_.Remove();
        Unregister();
        lost.reset();
        sd_bus_detach_event(bus.get());
        return -1;
    };
    if (guard_.Install(bus.get(), contract::kPath, contract::kInterface, GuardedMembers()) < 0 ||
        Register(bus.get()) < 0)
        return fail("Failed to add vtable");
    if (sd_bus_request_name(bus.get(), contract::kServiceName, 0) < 0)
        return fail("Failed to request service name");
    bus_ = std::move(bus);
    lost_ = std::move(lost);
    return 0;
}

void RemoteCamMonitorDbusServer::Stop() {
    guard_.Remove();
    Unregister();
    lost_.reset();
    if (bus_) {
        sd_bus_detach_event(bus_.get());
        bus_.reset();
    }
}

void RemoteCamMonitorDbusServer::EmitPropertiesChanged(const std::string& name) {
    const int r = DbusObject::EmitPropertiesChanged({name});
    if (r < 0 && bus_) FLOOD_LOG(LOG_ERR, "Failed to announce %s: %s", name.c_str(), strerror(-r));
}

void RemoteCamMonitorDbusServer::EmitFoundRemoteCameras(const std::string& list) {
    // sd-bus reads the value through the getter while it builds the signal.
    announced_ = CodeAndText{0, list};
    EmitPropertiesChanged(contract::kFoundRemoteCameras);
    announced_.reset();
}

void RemoteCamMonitorDbusServer::EmitNewCameraAdded(const std::string& document) {
    Emit(NewCameraAdded, document);
}

void RemoteCamMonitorDbusServer::EmitZephBleInfo(const std::string& document) {
    Emit(ZephBleInfo, document);
}

void RemoteCamMonitorDbusServer::EmitConnectionStatus(const std::string& document) {
    Emit(ConnectionStatus, document);
}

// ---- members -----------------------------------------------------------------------------------

void RemoteCamMonitorDbusServer::Echo(const std::string& text, std::string& reply) {
    reply = text;
}

void RemoteCamMonitorDbusServer::SelectLocalCamera(int32_t& result) {
    result = selectLocalCameraSignal.emit();
}

void RemoteCamMonitorDbusServer::SelectRemoteCamera(int32_t& result) {
    result = selectRemoteCameraSignal.emit();
}

void RemoteCamMonitorDbusServer::ConnectToRemoteCamera(const std::string& ssid, const std::string& password,
                                                       CodeAndText& reply) {
    int32_t code = 0;
    reply.text = connectToRemoteCameraSignal.emit(ssid, password, code);
    reply.code = code;
}

void RemoteCamMonitorDbusServer::AssociateRemoteCamera(const Association& association, int32_t& result) {
    result = associateRemoteCameraSignal.emit(association.ssid, association.remove);
}

std::string RemoteCamMonitorDbusServer::Camera() {
    return cameraSignal.emit() ? contract::kRemote : contract::kLocal;
}

bool RemoteCamMonitorDbusServer::Connected() {
    return connectedSignal.emit();
}

CodeAndText RemoteCamMonitorDbusServer::FoundRemoteCameras() {
    if (announced_) return *announced_;
    CodeAndText answer;
    answer.text = foundRemoteCamerasSignal.emit(answer.code);
    return answer;
}
