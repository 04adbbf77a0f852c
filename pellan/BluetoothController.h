#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-event.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "AdvertiserInterface.h"
#include "NetworkDaemonDbusHandler.h"
#include "RadioInterface.h"
#include "ScanResponse.h"
#include "ScannedDevice.h"
#include "ScannerInterface.h"
#include "ZephBleManager.h"
#include "base/LoopQueue.h"
#include "clients/SettingsBindings.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "korrin/Handles.h"

// Serialises everything that uses the radio for longer: auto-scan passes and GATT exchanges.
std::mutex& RadioMutex();

// The Bluetooth daemon's application object: the back ends, the configuration from the settings
// section "bluetooth", the unit's advertised state from the board and network daemons, the
// auto-scan tick and the GATT workers. Everything but the workers runs on the loop thread.
class BluetoothController {
public:
    // The back ends Init puts in place; a test gives its own.
    struct Backends {
        std::shared_ptr<Backend::RadioInterface> radio;
        std::shared_ptr<Backend::ScannerInterface> scanner;
        std::shared_ptr<Backend::AdvertiserInterface> advertiser;
    };

    explicit BluetoothController(sd_event* loop);
    ~BluetoothController();
    BluetoothController(const BluetoothController&) = delete;
    BluetoothController& operator=(const BluetoothController&) = delete;

    // The radio, scanner and advertiser over BlueZ and the HCI tools; false when BlueZ (or its
    // adapter) is not there.
    bool Init();
    bool Init(Backends backends);
    bool IsInitialised() const { return initialised; }

    std::shared_ptr<Backend::RadioInterface> GetRadio() const { return radio; }
    std::shared_ptr<Backend::ScannerInterface> GetScanner() const { return scanner; }
    std::shared_ptr<Backend::AdvertiserInterface> GetAdvertiser() const { return advertiser; }
    std::shared_ptr<ZephBleManager> GetZephBleManager() const { return zephManager; }

    uint32_t GetAdvertSchema() const { return advertSchema; }
    int32_t GetAutoScanRateSecs() const { return autoScanRateSecs; }
    bool GetAutoScan() const { return autoScan; }
    bool GetAdvertising() const { return advertising; }
    bool GetSystemCallDebug() const { return systemCallDebug; }
    bool GetPowered() const { return powered; }
    bool GetDiscoverable() const { return discoverable; }
    bool GetPairable() const { return pairable; }

    void SetAdvertising(bool on);
    void MakeScanResponse(uint32_t version);
    void SetAutoScan(bool on);
    // Takes effect at the next arming.
    void SetAutoScanRateSecs(int32_t secs) { autoScanRateSecs = secs; }
    void StartAutoScanTask();
    void StopAutoScanTask();
    // When the timer is next due (CLOCK_MONOTONIC, µs) and whether it is on.
    uint64_t AutoScanDue() const;
    bool AutoScanArmed() const;
    void ApplySettings();

    // One auto-scan tick; the timer's handler.
    int AutoScanTask();

    // At most one ReadAllZephBle runs and one waits; a further request while both are taken is
    // dropped (the waiting run reads the cameras anyway). True when a worker was started.
    bool StartReadAllZephBle();
    enum class ConfigStart { Started, AlreadyRunning, TooMany, NoThread };
    // One configuration per camera and kMaxConfigurations in all, running or waiting for the
    // radio; a call past that starts nothing.
    static constexpr size_t kMaxConfigurations = 4;
    ConfigStart StartConfigZephBle(std::shared_ptr<ScannedDevice::RemoteCamera> camera);
    // The ReadAllZephBle workers running or waiting for the radio.
    int ReadAllWorkers() const { return readAllWorkers->load(); }
    size_t ConfigWorkers() const;
    // How the GATT workers get their thread; one that throws std::system_error is a thread that
    // could not be created. For tests.
    using ThreadStarter = std::function<void(std::function<void()>)>;
    void SetThreadStarter(ThreadStarter starter) { startThread = std::move(starter); }

    void SettingsChanged(sdbus_utils::TypedPropertyMap& properties);
    void PowerPropertiesChanged(sdbus_utils::TypedPropertyMap& properties);
    void NetworkPropertiesChanged(sdbus_utils::TypedPropertyMap& properties);

    // Raised on the loop thread at the end of each ConfigZephBle run.
    sigc::signal<void, bool, std::string> ConfiguredZephBleSignal;
    sigc::signal<void> RemoteCamerasPurgedSignal;

    // The ticks since the last purge.
    int32_t TicksSincePurge() const { return tickCounter; }

private:
    void LoadConfiguration();
    void ReadAllZephBle();
    void ConfigZephBle(const std::shared_ptr<ScannedDevice::RemoteCamera>& camera);
    int ArmAutoScan();
    static int OnAutoScanTimer(sd_event_source* source, uint64_t usec, void* userdata);

    std::shared_ptr<ScanResponse::Base> scanResponse;
    std::shared_ptr<Backend::AdvertiserInterface> advertiser;
    std::shared_ptr<Backend::ScannerInterface> scanner;
    std::shared_ptr<Backend::RadioInterface> radio;
    std::shared_ptr<ZephBleManager> zephManager;
    uint32_t advertSchema = 3;
    int32_t autoScanRateSecs = 10;
    bool powered = true;
    bool discoverable = false;
    bool pairable = true;
    bool autoScan = true;
    bool advertising = true;
    bool initialised = false;
    bool systemCallDebug = false;
    int32_t tickCounter = 0;
    sd_event* loop;
    base::LoopQueue queue;
    Korrin::EventSource autoScanTimer;
    std::shared_ptr<std::atomic<int>> readAllWorkers = std::make_shared<std::atomic<int>>(0);
    // The MACs of the cameras whose configuration runs or waits; shared with the workers.
    struct Configurations {
        std::mutex mutex;
        std::set<std::string> macs;
    };
    std::shared_ptr<Configurations> configurations = std::make_shared<Configurations>();
    ThreadStarter startThread;
    std::shared_ptr<Settingsd::SettingsDaemonDbusHandler> settingsClient;
    std::shared_ptr<Vuzazed::VuzazeDaemonDbusHandler> vuzazeClient;
    std::shared_ptr<Networkd::NetworkDaemonDbusHandler> networkClient;
    Settingsd::SettingsBindings settings;
};
