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
#include "Sequencer.h"
#include "ZephBleManager.h"
#include "ZephProtocol.h"
#include "base/Handles.h"
#include "base/LoopQueue.h"
#include "clients/SettingsBindings.h"
#include "clients/SettingsDaemonDbusHandler.h"
#include "clients/VuzazeDaemonDbusHandler.h"

// Serialises everything that uses the radio for longer: auto-scan passes and GATT exchanges.
std::mutex& RadioMutex();

// The Bluetooth daemon's application object: the back ends, the configuration from the settings
// section "bluetooth", the unit's advertised state from the board and network daemons, the
// auto-scan tick and the GATT workers. Everything but the workers runs on the loop thread.
//
// What drives the radio and the advertiser in several steps (applying the settings, a new scan
// response, the tick, the service's writes) runs as a sequence of the sequencer: the pauses
// between the steps are timers, and one sequence runs at a time.
class BluetoothController {
public:
    using Switch = Backend::RadioInterface::Switch;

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
    // The new scan response and schema at once; the advertiser goes off the air and on again
    // with it as a sequence.
    void MakeScanResponse(uint32_t version);
    // Who waits for a sequence's work (a held call of the service). `claim` is asked when the
    // sequence starts: false means the caller gave up (its bound ran out), and nothing is done
    // for it. `done` gets the outcome once the work is done.
    struct Caller {
        std::function<bool()> claim;
        std::function<void(bool)> done;
    };
    // One of the adapter's switches as a sequence of its own (the service's property writes): read,
    // written when it differs, then polled until the adapter has it. Two writes are two
    // sequences, in order; `done` gets whether the adapter took the value.
    void SwitchRadio(Switch which, bool value, Caller caller);
    void SetAutoScan(bool on);
    // Takes effect at the next arming.
    void SetAutoScanRateSecs(int32_t secs) { autoScanRateSecs = secs; }
    void StartAutoScanTask();
    void StopAutoScanTask();
    // When the timer is next due (CLOCK_MONOTONIC, µs) and whether it is on.
    uint64_t AutoScanDue() const;
    bool AutoScanArmed() const;
    void ApplySettings();

    // One auto-scan tick as a sequence; the timer's handler. The next one is armed once it ends.
    int AutoScanTask();
    // Whether BlueZ has its name on the system bus; a tick without it skips its scans, power
    // cycles and purge of BlueZ's devices.
    void SetBluezPresent(bool present) { bluezPresent = present; }
    // A sequence runs or waits.
    bool Busy() const { return sequencer.Busy() || sequencer.Waiting() > 0; }
    // The service's Scan as a sequence: one pass with advertising paused and auto-scan held off;
    // `done` gets whether the pass ran (not while a GATT worker holds the radio). A Scan that
    // comes while a pass waits joins it: that pass starts after it came, so a burst costs one.
    void ScanNow(Caller caller);
    // A GATT worker holds the radio mutex (not a sequence of the loop).
    bool WorkerHoldsRadio();

    // Raised on the loop thread for each new remote camera a pass finds, and for each camera's
    // BLE information; forwarded from the back ends, which may come after the service.
    sigc::signal<void, std::string> DiscoveredRemoteCameraSignal;
    sigc::signal<void, std::string> NewZephBleDataSignal;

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
    int ArmAutoScan(uint64_t from);
    int ArmAutoScan();
    void ArmAfterTick();
    void BeginTick();
    void ScanAttempt(int attempt);
    // A tick's pass made: the tick ends, or a pass that failed power-cycles the radio and tries again.
    void AfterScanAttempt(int attempt, int discovered);
    void EndTick();
    // Removes the next slice of BlueZ's devices of the purge under way, then ends the tick.
    void PurgeSlice();
    // The tick's end: the radio let go, the next tick armed, the sequence ended.
    void FinishTick();
    bool BluezOnBus();
    // Sets one switch and calls `then` with whether the adapter reports it, once it does or the
    // polls ran out.
    using Taken = std::function<void(bool)>;
    void SetSwitch(Switch which, bool value, Taken then);
    void PollSwitch(Switch which, bool value, int polls, Taken then);
    struct ScanPass;
    void BeginScan(const std::shared_ptr<ScanPass>& pass);
    void EndScan(const std::shared_ptr<ScanPass>& pass, bool ran);
    // A Scan's pass made: the advertiser on the air again, then the callers answered.
    void EndScanPass(const std::shared_ptr<ScanPass>& pass, bool wasAutoScan);
    // The rest of the scanner's pass under way, a slice an event, then `then`.
    void RunPass(Pellan::Sequencer::Step then);
    void ReplaceScanResponse(uint32_t version);
    // The advertiser off the air (when `stop`) and the settling pause after it, then `then`.
    void StopAdvertiser(bool stop, Pellan::Sequencer::Step then);
    void RestartAdvertiser(Pellan::Sequencer::Step then);
    // The advertiser's programs done, `then` goes on as the running sequence's next step.
    Backend::AdvertiserInterface::Done AfterPrograms(Pellan::Sequencer::Step then);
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
    std::unique_ptr<Zeph::UnknownFrameCounts> unknownFrames;
    base::EventSource autoScanTimer;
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
    bool bluezPresent = true;
    bool tickSawBluez = true;
    bool autoScanWanted = false;
    // The radio mutex while a tick or a Scan of the loop holds it, across its timers.
    std::unique_lock<std::mutex> radioLock;
    // The pass waiting in the queue, which a Scan that comes now joins.
    std::shared_ptr<ScanPass> nextPass;
    // Last: its steps use everything above.
    Pellan::Sequencer sequencer;
};
