#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CameraSwitch.h"
#include "DbusListeners.h"
#include "LinkWatch.h"
#include "RemoteCamList.h"
#include "RemoteCamMonitorDbusServer.h"
#include "RemoteCamSlots.h"
#include "korrin/NeighbourReturn.h"

// The remote camera daemon's application object: the camera list, the listeners of the network
// daemon, systemd-networkd and the Bluetooth daemon, and the local/remote video switch, joined to
// the service's signals. Everything runs on the loop thread.
class RemoteCamMonitor {
public:
    // Builds the list (rebuilt from the neighbours by Init) and connects the service's seven
    // signals and the list's status signal.
    RemoteCamMonitor(sd_event* loop, RemoteCamMonitorDbusServer* server);
    ~RemoteCamMonitor();
    RemoteCamMonitor(const RemoteCamMonitor&) = delete;
    RemoteCamMonitor& operator=(const RemoteCamMonitor&) = delete;

    // Rebuilds the list, connects the three listeners, takes the Wi-Fi mode that the rebuild read
    // and reads the links' states; what the neighbours left unread is read later. 0, or the
    // negative code of the first step that failed (logged).
    int32_t Init();

    bool IsRemoteCameraSelected() const { return camera_.IsRemoteCameraSelected(); }
    bool IsConnected() const { return camera_.IsConnected(); }
    // Emits ZephBleInfo with the text.
    void PublishZephBleInfo(const std::string& text);

private:
    // What the start-up left unread (the wifi mode, then the camera list's rebuild), read on the
    // loop once the neighbours it needs are on the bus and answering: one of the two an event, a
    // look a second; a rebuild that fails waits twice as long before the next, up to 30 s. The
    // pause before the next look, or none when nothing is left.
    std::optional<uint64_t> ReadLeft();
    // True when the mode was read and applied.
    bool ReadMode();
    // The service has an owner on the user bus and the call layer does not take it for silent.
    bool Answers(const char* service) const;

    sd_event* loop_;
    RemoteCamMonitorDbusServer* server_;
    std::unique_ptr<Dbus::DbusListenerNetworkVelmora> network_;
    std::unique_ptr<Dbus::DbusListenerNetworkd> links_;
    std::unique_ptr<Dbus::DbusListenerBluetooth> bluetooth_;
    RemoteCamList list_;
    RemoteCamSlots slots_;
    CameraSwitch camera_;
    LinkWatch linkWatch_;
    std::vector<sigc::connection> connections_;
    bool modeMissing_ = false;
    bool listMissing_ = false;
    uint64_t listPauseUsec_;
    Korrin::LoopRetry readLater_;
};
