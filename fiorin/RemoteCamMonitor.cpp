#include "RemoteCamMonitor.h"

#include <cerrno>

#include "NetworkUtils.h"
#include "base/Log.h"
#include "clients/NetworkContract.h"
#include "korrin/Calls.h"

RemoteCamMonitor::RemoteCamMonitor(sd_event* loop, RemoteCamMonitorDbusServer* server)
    : loop_(loop),
      server_(server),
      list_(loop),
      slots_(list_, *server),
      camera_(loop, {[server](const char* property) { server->EmitPropertiesChanged(property); },
                     [this](bool client) { list_.SetWifiMode(client); },
                     [this](const std::string& ssid) { list_.SetCurrentSsid(ssid); }}),
      linkWatch_(loop,
                 [this](const LinkWatch::Links& links, const std::string& index, const std::string& state) {
                     camera_.OnLinkStateChanged(links, index, state);
                 }) {
    connections_ = {
        server_->cameraSignal.connect(sigc::mem_fun(*this, &RemoteCamMonitor::IsRemoteCameraSelected)),
        server_->connectedSignal.connect(sigc::mem_fun(*this, &RemoteCamMonitor::IsConnected)),
        server_->selectLocalCameraSignal.connect(sigc::mem_fun(camera_, &CameraSwitch::OnSelectLocalCamera)),
        server_->selectRemoteCameraSignal.connect(
            sigc::mem_fun(camera_, &CameraSwitch::OnSelectRemoteCamera)),
        server_->foundRemoteCamerasSignal.connect(
            sigc::mem_fun(slots_, &RemoteCamSlots::OnFoundRemoteCameras)),
        server_->connectToRemoteCameraSignal.connect(
            sigc::mem_fun(slots_, &RemoteCamSlots::OnConnectToRemoteCamera)),
        server_->associateRemoteCameraSignal.connect(
            sigc::mem_fun(slots_, &RemoteCamSlots::OnAssociateRemoteCamera)),
    };
}

RemoteCamMonitor::~RemoteCamMonitor() {
    for (sigc::connection& connection : connections_) connection.disconnect();
}

int32_t RemoteCamMonitor::Init() {
    network_ = std::make_unique<Dbus::DbusListenerNetworkVelmora>(loop_);
    int32_t r = network_->Connect(true);
    if (r < 0) {
        Log(LOG_ERR, "Failed to Connect dbus velmora network daemon listener, exiting ..");
        return r;
    }
    connections_.push_back(
        network_->modeChanged.connect(sigc::mem_fun(camera_, &CameraSwitch::OnModeChanged)));
    connections_.push_back(
        network_->ipAddressChanged.connect(sigc::mem_fun(camera_, &CameraSwitch::OnIPAddressChanged)));
    connections_.push_back(
        network_->ssidChanged.connect(sigc::mem_fun(camera_, &CameraSwitch::OnSSIDChanged)));

    links_ = std::make_unique<Dbus::DbusListenerNetworkd>(loop_);
    r = links_->Connect(false);
    if (r < 0) {
        Log(LOG_ERR, "Failed to Connect dbus systemd networkd listener, exiting ..");
        return r;
    }
    Log(LOG_INFO, "Connected to dbus systemd networkd listener");
    connections_.push_back(
        links_->linkStateChanged.connect(sigc::mem_fun(linkWatch_, &LinkWatch::OnLinkStateChanged)));

    bluetooth_ = std::make_unique<Dbus::DbusListenerBluetooth>(loop_);
    r = bluetooth_->Connect(true);
    if (r < 0) {
        Log(LOG_ERR, "Failed to Connect dbus bluetooth listener, exiting ..");
        return r;
    }
    Log(LOG_INFO, "Connected to dbus bluetooth listener");
    connections_.push_back(bluetooth_->discoveredRemoteCamera.connect(
        sigc::mem_fun(slots_, &RemoteCamSlots::OnDiscoveredRemoteCamera)));
    connections_.push_back(
        bluetooth_->newZephBleData.connect(sigc::mem_fun(slots_, &RemoteCamSlots::OnNewZephBleData)));
    connections_.push_back(
        bluetooth_->configuredZephBle.connect(sigc::mem_fun(list_, &RemoteCamList::FinishZephConnection)));
    connections_.push_back(
        bluetooth_->nameLost.connect(sigc::mem_fun(list_, &RemoteCamList::OnBluetoothGone)));

    std::string mode;
    int32_t result = 0;
    r = NetworkUtils::GetMode(mode, result);
    if (r < 0 && loop_) {
        // The network daemon hangs, is not there yet or answers what is no mode: a restart would
        // meet the same, so serve on and take the mode once it answers (or from its next
        // ModeChanged).
        if (r == -ETIMEDOUT)
            Log(LOG_WARNING, "The network daemon does not answer; the wifi mode is read once it does");
        else
            Log(LOG_WARNING,
                "Failed to get current wifi mode (%d); it is read once the network daemon gives it", r);
        ReadModeLater();
    } else if (r < 0) {
        Log(LOG_ERR, "Failed to get current wifi mode, exiting ... %d", r);
        return r;
    } else {
        camera_.SetClientMode(mode == Networkd::contract::wifi::kClient);
    }
    // After a restart on a routable network Connected is right at once, not at the next change.
    camera_.SeedLinkStates(NetworkUtils::ListLinkStates());
    return 0;
}

void RemoteCamMonitor::ReadModeLater() {
    uint64_t now = 0;
    sd_event_now(loop_, CLOCK_MONOTONIC, &now);
    if (sd_event_add_time(loop_, modeRetry_.out(), CLOCK_MONOTONIC, now + Korrin::kCallBoundUsec, 0,
                          OnModeRetry, this) < 0)
        Log(LOG_ERR, "Cannot arm the next read of the wifi mode");
}

int RemoteCamMonitor::OnModeRetry(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<RemoteCamMonitor*>(userdata);
    std::string mode;
    int32_t result = 0;
    // Fails at once while the call layer knows the daemon as silent, so the loop never waits here
    // longer than one bound.
    if (NetworkUtils::GetMode(mode, result) < 0) {
        self->ReadModeLater();
        return 0;
    }
    Log(LOG_INFO, "The network daemon answers again; wifi mode %s",
        mode == Networkd::contract::wifi::kClient ? "client" : "other");
    self->camera_.SetClientMode(mode == Networkd::contract::wifi::kClient);
    return 0;
}

void RemoteCamMonitor::PublishZephBleInfo(const std::string& text) {
    server_->EmitZephBleInfo(text);
}
