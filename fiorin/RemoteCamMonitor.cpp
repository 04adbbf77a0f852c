#include "RemoteCamMonitor.h"

#include <algorithm>
#include <cerrno>

#include "NetworkUtils.h"
#include "base/Log.h"
#include "clients/BluetoothContract.h"
#include "clients/NetworkContract.h"
#include "clients/SettingsContract.h"
#include "korrin/Calls.h"
#include "korrin/NeighbourReturn.h"

namespace {

// The longest pause after a failed rebuild of the list.
constexpr uint64_t kLongestListPauseUsec = 30 * 1000 * 1000;

RemoteCamList::Options StartOptions() {
    RemoteCamList::Options options;
    // Init rebuilds it, and knows then what is left to read.
    options.rebuild = false;
    return options;
}

}  // namespace

RemoteCamMonitor::RemoteCamMonitor(sd_event* loop, RemoteCamMonitorDbusServer* server)
    : loop_(loop),
      server_(server),
      list_(loop, StartOptions()),
      slots_(list_, *server),
      camera_(loop, {[server](const char* property) { server->EmitPropertiesChanged(property); },
                     [this](bool client) { list_.SetWifiMode(client); },
                     [this](const std::string& ssid) { list_.SetCurrentSsid(ssid); }}),
      linkWatch_(loop, [this](const LinkWatch::Links& links, const std::string& index,
                              const std::string& state) { camera_.OnLinkStateChanged(links, index, state); }),
      listPauseUsec_(Korrin::kLookUsec),
      readLater_(loop, "Reading what the start left unread", [this] { return ReadLeft(); }) {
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
    // The start's first reads of the neighbours: the network daemon's SSID and mode, the
    // associated cameras, the Bluetooth daemon's list.
    listMissing_ = list_.GetCameraList() < 0;
    if (listMissing_) Log(LOG_ERR, "Failed to perform sync of camera list");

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
        bluetooth_->nameLost.connect(sigc::mem_fun(list_.Connections(), &ConnectionWorker::OnBluetoothGone)));

    // The rebuild read the mode: a second read here would cost a slow network daemon one more
    // bound before READY=1.
    const std::string mode = list_.WifiMode();
    modeMissing_ = mode.empty();
    if (!modeMissing_) {
        camera_.SetClientMode(mode == Networkd::contract::wifi::kClient);
    } else if (loop_) {
        // The network daemon hangs, is slow, is not there yet or answers what is no mode: a
        // restart would meet the same, so serve on and take the mode once it answers (or from
        // its next ModeChanged).
        if (!Korrin::IsAnswering(network_->GetBus(), Networkd::contract::kServiceName))
            Log(LOG_WARNING, "The network daemon does not answer; the wifi mode is read once it does");
        else
            Log(LOG_WARNING, "Failed to get current wifi mode; it is read once the network daemon gives it");
    } else {
        Log(LOG_ERR, "Failed to get current wifi mode, exiting ...");
        return -ENODATA;
    }
    if (loop_ && (modeMissing_ || listMissing_)) (void)readLater_.Start(Korrin::kLookUsec);
    // After a restart on a routable network Connected is right at once, not at the next change.
    camera_.SeedLinkStates(NetworkUtils::ListLinkStates());
    return 0;
}

bool RemoteCamMonitor::Answers(const char* service) const {
    return Korrin::WorthAsking(network_ ? network_->GetBus() : nullptr, service);
}

bool RemoteCamMonitor::ReadMode() {
    std::string mode;
    int32_t result = 0;
    if (!Answers(Networkd::contract::kServiceName) || NetworkUtils::GetMode(mode, result) < 0) return false;
    const bool client = mode == Networkd::contract::wifi::kClient;
    Log(LOG_INFO, "The network daemon answers again; wifi mode %s", client ? "client" : "other");
    camera_.SetClientMode(client);
    list_.SetWifiMode(client);
    return true;
}

std::optional<uint64_t> RemoteCamMonitor::ReadLeft() {
    // Nobody is asked while a neighbour is not on the bus or the call layer takes it for silent,
    // and the reads' failures go to the flood log, so the looks write no line of their own.
    if (modeMissing_) {
        modeMissing_ = !ReadMode();
    } else if (Answers(Networkd::contract::kServiceName) && Answers(Settingsd::contract::kServiceName) &&
               Answers(Bluetoothd::contract::kServiceName)) {
        // The rebuild reads all three in this one event: while one of them is slow it fails and
        // holds the loop a bound, so the next waits longer.
        listMissing_ = list_.GetCameraList() < 0;
        if (!listMissing_) {
            Log(LOG_INFO, "The camera list is read from the neighbours");
            return std::nullopt;
        }
        listPauseUsec_ = std::min(2 * listPauseUsec_, kLongestListPauseUsec);
        return listPauseUsec_;
    }
    if (!modeMissing_ && !listMissing_) return std::nullopt;
    return Korrin::kLookUsec;
}

void RemoteCamMonitor::PublishZephBleInfo(const std::string& text) {
    server_->EmitZephBleInfo(text);
}
