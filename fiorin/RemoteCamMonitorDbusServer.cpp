/*
 * Serves the daemon's D-Bus object, whose methods and property getters each forward to a sigc
 * signal and return what the connected slot gives. Start opens the service, then installs the
 * argument guard, the watch that holds SelectRemoteCamera calls and the vtable, in that order; if
 * any of these fails, Stop undoes them all. A held SelectRemoteCamera call is answered later
 * through the HeldAnswer pair handed to the slot. While EmitFoundRemoteCameras runs, the
 * FoundRemoteCameras getter returns the announced value instead of asking the slot.
 */
#include "RemoteCamMonitorDbusServer.h"

#include <vector>

#include "ConnectionCodes.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "korrin/Calls.h"

namespace contract = RemoteCamMonitord::contract;

namespace {

// Each row pairs a guarded member's name and input signature with a handler. The
// AssociateRemoteCamera handler replies ASSOCIATION_FAILED as an int. The ConnectToRemoteCamera
// handler sends an error reply naming the first of the two strings it cannot read.
std::vector<Korrin::ArgumentGuard::Row> GuardedMembers() {
    return {
        {contract::AssociateRemoteCamera.Name(), contract::AssociateRemoteCamera.Input(),
         [](sd_bus_message* m) {
             return Korrin::ArgumentGuard::Answered(
                 sd_bus_reply_method_return(m, "i", static_cast<int32_t>(ASSOCIATION_FAILED)));
         }},
        {contract::ConnectToRemoteCamera.Name(), contract::ConnectToRemoteCamera.Input(),
         [](sd_bus_message* m) {
             // One pointer serves both reads, because only whether each string can be read
             // matters; the values are thrown away.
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

// A failed reply can only be flood-logged, since the call is gone once it is answered.
void AnswerSelect(sd_bus_message* m, int32_t result) {
    const int r = sd_bus_reply_method_return(m, "i", result);
    if (r < 0) FLOOD_LOG(LOG_ERR, "Could not answer SelectRemoteCamera: %d", r);
}

}  // namespace

// The HeldCalls callback answers -1 to any held call that HeldCalls itself disposes of.
RemoteCamMonitorDbusServer::RemoteCamMonitorDbusServer(sd_event* loop)
    : DbusObject(contract::kPath, contract::kInterface),
      service_({contract::kServiceName, loop, 0, {}}),
      selects_(std::make_shared<Korrin::HeldCalls>(
          loop, Korrin::HeldCalls::Limits{kMaxHeldSelects, Korrin::kCallBoundUsec},
          [](sd_bus_message* m) { AnswerSelect(m, -1); })) {
    const uint64_t method = SD_BUS_VTABLE_UNPRIVILEGED;
    const uint64_t emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::Method<&RemoteCamMonitorDbusServer::Echo>(contract::Echo, method),
            Korrin::Method<&RemoteCamMonitorDbusServer::SelectLocalCamera>(contract::SelectLocalCamera,
                                                                           method),
            Korrin::Method<&RemoteCamMonitorDbusServer::SelectRemoteCamera>(contract::SelectRemoteCamera,
                                                                            method),
            Korrin::Method<&RemoteCamMonitorDbusServer::ConnectToRemoteCamera>(
                contract::ConnectToRemoteCamera, method),
            Korrin::Method<&RemoteCamMonitorDbusServer::AssociateRemoteCamera>(
                contract::AssociateRemoteCamera, method),
            Korrin::ReadOnlyProperty<&RemoteCamMonitorDbusServer::Camera>(contract::Camera, emits),
            Korrin::ReadOnlyProperty<&RemoteCamMonitorDbusServer::Connected>(contract::Connected, emits),
            Korrin::ReadOnlyProperty<&RemoteCamMonitorDbusServer::FoundRemoteCameras>(
                contract::FoundRemoteCameras, emits),
            contract::NewCameraAdded.Row(),
            contract::ZephBleInfo.Row(),
            contract::ConnectionStatus.Row(),
        });
}

RemoteCamMonitorDbusServer::~RemoteCamMonitorDbusServer() {
    Stop();
}

int32_t RemoteCamMonitorDbusServer::Start() {
    // Starting while a bus is already held fails without touching the running service.
    if (service_.GetBus()) return -1;
    if (service_.Start() < 0) {
        switch (service_.FailedStep()) {
            case Korrin::Service::Step::Name:
                Log(LOG_ERR, "Failed to request service name");
                break;
            case Korrin::Service::Step::Attach:
                Log(LOG_ERR, "Failed to create dbus event source");
                break;
            default:
                Log(LOG_ERR, "Failed to open user bus");
        }
        return -1;
    }
    // If any step fails, Stop undoes the steps that were installed, so a failed Start leaves no
    // half-registered object.
    if (guard_.Install(service_.GetBus(), contract::kPath, contract::kInterface, GuardedMembers()) < 0 ||
        selects_->Watch(service_.GetBus(), {contract::kPath},
                        [this](sd_bus_message* m) { return HoldSelect(m); }) < 0 ||
        Register(service_.GetBus()) < 0) {
        Log(LOG_ERR, "Failed to add vtable");
        Stop();
        return -1;
    }
    return 0;
}

void RemoteCamMonitorDbusServer::Stop() {
    // Stop runs in the reverse order of Start, and it is also run by the destructor and by a
    // failed Start.
    selects_->Unwatch();
    guard_.Remove();
    Unregister();
    service_.Stop();
}

void RemoteCamMonitorDbusServer::EmitPropertiesChanged(const std::string& name) {
    const int r = DbusObject::EmitPropertiesChanged({name});
    // A failure is logged only while a bus exists, so emits made before Start or after Stop stay
    // quiet.
    if (r < 0 && service_.GetBus())
        FLOOD_LOG(LOG_ERR, "Failed to announce %s: %s", name.c_str(), strerror(-r));
}

void RemoteCamMonitorDbusServer::EmitFoundRemoteCameras(const std::string& list) {
    // sd-bus reads the value through the getter while it builds the signal.
    announced_ = CodeAndText{0, list};
    EmitPropertiesChanged(contract::FoundRemoteCameras.Name());
    announced_.reset();
}

void RemoteCamMonitorDbusServer::EmitNewCameraAdded(const std::string& document) {
    Emit(contract::NewCameraAdded, document);
}

void RemoteCamMonitorDbusServer::EmitZephBleInfo(const std::string& document) {
    Emit(contract::ZephBleInfo, document);
}

void RemoteCamMonitorDbusServer::EmitConnectionStatus(const std::string& document) {
    Emit(contract::ConnectionStatus, document);
}

// ---- members -----------------------------------------------------------------------------------

void RemoteCamMonitorDbusServer::Echo(const std::string& text, std::string& reply) {
    reply = text;
}

void RemoteCamMonitorDbusServer::SelectLocalCamera(int32_t& result) {
    // The answer is whatever the connected slot returns.
    result = selectLocalCameraSignal.emit();
}

void RemoteCamMonitorDbusServer::SelectRemoteCamera(int32_t& result) {
    // Reached only by a call that was not held (HoldSelect takes every one it can read).
    result = -1;
}

bool RemoteCamMonitorDbusServer::HoldSelect(sd_bus_message* m) {
    // Returning false leaves any other message to normal dispatch. A SelectRemoteCamera call with
    // no arguments is always answered here.
    if (!sd_bus_message_is_method_call(m, contract::kInterface, contract::SelectRemoteCamera.Name()) ||
        !sd_bus_message_has_signature(m, ""))
        return false;
    if (selectRemoteCameraSignal.empty()) {
        // As every member without a slot: the default answer, at once.
        AnswerSelect(m, 0);
        return true;
    }
    Korrin::HeldCalls::Ticket ticket = 0;
    // When the call cannot be held, it is answered -1 at once rather than left waiting.
    if (selects_->Hold(m, &ticket) < 0) {
        AnswerSelect(m, -1);
        return true;
    }
    // The message is shared by both closures. The first closure takes it from HeldCalls by ticket
    // and yields false if HeldCalls is gone or the ticket no longer holds a call. The second
    // closure answers at most once and then resets the message, so a repeated answer, or an answer
    // given before the call is taken, does nothing.
    auto call = std::make_shared<base::Message>();
    // A weak pointer keeps a pending HeldAnswer from keeping HeldCalls alive after the server.
    std::weak_ptr<Korrin::HeldCalls> held = selects_;
    selectRemoteCameraSignal.emit(HeldAnswer{[held, ticket, call] {
                                                 if (auto calls = held.lock()) *call = calls->Take(ticket);
                                                 return static_cast<bool>(*call);
                                             },
                                             [call](int32_t result) {
                                                 if (!*call) return;
                                                 AnswerSelect(call->get(), result);
                                                 call->reset();
                                             }});
    return true;
}

void RemoteCamMonitorDbusServer::ConnectToRemoteCamera(const std::string& ssid, const std::string& password,
                                                       CodeAndText& reply) {
    int32_t code = 0;
    // The slot returns the text and sets the code through its out-parameter.
    reply.text = connectToRemoteCameraSignal.emit(ssid, password, code);
    reply.code = code;
}

void RemoteCamMonitorDbusServer::AssociateRemoteCamera(const Association& association, int32_t& result) {
    result = associateRemoteCameraSignal.emit(association.ssid, association.remove);
}

std::string RemoteCamMonitorDbusServer::Camera() {
    // True from the slot means the remote camera is selected, and the getter reports kRemote;
    // false reports kLocal.
    return cameraSignal.emit() ? contract::kRemote : contract::kLocal;
}

bool RemoteCamMonitorDbusServer::Connected() {
    return connectedSignal.emit();
}

CodeAndText RemoteCamMonitorDbusServer::FoundRemoteCameras() {
    // Set only during EmitFoundRemoteCameras, so sd-bus builds the signal from the list being
    // announced.
    if (announced_) return *announced_;
    CodeAndText answer;
    answer.text = foundRemoteCamerasSignal.emit(answer.code);
    return answer;
}
