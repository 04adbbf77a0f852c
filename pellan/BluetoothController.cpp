/*
 * Runs the Bluetooth daemon's controller on the sd-event loop. The constructor binds the
 * "bluetooth" settings to members, subscribes to the settings, power and network daemons, loads
 * the configuration and creates a disabled auto-scan timer. Init then installs the radio, scanner
 * and advertiser back ends and applies the settings. Each multi-step job (applying settings, a new
 * scan response, an external Scan, a switch write, an auto-scan tick) is enqueued on the
 * sequencer, waits between steps on sequencer timers, and ends by calling sequencer.Finish. Ticks
 * and Scans take RadioMutex with try_to_lock and keep it in radioLock across those timers, while
 * the detached GATT workers block on it and post their results back through the LoopQueue.
 */
#include "BluetoothController.h"

#include <time.h>

#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "HCIToolAdvertiser.h"
#include "ScanResponseUtils.h"
#include "TinybRadio.h"
#include "TinybScanner.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "base/SystemPaths.h"

// A function-local static, so the one process-wide mutex exists before its first use no matter in
// which order files' statics are initialised.
std::mutex& RadioMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

using ScanResponse::Utils::ThisDevice;
using Map = sdbus_utils::TypedPropertyMap;

constexpr const char* kConstructor = "BluetoothController::BluetoothController(sd_event*)";
// A tick makes at most this many passes: attempts 0, 1 and 2. Each failed pass power-cycles the
// radio, and after the third cycle the tick ends because 2 + 1 is not below 3.
constexpr int kScanAttempts = 3;
// hciconfig's noleadv takes a moment to reach the controller.
constexpr std::chrono::milliseconds kAdvertiserSettle{500};
// The radio stays off this long when a failed scan power-cycles it.
constexpr std::chrono::milliseconds kPowerCycle{2000};

// Microseconds on CLOCK_MONOTONIC, the clock and unit of the auto-scan timer. For example, 5 s and
// 250000 ns give 5000250. It is read directly rather than taken from sd_event_now, which returns
// the loop's wake-up time, not the time at which a long tick actually ends.
uint64_t MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000ULL + static_cast<uint64_t>(now.tv_nsec) / 1000ULL;
}

const char* Flag(bool value) {
    return value ? "true" : "false";
}

// Returns a pointer into the map's std::any, or nullptr when the key is absent or its D-Bus
// signature differs. The pointer form of any_cast also yields nullptr, instead of throwing, when
// the signature matches but the held type does not. The pointer is valid only while the map is
// unchanged.
template <typename T>
const T* ValueOf(const Map& properties, const std::string& key, const char* signature) {
    auto it = properties.find(key);
    if (it == properties.end() || it->second.first != signature) return nullptr;
    return std::any_cast<T>(&it->second.second);
}

// Elements 0 and 1 of an array property; a missing element reads 0.
template <typename T>
void Pair(const Map& properties, const std::string& key, const char* signature, int32_t (&out)[2]) {
    // An absent or mistyped property leaves `out` untouched, so earlier values stay. An array of
    // {87} gives {87, 0}, and elements past the second are ignored.
    if (const auto* values = ValueOf<std::vector<T>>(properties, key, signature)) {
        for (size_t i = 0; i < 2; ++i) out[i] = i < values->size() ? static_cast<int32_t>((*values)[i]) : 0;
    }
}

}  // namespace

// The bindings only store values in members; ApplySettings does the work that follows from them.
// By default startThread detaches every GATT worker it starts.
BluetoothController::BluetoothController(sd_event* event)
    : loop(event),
      queue(event),
      startThread([](std::function<void()> body) { std::thread(std::move(body)).detach(); }),
      settings("bluetooth",
               {
                   Settingsd::Bind<uint32_t>("advertSchema", [this](const uint32_t& v) { advertSchema = v; }),
                   // The period is a "u" setting and an "i" property: a value past INT32_MAX is
                   // taken as the largest period.
                   Settingsd::Bind<uint32_t>("autoScanRateSecs",
                                             [this](const uint32_t& v) {
                                                 // For example, 3000000000 is stored as 2147483647.
                                                 autoScanRateSecs = static_cast<int32_t>(
                                                     std::min<uint32_t>(v, static_cast<uint32_t>(INT32_MAX)));
                                             }),
                   Settingsd::Bind<bool>("powered", [this](const bool& v) { powered = v; }),
                   Settingsd::Bind<bool>("discoverable", [this](const bool& v) { discoverable = v; }),
                   Settingsd::Bind<bool>("pairable", [this](const bool& v) { pairable = v; }),
                   Settingsd::Bind<bool>("advertisingEnabled", [this](const bool& v) { advertising = v; }),
                   Settingsd::Bind<bool>("autoScanEnabled", [this](const bool& v) { autoScan = v; }),
                   Settingsd::Bind<bool>("systemCallDebug", [this](const bool& v) { systemCallDebug = v; }),
               }),
      sequencer(event) {
    settingsClient = std::make_shared<Settingsd::SettingsDaemonDbusHandler>(loop);
    // A listener that fails is only logged: construction goes on, and that daemon's change signals
    // are simply not received.
    if (settingsClient->Listen() < 0)
        Log(LOG_ERR, "%s: Failed to register SettingsDaemon d-bus listener", kConstructor);
    settingsClient->bluetoothSettingsChanged.connect([this](Map& changed) { SettingsChanged(changed); });

    vuzazeClient = std::make_shared<Vuzazed::VuzazeDaemonDbusHandler>(loop);
    if (vuzazeClient->Listen() != 0)
        Log(LOG_ERR, "%s: Failed to register VuzazeDaemon d-bus listener", kConstructor);
    vuzazeClient->PowerPropertiesChangedSignal.connect(
        [this](Map& changed) { PowerPropertiesChanged(changed); });
    // The power values are fetched once, synchronously, so ThisDevice has them before the first
    // change signal. When the fetch fails they stay as they were.
    Map power;
    if (Vuzazed::VuzazeDaemonDbusHandler::GetAllPowerProperties(power) < 0)
        Log(LOG_ERR, "%s: Failed to GetAllPowerProperties from VuzazeDaemon", kConstructor);
    else
        PowerPropertiesChanged(power);

    networkClient = std::make_shared<Networkd::NetworkDaemonDbusHandler>(loop);
    if (networkClient->Listen() != 0)
        Log(LOG_ERR, "%s: Failed to register NetworkDaemon d-bus listener", kConstructor);
    networkClient->NetworkPropertiesChangedSignal.connect(
        [this](Map changed) { NetworkPropertiesChanged(changed); });
    Map network;
    if (Networkd::NetworkDaemonDbusHandler::GetAllNetworkProperties(network) < 0)
        Log(LOG_ERR, "%s: Failed to GetAllNetworkProperties from NetworkDaemon", kConstructor);
    else
        NetworkPropertiesChanged(network);

    // Runs after the daemon clients exist and before Init, so the first ApplySettings sees the
    // stored configuration.
    LoadConfiguration();

    // The timer is due at UINT64_MAX and then switched off, so it never fires until
    // StartAutoScanTask sets a time and enables it. If creation fails the handle stays empty:
    // ArmAutoScan then returns -EINVAL and StopAutoScanTask returns early.
    int r = sd_event_add_time(loop, autoScanTimer.out(), CLOCK_MONOTONIC, UINT64_MAX, 0,
                              &BluetoothController::OnAutoScanTimer, this);
    if (r < 0) Log(LOG_ERR, "%s: Could not create AutoScanTask: %d", kConstructor, r);
    if (autoScanTimer) sd_event_source_set_enabled(autoScanTimer.get(), SD_EVENT_OFF);
}

BluetoothController::~BluetoothController() = default;

void BluetoothController::LoadConfiguration() {
    struct Default {
        const char* key;
        int value;
    };
    const Default defaults[] = {{"advertSchema", 3},    {"autoScanRateSecs", 10}, {"powered", 1},
                                {"discoverable", 0},    {"pairable", 1},          {"advertisingEnabled", 1},
                                {"autoScanEnabled", 1}, {"systemCallDebug", 0}};
    // A key that cannot be read keeps the member's default, which is the table's.
    for (const Default& d : defaults) {
        // Find's result is dereferenced unchecked, so every key in the table must be one of the
        // constructor's bindings. The eight keys here match the eight bindings there.
        const Settingsd::SettingBinding* row = settings.Find(d.key);
        std::any value;
        if (row->read(settings.Section(), row->key, value) < 0) {
            Log(LOG_ERR, "%s: Cannot get setting '%s', setting to safe default: %d", "GetBluetoothSetting",
                d.key, d.value);
            continue;
        }
        row->apply(value);
    }
    Log(LOG_INFO, "Configuration from settings:");
    Log(LOG_INFO, "Scan Response Version:  %d", static_cast<int>(advertSchema));
    Log(LOG_INFO, "Scan Rate Seconds:      %d", autoScanRateSecs);
    Log(LOG_INFO, "Power Enabled:          %s", Flag(powered));
    Log(LOG_INFO, "Pairable Enabled:       %s", Flag(pairable));
    Log(LOG_INFO, "Auto Scan Enabled:      %s", Flag(autoScan));
    Log(LOG_INFO, "System() Debug Enabled: %s", Flag(systemCallDebug));
}

bool BluetoothController::Init() {
    Backends backends;
    backends.radio = std::make_shared<Backend::TinybRadio>();
    backends.scanner = std::make_shared<Backend::TinybScanner>();
    // The advertiser is given the loop on which its programs are run.
    backends.advertiser = std::make_shared<Backend::HCIToolAdvertiser>(loop);
    return Init(std::move(backends));
}

// On failure every back end is reset, so the getters return empty and ApplySettings,
// SetAdvertising and MakeScanResponse return at once. Init may then be called again with new back
// ends.
bool BluetoothController::Init(Backends backends) {
    radio = std::move(backends.radio);
    scanner = std::move(backends.scanner);
    advertiser = std::move(backends.advertiser);
    if (!radio || !radio->ok || !scanner || !scanner->ok || !advertiser) {
        // Tried again when BlueZ comes; until then nothing half made is used.
        radio.reset();
        scanner.reset();
        advertiser.reset();
        return false;
    }
    // The current scan response is handed over. It stays empty, meaning none is sent, until a
    // ReplaceScanResponse runs.
    advertiser->scanResponse = scanResponse;
    // The manager and the frame counters get the queue's sender so that work done off the loop
    // thread reaches the loop.
    zephManager = std::make_shared<ZephBleManager>(radio, queue.GetSender());
    unknownFrames = std::make_unique<Zeph::UnknownFrameCounts>(loop, queue.GetSender());
    scanner->NewRemoteCameraSignal.connect(
        [this](std::string document) { DiscoveredRemoteCameraSignal.emit(document); });
    zephManager->NewZephBleDataSignal.connect(
        [this](std::string document) { NewZephBleDataSignal.emit(document); });
    // Only enqueues the sequence; initialised is true before any switch has been set.
    ApplySettings();
    initialised = true;
    return true;
}

// When powered, the chain runs power on, discoverable, pairable, a scan response built from
// advertSchema, an advertiser restart and the auto-scan timer, each step starting from the
// previous one's callback. When unpowered, the advertiser is stopped (only if the advertising
// setting is on), the timer is stopped if autoScan is set, and the radio is powered off. Both
// branches end with Finish.
void BluetoothController::ApplySettings() {
    if (!radio || !advertiser) return;
    // Settings that change again while this waits are read when it runs: one run covers them all.
    sequencer.Enqueue("apply", [this] {
        advertiser->SetSystemCallDebug(systemCallDebug);
        if (powered) {
            // The switches' outcomes are ignored, so a switch that never settles still lets the
            // rest of the chain run.
            SetSwitch(Switch::Powered, true, [this](bool) {
                SetSwitch(Switch::Discoverable, discoverable, [this](bool) {
                    SetSwitch(Switch::Pairable, pairable, [this](bool) {
                        // Runs before the restart so that the advertiser comes back on the air
                        // with the new response.
                        ReplaceScanResponse(advertSchema);
                        RestartAdvertiser([this] {
                            // Auto-scan is armed only when the scanner reported ok; otherwise the
                            // timer is stopped even if the setting asks for it.
                            if (autoScan && scanner && scanner->ok)
                                StartAutoScanTask();
                            else
                                StopAutoScanTask();
                            sequencer.Finish();
                        });
                    });
                });
            });
        } else {
            StopAdvertiser(advertising, [this] {
                if (autoScan) StopAutoScanTask();
                SetSwitch(Switch::Powered, false, [this](bool) { sequencer.Finish(); });
            });
        }
    });
}

// With no radio, `then(false)` runs before this returns. A true from Request answers at once;
// anything else falls back to polling.
void BluetoothController::SetSwitch(Switch which, bool value, Taken then) {
    if (!radio) {
        then(false);
        return;
    }
    if (radio->Request(which, value)) {
        then(true);
        return;
    }
    PollSwitch(which, value, 0, std::move(then));
}

// The first check comes one kPollInterval after the request. Checks run for polls 0 to kPolls-1,
// so with a kPolls of 5 the fifth miss (4 + 1 >= 5) answers false. The radio is checked again on
// each poll because a failed Init can reset it between polls.
void BluetoothController::PollSwitch(Switch which, bool value, int polls, Taken then) {
    sequencer.After(Backend::RadioInterface::kPollInterval, [this, which, value, polls, then] {
        if (!radio) {
            then(false);
            return;
        }
        if (radio->Has(which, value)) {
            then(true);
            return;
        }
        if (polls + 1 >= Backend::RadioInterface::kPolls) {
            then(false);
            return;
        }
        PollSwitch(which, value, polls + 1, then);
    });
}

// The caller sits in one shared_ptr, so the step and the third function given to Enqueue share it;
// that third function answers false. Because the sequence is unnamed, each write is a separate
// sequence.
void BluetoothController::SwitchRadio(Switch which, bool value, Caller caller) {
    auto waiting = std::make_shared<Caller>(std::move(caller));
    sequencer.Enqueue(
        {},
        [this, which, value, waiting] {
            // A caller that gave up gets no `done`; the sequence just ends.
            if (!waiting->claim()) {
                sequencer.Finish();
                return;
            }
            SetSwitch(which, value, [this, waiting](bool taken) {
                waiting->done(taken);
                sequencer.Finish();
            });
        },
        [waiting] { waiting->done(false); });
}

// Waits first for the advertiser's programs, then 500 ms for the setting to reach the controller.
// When nothing is stopped, `then` runs before this returns.
void BluetoothController::StopAdvertiser(bool stop, Pellan::Sequencer::Step then) {
    if (!stop || !advertiser) {
        then();
        return;
    }
    advertiser->Stop(AfterPrograms([this, then] { sequencer.After(kAdvertiserSettle, then); }));
}

// The advertiser is stopped only if it is on the air, and started only if the advertising setting
// is on. For example, with the setting off it ends up off the air.
void BluetoothController::RestartAdvertiser(Pellan::Sequencer::Step then) {
    StopAdvertiser(advertiser && advertiser->advertising, [this, then] {
        if (advertising && advertiser) {
            advertiser->Start(AfterPrograms(then));
            return;
        }
        then();
    });
}

// The status is dropped, so a failed start or stop still lets the sequence go on. The advertiser's
// ok and advertising fields carry the outcome instead.
Backend::AdvertiserInterface::Done BluetoothController::AfterPrograms(Pellan::Sequencer::Step then) {
    return [this, then = std::move(then)](int) { sequencer.Continue(then); };
}

// The member changes even with no advertiser, so a later Init or ApplySettings uses it. A call
// that changes nothing enqueues nothing.
void BluetoothController::SetAdvertising(bool on) {
    const bool changed = advertising != on;
    advertising = on;
    if (!advertiser || !changed) return;
    // Compared with the air when it runs, so an off and an on that meet in the queue cancel out.
    sequencer.Enqueue("advertising", [this] {
        if (!advertising && advertiser->advertising) {
            StopAdvertiser(true, [this] { sequencer.Finish(); });
            return;
        }
        if (advertising && !advertiser->advertising) {
            advertiser->Start(AfterPrograms([this] { sequencer.Finish(); }));
            return;
        }
        sequencer.Finish();
    });
}

// The advertiser must exist here, because it is dereferenced; both callers check for it.
// advertSchema records the version actually in use: an unknown version 7 leaves it at 3.
void BluetoothController::ReplaceScanResponse(uint32_t version) {
    scanResponse.reset();
    scanResponse = ScanResponse::Create(static_cast<int>(version));
    if (!scanResponse) {
        Log(LOG_ERR, "Could not create scan response for version %d, falling back to %d",
            static_cast<int>(version), 3);
        scanResponse = ScanResponse::Create(3);
        version = 3;
    }
    advertiser->scanResponse = scanResponse;
    advertSchema = version;
}

void BluetoothController::MakeScanResponse(uint32_t version) {
    if (!advertiser) return;
    ReplaceScanResponse(version);
    // The response and schema change at once, before the sequence runs. Only the restart waits in
    // the queue.
    sequencer.Enqueue("scan response", [this] { RestartAdvertiser([this] { sequencer.Finish(); }); });
}

// The callers of one Scan pass, gathered while it waits.
struct BluetoothController::ScanPass {
    std::vector<Caller> callers;
};

// nextPass points at the pass while it is queued, and BeginScan clears it. A Scan that arrives
// after the pass has begun therefore starts a new pass. The third function releases the radio if
// it is held and answers every gathered caller false.
void BluetoothController::ScanNow(Caller caller) {
    // A pass that has not started yet starts after this call came: it answers this one too.
    if (nextPass) {
        nextPass->callers.push_back(std::move(caller));
        return;
    }
    auto pass = std::make_shared<ScanPass>();
    pass->callers.push_back(std::move(caller));
    nextPass = pass;
    sequencer.Enqueue(
        {}, [this, pass] { BeginScan(pass); },
        [this, pass] {
            if (radioLock.owns_lock()) radioLock.unlock();
            for (Caller& waiting : pass->callers) waiting.done(false);
            pass->callers.clear();
        });
}

// The owns_lock check must come first, because try_lock on a mutex that this thread already owns
// through radioLock is undefined behaviour. If the probe succeeds, the mutex is released again
// when the probe goes out of scope. Either answer may be out of date as soon as this returns.
bool BluetoothController::WorkerHoldsRadio() {
    if (radioLock.owns_lock()) return false;
    std::unique_lock<std::mutex> probe(RadioMutex(), std::try_to_lock);
    return !probe.owns_lock();
}

// Only callers whose claim succeeds stay; if none do, the sequence ends with no answers. The
// try_lock never blocks the loop: when a worker holds the radio, the callers get false.
void BluetoothController::BeginScan(const std::shared_ptr<ScanPass>& pass) {
    if (nextPass == pass) nextPass.reset();
    std::vector<Caller> claimed;
    for (Caller& waiting : pass->callers)
        if (waiting.claim()) claimed.push_back(std::move(waiting));
    pass->callers = std::move(claimed);
    if (pass->callers.empty()) {
        sequencer.Finish();
        return;
    }
    // A GATT worker that took the radio since the call came: the list as it is.
    std::unique_lock<std::mutex> lock(RadioMutex(), std::try_to_lock);
    if (!lock.owns_lock() || !scanner) {
        EndScan(pass, false);
        return;
    }
    // The lock moves into radioLock so that it outlives this function, across the pass's timers,
    // until EndScanPass releases it.
    radioLock = std::move(lock);
    const bool wasAutoScan = autoScan;
    // SetAutoScan(false) also clears autoScan itself, so GetAutoScan reads false while the pass
    // runs.
    if (wasAutoScan) SetAutoScan(false);
    StopAdvertiser(advertiser && advertiser->advertising, [this, pass, wasAutoScan] {
        scanner->BeginPass();
        RunPass([this, pass, wasAutoScan] { EndScanPass(pass, wasAutoScan); });
    });
}

// The advertiser is restarted whenever the advertising setting is on, even if it was off the air
// before the pass. The radio is released only after its programs end, so a worker cannot take the
// radio while they run.
void BluetoothController::EndScanPass(const std::shared_ptr<ScanPass>& pass, bool wasAutoScan) {
    // A full period from now, and the advertiser's whole sequence again.
    if (wasAutoScan) SetAutoScan(true);
    auto end = [this, pass] {
        // Reached only after BeginScan stored the lock. unique_lock::unlock throws
        // std::system_error when it owns nothing.
        radioLock.unlock();
        EndScan(pass, true);
    };
    if (advertising && advertiser) {
        advertiser->Start(AfterPrograms(end));
        return;
    }
    end();
}

void BluetoothController::RunPass(Pellan::Sequencer::Step then) {
    // BlueZ may list thousands of devices: each slice of the pass in an event of its own, so the
    // loop answers its callers between them.
    if (scanner && scanner->PassSome()) {
        // The zero-length timer puts the next slice in a later event.
        sequencer.After(std::chrono::milliseconds(0), [this, then] { RunPass(then); });
        return;
    }
    then();
}

void BluetoothController::EndScan(const std::shared_ptr<ScanPass>& pass, bool ran) {
    std::vector<Caller> callers = std::move(pass->callers);
    // A moved-from vector has an unspecified state; clear makes it empty for certain.
    pass->callers.clear();
    for (Caller& waiting : callers) waiting.done(ran);
    sequencer.Finish();
}

void BluetoothController::SetAutoScan(bool on) {
    autoScan = on;
    if (on)
        StartAutoScanTask();
    else
        StopAutoScanTask();
}

// For example, 10 s gives 10000000 µs, due at from + 10000000. The two results are ORed, so the
// value is 0 only when both calls succeed and negative when either fails, but it is not a single
// errno when both do.
int BluetoothController::ArmAutoScan(uint64_t from) {
    // In 64 bits: a 32-bit product overflows past 2147 s; a negative period is due at once.
    const uint64_t period = static_cast<uint64_t>(std::max<int32_t>(0, autoScanRateSecs)) * 1000000ULL;
    int set = autoScanTimer ? sd_event_source_set_time(autoScanTimer.get(), from + period) : -EINVAL;
    int enabled = autoScanTimer ? sd_event_source_set_enabled(autoScanTimer.get(), SD_EVENT_ON) : -EINVAL;
    return set | enabled;
}

int BluetoothController::ArmAutoScan() {
    uint64_t now = 0;
    int r = sd_event_now(loop, CLOCK_MONOTONIC, &now);
    // A failed sd_event_now is still ORed into the result, so the caller logs it even when the
    // arming itself worked.
    return (r < 0 ? r : 0) | ArmAutoScan(now);
}

// autoScanWanted lets a tick's end re-arm the timer. Calling this while the timer is armed pushes
// the due time a full period past now.
void BluetoothController::StartAutoScanTask() {
    autoScanWanted = true;
    const int r = ArmAutoScan();
    if (r < 0) Log(LOG_ERR, "%s: Could not start AutoScanTask: %d", "StartAutoScanTask", r);
}

void BluetoothController::StopAutoScanTask() {
    // Cleared first, so a tick that is queued or running does not re-arm the timer when it ends.
    autoScanWanted = false;
    if (!autoScanTimer) return;
    const int r = sd_event_source_set_time(autoScanTimer.get(), UINT64_MAX) |
                  sd_event_source_set_enabled(autoScanTimer.get(), SD_EVENT_OFF);
    if (r < 0) Log(LOG_ERR, "%s: Could not stop AutoScanTask: %d", "StopAutoScanTask", r);
}

// Reads 0 with no timer or when the read fails, and UINT64_MAX after StopAutoScanTask.
uint64_t BluetoothController::AutoScanDue() const {
    uint64_t due = 0;
    if (autoScanTimer) sd_event_source_get_time(autoScanTimer.get(), &due);
    return due;
}

bool BluetoothController::AutoScanArmed() const {
    int enabled = SD_EVENT_OFF;
    if (autoScanTimer) sd_event_source_get_enabled(autoScanTimer.get(), &enabled);
    return enabled != SD_EVENT_OFF;
}

// Exceptions must not cross into sd-event's C code. After one the task is armed again from now,
// even if it had been stopped, and 0 keeps the source alive.
int BluetoothController::OnAutoScanTimer(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<BluetoothController*>(userdata);
    try {
        return self->AutoScanTask();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "AutoScanTask failed: %s", base::Clipped(e.what()).c_str());
        self->StartAutoScanTask();
        return 0;
    }
}

int BluetoothController::AutoScanTask() {
    // Off while the tick runs; its end arms it again.
    if (autoScanTimer) sd_event_source_set_enabled(autoScanTimer.get(), SD_EVENT_OFF);
    sequencer.Enqueue(
        "tick", [this] { BeginTick(); },
        [this] {
            if (radioLock.owns_lock()) radioLock.unlock();
            ArmAfterTick();
        });
    // Never negative: sd-event would switch the timer off while AutoScan still reads true.
    return 0;
}

// For example, with a 10 s period and a tick that ends at 100 s, the next tick is due at 110 s.
void BluetoothController::ArmAfterTick() {
    // From the tick's end, so a long tick never makes the next one follow at once.
    if (!autoScanWanted) return;
    const int armed = ArmAutoScan(MonotonicNow());
    if (armed < 0) Log(LOG_ERR, "%s: Could not start AutoScanTask: %d", "AutoScanTask", armed);
}

// tickSawBluez remembers the last state logged, so each change is logged once. Both start true, so
// nothing is logged while BlueZ stays present.
bool BluetoothController::BluezOnBus() {
    if (bluezPresent != tickSawBluez) {
        tickSawBluez = bluezPresent;
        if (bluezPresent)
            Log(LOG_INFO, "AutoScanTask: BlueZ is on the bus again, scanning");
        else
            Log(LOG_WARNING, "AutoScanTask: BlueZ is not on the bus, no scans until it is back");
    }
    return bluezPresent;
}

void BluetoothController::BeginTick() {
    std::unique_lock<std::mutex> lock(RadioMutex(), std::try_to_lock);
    // A skipped tick still counts towards the purge and re-arms the timer, but no pass, purge or
    // advertiser restart happens.
    if (!lock.owns_lock() || !scanner || !radio || !advertiser) {
        ++tickCounter;
        ArmAfterTick();
        sequencer.Finish();
        return;
    }
    radioLock = std::move(lock);
    // Attempt 0 starts once the advertiser is off the air and has settled.
    StopAdvertiser(advertiser->advertising, [this] { ScanAttempt(0); });
}

void BluetoothController::ScanAttempt(int attempt) {
    // Without BlueZ the tick goes straight to EndTick, which still restarts the advertiser and may
    // purge.
    if (!BluezOnBus()) {
        EndTick();
        return;
    }
    const int discovered = scanner->BeginPass();
    RunPass([this, attempt, discovered] { AfterScanAttempt(attempt, discovered); });
}

void BluetoothController::AfterScanAttempt(int attempt, int discovered) {
    // Any non-zero value from BeginPass is treated as a failed pass.
    if (discovered == 0) {
        EndTick();
        return;
    }
    Log(LOG_ERR, "Error when scanning for devices... rebooting radio");
    // Power stays off for kPowerCycle between the two switches, and the outcome of each switch is
    // ignored.
    SetSwitch(Switch::Powered, false, [this, attempt](bool) {
        sequencer.After(kPowerCycle, [this, attempt] {
            SetSwitch(Switch::Powered, true, [this, attempt](bool) {
                if (attempt + 1 < kScanAttempts) {
                    // The next pass in an event of its own.
                    sequencer.After(std::chrono::milliseconds(0),
                                    [this, attempt] { ScanAttempt(attempt + 1); });
                    return;
                }
                Log(LOG_ERR, "AutoScanTask: no scan succeeded in %d attempts", kScanAttempts);
                EndTick();
            });
        });
    });
}

// The fields are refreshed before the advertiser starts again, so it goes on the air with them.
// Counting from 0 after a purge, ticks that end here take the counter to 1, 2 and 3, and the
// fourth such tick sees 3 > 2 and purges. Ticks skipped in BeginTick also add to the count.
void BluetoothController::EndTick() {
    advertiser->RefreshScanResponse();
    // The purge runs while the mutex is still held, so a waiting GATT worker never finds its
    // camera removed under it; in an event of its own, after the advertiser's programs.
    auto purge = [this] {
        if (tickCounter > 2) {
            RemoteCamerasPurgedSignal.emit();
            Log(LOG_WARNING, "[TIMER TASK] removing cache and purging found devices");
            std::error_code error;
            // The error_code overload does not throw. A directory that is already gone counts as
            // success.
            std::filesystem::remove_all(base::SystemPath("/var/lib/bluetooth"), error);
            if (error)
                Log(LOG_ERR, "Could not remove BlueZ's stored devices: %s",
                    base::Clipped(error.message()).c_str());
            tickCounter = 0;
            // Without a scanner or BlueZ the purge stops after the directory removal and the tick
            // ends here.
            if (scanner && bluezPresent) {
                scanner->BeginPurge();
                PurgeSlice();
                return;
            }
        } else {
            ++tickCounter;
        }
        FinishTick();
    };
    if (advertising) {
        advertiser->Start(AfterPrograms(purge));
        return;
    }
    sequencer.After(std::chrono::milliseconds(0), purge);
}

void BluetoothController::PurgeSlice() {
    // BlueZ may know thousands of devices: each slice of removals in an event of its own, so the
    // loop answers its callers between them; the radio stays held until the last.
    if (scanner && scanner->PurgeSome()) {
        sequencer.After(std::chrono::milliseconds(0), [this] { PurgeSlice(); });
        return;
    }
    FinishTick();
}

// Each path here starts from BeginTick's success, so radioLock owns the mutex; unlock would throw
// otherwise.
void BluetoothController::FinishTick() {
    radioLock.unlock();
    ArmAfterTick();
    sequencer.Finish();
}

// compare_exchange_weak reloads `workers` on failure and may fail spuriously, so the loop checks
// the bound again each time. With 2 already counted it returns false. The thread keeps its own
// reference to the counter.
bool BluetoothController::StartReadAllZephBle() {
    // One run and one waiting are enough: the waiting one reads every camera once it gets the radio.
    int workers = readAllWorkers->load();
    do {
        if (workers >= 2) return false;
    } while (!readAllWorkers->compare_exchange_weak(workers, workers + 1));
    try {
        startThread([this, counter = readAllWorkers] {
            ReadAllZephBle();
            // ReadAllZephBle catches every exception, so this decrement is always reached.
            --*counter;
        });
    } catch (const std::system_error& e) {
        // A worker that never started must not count, or every later call would be refused.
        --*readAllWorkers;
        Log(LOG_ERR, "ReadAllZephBle: could not start a worker: %s", base::Clipped(e.what()).c_str());
        return false;
    }
    return true;
}

// Unlike the loop, a worker blocks on the mutex and waits for any tick or Scan to release it.
// Devices of type 1 are taken as remote cameras.
void BluetoothController::ReadAllZephBle() {
    try {
        std::lock_guard<std::mutex> lock(RadioMutex());
        std::vector<ZephBleManager::Camera> cameras;
        if (scanner) {
            for (const auto& device : scanner->devices) {
                if (device && device->type == 1)
                    cameras.push_back(std::static_pointer_cast<ScannedDevice::RemoteCamera>(device));
            }
        }
        if (zephManager) Zeph::ReadAll(*zephManager, cameras);
    } catch (const std::exception& e) {
        Log(LOG_ERR, "ReadAllZephBle failed: %s", base::Clipped(e.what()).c_str());
    } catch (...) {
        Log(LOG_ERR, "ReadAllZephBle failed");
    }
}

// The MAC is reserved before the thread starts, so a second call for the same camera gets
// AlreadyRunning at once. A null camera uses the empty string as its key, so only one such run can
// be counted. For example, with 4 MACs held a new camera gets TooMany.
BluetoothController::ConfigStart BluetoothController::StartConfigZephBle(
    std::shared_ptr<ScannedDevice::RemoteCamera> camera) {
    const std::string mac = camera ? camera->mac : "";
    {
        std::lock_guard<std::mutex> lock(configurations->mutex);
        if (configurations->macs.count(mac)) return ConfigStart::AlreadyRunning;
        if (configurations->macs.size() >= kMaxConfigurations) return ConfigStart::TooMany;
        configurations->macs.insert(mac);
    }
    try {
        startThread([this, camera, mac, running = configurations] {
            ConfigZephBle(camera);
            std::lock_guard<std::mutex> lock(running->mutex);
            running->macs.erase(mac);
        });
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(configurations->mutex);
        configurations->macs.erase(mac);
        Log(LOG_ERR, "ConfigZephBle: could not start a worker: %s", base::Clipped(e.what()).c_str());
        return ConfigStart::NoThread;
    }
    return ConfigStart::Started;
}

size_t BluetoothController::ConfigWorkers() const {
    std::lock_guard<std::mutex> lock(configurations->mutex);
    return configurations->macs.size();
}

// The result is posted through the queue, so the signal is emitted on the loop thread. The
// document is built after the lock_guard's scope has ended and the radio has been released.
void BluetoothController::ConfigZephBle(const std::shared_ptr<ScannedDevice::RemoteCamera>& camera) {
    bool configured = false;
    try {
        const std::string band = Zeph::ExpectedBand();
        // Started before the wait for the radio, as a stopwatch of this run alone.
        Zeph::Stopwatch stopwatch;
        std::lock_guard<std::mutex> lock(RadioMutex());
        if (zephManager) configured = Zeph::Configure(*zephManager, camera, band, stopwatch);
    } catch (const std::exception& e) {
        Log(LOG_ERR, "ConfigZephBle failed: %s", base::Clipped(e.what()).c_str());
        configured = false;
    } catch (...) {
        Log(LOG_ERR, "ConfigZephBle failed");
        configured = false;
    }
    const std::string document = camera ? ScannedDevice::Dump(camera->ToJson()) : "null";
    queue.Post([this, configured, document] { ConfiguredZephBleSignal.emit(configured, document); });
}

// The bindings store each changed value they know and log its name; ApplySettings then runs the
// whole chain again.
void BluetoothController::SettingsChanged(Map& properties) {
    Log(LOG_INFO, "%s", "void BluetoothController::SettingsChanged(sdbus_utils::TypedPropertyMap&)");
    settings.Apply(properties,
                   [](const std::string& key) { Log(LOG_INFO, "name: %s", base::Clipped(key).c_str()); });
    ApplySettings();
}

void BluetoothController::PowerPropertiesChanged(Map& properties) {
    FLOOD_LOG(LOG_INFO, "%s",
              "void BluetoothController::PowerPropertiesChanged(sdbus_utils::TypedPropertyMap&)");
    // Each key is taken only with its expected signature; any other key keeps its last value.
    if (const auto* source = ValueOf<int32_t>(properties, "ActivePowerSource", "i"))
        ThisDevice::activePowerSource = *source;
    Pair<int32_t>(properties, "BatteryChargePercentages", "ai", ThisDevice::batteryChargePercentages);
    Pair<int32_t>(properties, "BatteryVoltages", "ai", ThisDevice::batteryVoltages);
    Pair<uint32_t>(properties, "BatteryTypes", "au", ThisDevice::batteryTypes);
}

void BluetoothController::NetworkPropertiesChanged(Map& properties) {
    FLOOD_LOG(LOG_INFO, "%s",
              "void BluetoothController::NetworkPropertiesChanged(sdbus_utils::TypedPropertyMap&)");
    if (const auto* address = ValueOf<std::string>(properties, "IPAddress", "s")) {
        ThisDevice::ipAddress = ScanResponse::Utils::StringToIp(*address);
        FLOOD_LOG(LOG_INFO, "IPAddress: %s", base::Clipped(*address).c_str());
    }
    if (const auto* ssid = ValueOf<std::string>(properties, "SSID", "s")) {
        // An empty SSID leaves the previous one in place, while an IPAddress always replaces the
        // one before.
        if (!ssid->empty()) {
            ThisDevice::ssid = *ssid;
            FLOOD_LOG(LOG_INFO, "SSID: %s", base::Clipped(*ssid).c_str());
        }
    }
}
