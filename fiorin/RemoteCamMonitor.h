#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CameraSwitch.h"
#include "DbusListeners.h"
#include "LinkWatch.h"
#include "RemoteCamList.h"
#include "RemoteCamMonitorDbusServer.h"
#include "RemoteCamSlots.h"
#include "base/Handles.h"

// The remote camera daemon's application object: the camera list, the listeners of the network
// daemon, systemd-networkd and the Bluetooth daemon, and the local/remote video switch, joined to
// the service's signals. Everything runs on the loop thread.
class RemoteCamMonitor {
public:
    // Builds the list (which rebuilds itself once from the neighbours) and connects the
    // service's seven signals and the list's status signal.
    RemoteCamMonitor(sd_event* loop, RemoteCamMonitorDbusServer* server);
    ~RemoteCamMonitor();
    RemoteCamMonitor(const RemoteCamMonitor&) = delete;
    RemoteCamMonitor& operator=(const RemoteCamMonitor&) = delete;

    // Connects the three listeners and reads the Wi-Fi mode and the links' states. 0, or the
    // negative code of the first step that failed (logged).
    int32_t Init();

    bool IsRemoteCameraSelected() const { return camera_.IsRemoteCameraSelected(); }
    bool IsConnected() const { return camera_.IsConnected(); }
    // Emits ZephBleInfo with the text.
    void PublishZephBleInfo(const std::string& text);

private:
    // Reads the Wi-Fi mode again a bound later, until the network daemon answers it.
    void ReadModeLater();
    static int OnModeRetry(sd_event_source* source, uint64_t usec, void* userdata);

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
    base::EventSource modeRetry_;
};
