#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "HeldAnswer.h"
#include "RemoteCamSlots.h"
#include "base/Handles.h"
#include "clients/RemoteCamMonitorContract.h"
#include "korrin/ArgumentGuard.h"
#include "korrin/DbusObject.h"
#include "korrin/HeldCalls.h"
#include "korrin/Members.h"
#include "korrin/Service.h"

// The service com.velmora.common.RemoteCamMonitor1 on the user bus. It knows nothing of
// cameras: every method and property raises one of its signals, and the result of the last slot
// called is the answer (a signal without a slot answers 0, "local", false or (0, "")). It runs on
// the loop thread only; whatever a worker has to publish reaches it through the loop.
class RemoteCamMonitorDbusServer : public Korrin::DbusObject, public RemoteCamEmitter {
public:
    explicit RemoteCamMonitorDbusServer(sd_event* loop);
    ~RemoteCamMonitorDbusServer() override;

    sigc::signal<bool> cameraSignal;
    sigc::signal<bool> connectedSignal;
    sigc::signal<std::string, int32_t&> foundRemoteCamerasSignal;
    sigc::signal<int32_t> selectLocalCameraSignal;
    // SelectRemoteCamera is held until the switch it asks for is done: the slot answers it
    // through the HeldAnswer (once its bound has run out, the call has had -1).
    sigc::signal<void, HeldAnswer> selectRemoteCameraSignal;
    sigc::signal<int32_t, const std::string&, bool> associateRemoteCameraSignal;  // ssid, remove
    sigc::signal<std::string, const std::string&, const std::string&, int32_t&> connectToRemoteCameraSignal;

    // Starts the service (user bus, loop, name; losing the bus then ends the loop) and serves the
    // object. 0; -1 when already started or when a step fails (logged), and
    // then nothing is left open.
    int32_t Start();
    // Withdraws the object and closes the connection; safe when not started.
    void Stop();
    sd_bus* Bus() const { return service_.GetBus(); }

    // PropertiesChanged for one property of the interface, its value read through its getter.
    void EmitPropertiesChanged(const std::string& name);
    void EmitFoundRemoteCameras(const std::string& list) override;
    void EmitNewCameraAdded(const std::string& document) override;
    void EmitZephBleInfo(const std::string& document) override;
    void EmitConnectionStatus(const std::string& document) override;

private:
    void Echo(const std::string& text, std::string& reply);
    void SelectLocalCamera(int32_t& result);
    void SelectRemoteCamera(int32_t& result);
    void ConnectToRemoteCamera(const std::string& ssid, const std::string& password, CodeAndText& reply);
    void AssociateRemoteCamera(const Association& association, int32_t& result);
    std::string Camera();
    bool Connected();
    CodeAndText FoundRemoteCameras();

    Korrin::Service service_;
    // The two members whose arguments are read one by one give calls with other arguments their
    // own answers (-108; the unread argument's error).
    Korrin::ArgumentGuard guard_;
    // Held SelectRemoteCamera calls waiting for their switch.
    static constexpr size_t kMaxHeldSelects = 256;
    bool HoldSelect(sd_bus_message* m);
    std::shared_ptr<Korrin::HeldCalls> selects_;
    // While FoundRemoteCameras is announced, the value its getter gives instead of a rebuild.
    std::optional<CodeAndText> announced_;
};
