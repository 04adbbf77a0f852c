/*
 * Serves the radio, advert and scanner objects at one D-Bus path over sd-bus, each forwarding
 * reads, writes and method calls to one shared BluetoothController. Properties.Set writes of the
 * Radio switches and argument-less Scan calls are caught by HeldCalls watchers before the vtable.
 * Each caught call is held under a ticket, and the controller gets a claim callback and a done
 * callback that share a HeldCall. If a held call outlives its bound, the HeldCalls callback
 * answers it instead: Busy for a write, the current list for a Scan. Calls that cannot be held
 * fall through to the vtable rows, which answer at once. Run must start the server before it adds
 * the objects and installs the watchers.
 */
#include "BluetoothDbusServer.h"

#include "ScanResponseUtils.h"
#include "ScannedDevice.h"
#include "ZephProtocol.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "clients/BluetoothContract.h"

namespace contract = Bluetoothd::contract;

namespace BluetoothDbusObject {

namespace {
// Every property row here passes kEmits and every method row passes kUnprivileged.
constexpr uint64_t kEmits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr uint64_t kUnprivileged = SD_BUS_VTABLE_UNPRIVILEGED;

// Copies the scanner's shared pointers and skips null entries. The result is empty when the
// controller has no scanner yet. With camerasOnly, only entries whose type is 1 are kept.
std::vector<std::shared_ptr<ScannedDevice::Base>> Devices(const BluetoothController& controller,
                                                          bool camerasOnly) {
    std::vector<std::shared_ptr<ScannedDevice::Base>> devices;
    auto scanner = controller.GetScanner();
    if (!scanner) return devices;
    for (const auto& device : scanner->devices) {
        if (device && (!camerasOnly || device->type == 1)) devices.push_back(device);
    }
    return devices;
}

using Switch = BluetoothController::Switch;
// Used to recognise a Set call before the vtable sees it.
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

struct SwitchRow {
    const char* name;
    Switch which;
};
// Matched by exact string equality against the property name of a Set call. The order does not
// matter because the names differ.
constexpr SwitchRow kSwitches[] = {{contract::radio::Powered.Name(), Switch::Powered},
                                   {contract::radio::Pairable.Name(), Switch::Pairable},
                                   {contract::radio::Discoverable.Name(), Switch::Discoverable}};

// The switch that a Properties.Set of the Radio interface writes, and its value. Null for any
// other call, and for a value that is not a boolean: the rows answer those.
const SwitchRow* ReadSwitchWrite(sd_bus_message* m, bool& value) {
    // The full rewind is needed because the same message is parsed twice: once when HoldWrite
    // catches it and again if its bound runs out. A read cursor left at the end would fail the
    // second parse.
    if (sd_bus_message_is_method_call(m, kProperties, "Set") <= 0 || sd_bus_message_rewind(m, true) < 0)
        return nullptr;
    const char* interface = nullptr;
    const char* property = nullptr;
    // A Set on any other interface returns null, so HoldWrite declines it and sd-bus dispatches it
    // as usual.
    if (sd_bus_message_read(m, "ss", &interface, &property) < 0 ||
        std::string(interface) != contract::radio::kInterface)
        return nullptr;
    const SwitchRow* row = nullptr;
    for (const SwitchRow& candidate : kSwitches)
        if (std::string(property) == candidate.name) row = &candidate;
    int on = 0;
    // An unknown property leaves row null. A variant holding a non-boolean makes the read fail.
    if (!row || sd_bus_message_read(m, "v", "b", &on) < 0) return nullptr;
    value = on != 0;
    return row;
}

// Taken sends an empty method return. The other two outcomes send a failed error, and Busy adds
// that the radio is busy (the hold was refused or its bound ran out).
enum class WriteOutcome { Taken, NotTaken, Busy };

void AnswerWrite(sd_bus_message* m, const SwitchRow& row, bool value, WriteOutcome outcome) {
    const char* text = value ? "true" : "false";
    int r = 0;
    switch (outcome) {
        case WriteOutcome::Taken:
            r = sd_bus_reply_method_return(m, "");
            break;
        case WriteOutcome::NotTaken:
            r = sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "Could not set %s to %s", row.name, text);
            break;
        case WriteOutcome::Busy:
            r = sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED,
                                           "Could not set %s to %s: the radio is busy", row.name, text);
            break;
    }
    // A failed reply is only logged, rate-limited, and the caller is not told.
    if (r < 0) FLOOD_LOG(LOG_ERR, "Could not answer the write of %s: %d", row.name, r);
}

// The list as it is, for a Scan that makes no pass (or whose pass has run).
void AnswerScan(sd_bus_message* m, const BluetoothController& controller) {
    // Lists every device, not only the cameras.
    const std::string devices = ScannedDevice::DumpList(Devices(controller, false));
    const int r = sd_bus_reply_method_return(m, "s", devices.c_str());
    if (r < 0) FLOOD_LOG(LOG_ERR, "Could not answer a Scan: %d", r);
}

// The call that a held call's ticket names, once its sequence starts: `claim` takes it out of the
// held set (false: its bound ran out, it is answered already), then it waits for `done`.
struct HeldCall {
    // Weak, so a callback still pending in the controller does not keep the HeldCalls alive. Once
    // it is gone, Claim fails.
    std::weak_ptr<Korrin::HeldCalls> held;
    Korrin::HeldCalls::Ticket ticket = 0;
    base::Message call;

    bool Claim() {
        auto calls = held.lock();
        // Take yields an empty message when the ticket was already answered, for example after a
        // timeout, so Claim returns false.
        if (calls) call = calls->Take(ticket);
        return static_cast<bool>(call);
    }
    // Once: the claimed call to `answer`.
    template <typename Reply>
    void Answer(Reply answer) {
        // A HeldCall whose claim failed, or that was answered already, sends nothing. The reset
        // makes any later Answer a no-op.
        if (!call) return;
        answer(call.get());
        call.reset();
    }
};

// The rows' setters serve only when the writes could not be held: written then, answered at once.
BluetoothController::Caller Unheld() {
    // Claim always succeeds, so the switch goes ahead. Done drops the outcome because the property
    // row has already replied.
    return {[] { return true; }, [](bool) {}};
}

}  // namespace

Radio::Radio(std::shared_ptr<BluetoothController> c, sd_event* loop)
    : DbusObject(contract::kPath, contract::radio::kInterface),
      controller(std::move(c)),
      writes(std::make_shared<Korrin::HeldCalls>(loop, Korrin::HeldCalls::Limits{kHeldCallCap, kHeldCallUsec},
                                                 [](sd_bus_message* m) {
                                                     // Runs for a held write that passed its bound. The
                                                     // message is parsed again to find the row and value.
                                                     // A message that does not parse as a switch write
                                                     // gets no answer here.
                                                     bool value = false;
                                                     if (const SwitchRow* row = ReadSwitchWrite(m, value))
                                                         AnswerWrite(m, *row, value, WriteOutcome::Busy);
                                                 })) {
    // Captures this, so the connection relies on the object outliving the controller's signal.
    controller->ConfiguredZephBleSignal.connect([this](bool success, std::string document) {
        Emit(ConfiguredZephBle, {success, document});
    });
    using R = Radio;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::Property<&R::Powered, &R::SetPowered>(contract::radio::Powered, kEmits),
            Korrin::Property<&R::Pairable, &R::SetPairable>(contract::radio::Pairable, kEmits),
            Korrin::Property<&R::Discoverable, &R::SetDiscoverable>(contract::radio::Discoverable, kEmits),
            Korrin::Method<&R::ConfigZephBle>(contract::radio::ConfigZephBle, kUnprivileged),
            ConfiguredZephBle.Row(),
        });
}

// Before BlueZ and its adapter are there, the switches read as the settings want them.
bool Radio::Powered() const {
    auto radio = controller->GetRadio();
    return radio ? radio->GetPowered() : controller->GetPowered();
}
void Radio::SetPowered(bool on) {
    controller->SwitchRadio(Switch::Powered, on, Unheld());
}
bool Radio::Pairable() const {
    auto radio = controller->GetRadio();
    return radio ? radio->GetPairable() : controller->GetPairable();
}
void Radio::SetPairable(bool on) {
    controller->SwitchRadio(Switch::Pairable, on, Unheld());
}
bool Radio::Discoverable() const {
    auto radio = controller->GetRadio();
    return radio ? radio->GetDiscoverable() : controller->GetDiscoverable();
}
void Radio::SetDiscoverable(bool on) {
    controller->SwitchRadio(Switch::Discoverable, on, Unheld());
}

// The handler returns true when it has taken the call (held it or answered it) and false to let
// sd-bus dispatch it.
int Radio::HoldWrites(sd_bus* bus) {
    return writes->Watch(bus, {contract::kPath}, [this](sd_bus_message* m) { return HoldWrite(m); });
}

bool Radio::HoldWrite(sd_bus_message* m) {
    bool value = false;
    const SwitchRow* row = ReadSwitchWrite(m, value);
    if (!row) return false;
    // Shared by both controller callbacks, so it lives as long as the controller keeps either one.
    auto waiting = std::make_shared<HeldCall>();
    waiting->held = writes;
    // When the hold is refused (for example past the cap of 64), the call is answered Busy at
    // once. HoldWrite still returns true, so the vtable row does not write the switch as well.
    if (writes->Hold(m, &waiting->ticket) < 0) {
        AnswerWrite(m, *row, value, WriteOutcome::Busy);
        return true;
    }
    // row points into the static kSwitches, so capturing the pointer stays valid after HoldWrite
    // returns.
    controller->SwitchRadio(row->which, value,
                            {[waiting] { return waiting->Claim(); },
                             [waiting, row, value](bool taken) {
                                 waiting->Answer([&](sd_bus_message* call) {
                                     AnswerWrite(call, *row, value,
                                                 taken ? WriteOutcome::Taken : WriteOutcome::NotTaken);
                                 });
                             }});
    return true;
}

int Radio::ConfigZephBle(sd_bus_error* error, const std::string& mac) {
    // The first camera whose mac matches exactly decides the answer. Other devices are never
    // considered.
    for (const auto& device : Devices(*controller, true)) {
        if (device->mac != mac) continue;
        auto camera = std::static_pointer_cast<ScannedDevice::RemoteCamera>(device);
        // A camera of another kind is refused with its model name and -EINVAL.
        if (camera->GetDeviceType() != Zeph::kDeviceType) {
            const std::string model = ScanResponse::Utils::DeviceTypeName(camera->GetDeviceType());
            sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Device %s is a %s", mac.c_str(), model.c_str());
            return -EINVAL;
        }
        // Started returns 0, and the outcome arrives later through the ConfiguredZephBle signal.
        // AlreadyRunning and TooMany give -EBUSY. NoThread falls through to -EAGAIN below.
        switch (controller->StartConfigZephBle(camera)) {
            case BluetoothController::ConfigStart::Started:
                return 0;
            case BluetoothController::ConfigStart::AlreadyRunning:
                sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Device %s is being configured already",
                                  mac.c_str());
                return -EBUSY;
            case BluetoothController::ConfigStart::TooMany:
                sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Too many cameras are being configured");
                return -EBUSY;
            case BluetoothController::ConfigStart::NoThread:
                break;
        }
        sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Could not start the configuration of %s", mac.c_str());
        return -EAGAIN;
    }
    // No camera in the list has this mac, including when there is no scanner at all.
    sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Could not find device: %s", mac.c_str());
    return -ENOENT;
}

// Has no state of its own; each property reads or writes the controller directly.
Advert::Advert(std::shared_ptr<BluetoothController> c)
    : DbusObject(contract::kPath, contract::advert::kInterface), controller(std::move(c)) {
    using A = Advert;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::Property<&A::Advertising, &A::SetAdvertising>(contract::advert::Advertising, kEmits),
            Korrin::Property<&A::AdvertSchema, &A::SetAdvertSchema>(contract::advert::AdvertSchema, kEmits),
        });
}

// The timeout callback holds its own reference to the controller rather than this.
Scanner::Scanner(std::shared_ptr<BluetoothController> c, sd_event* loop)
    : DbusObject(contract::kPath, contract::scanner::kInterface), controller(std::move(c)) {
    // Past its bound a Scan gets the list as it is, as while a GATT worker holds the radio.
    scans = std::make_shared<Korrin::HeldCalls>(
        loop, Korrin::HeldCalls::Limits{kHeldCallCap, kHeldCallUsec},
        [controller = controller](sd_bus_message* m) { AnswerScan(m, *controller); });
    controller->DiscoveredRemoteCameraSignal.connect(
        [this](std::string document) { Emit(DiscoveredRemoteCamera, document); });
    controller->NewZephBleDataSignal.connect(
        [this](std::string document) { Emit(NewZephBleData, document); });
    controller->RemoteCamerasPurgedSignal.connect([this] {
        // Announces that RemoteCameras changed without sending its value. Failure is only logged.
        if (EmitPropertiesChanged({contract::scanner::RemoteCameras.Name()}) < 0)
            Log(LOG_ERR, "[SCANNER] failed to emit RemoteCams");
    });
    using S = Scanner;
    Korrin::BuildVtable(
        vtable, {
                    Korrin::Property<&S::AutoScan, &S::SetAutoScan>(contract::scanner::AutoScan, kEmits),
                    Korrin::Property<&S::AutoScanRateSecs, &S::SetAutoScanRateSecs>(
                        contract::scanner::AutoScanRateSecs, kEmits),
                    Korrin::ReadOnlyProperty<&S::ScannedDevices>(contract::scanner::ScannedDevices, kEmits),
                    Korrin::ReadOnlyProperty<&S::RemoteCameras>(contract::scanner::RemoteCameras, kEmits),
                    Korrin::Method<&S::Scan>(contract::scanner::Scan, kUnprivileged),
                    Korrin::Method<&S::ReadZephBle>(contract::scanner::ReadZephBle, kUnprivileged),
                    DiscoveredRemoteCamera.Row(),
                    NewZephBleData.Row(),
                });
}

// Each property read builds the list afresh from the scanner.
std::string Scanner::ScannedDevices() const {
    return ScannedDevice::DumpList(Devices(*controller, false));
}

std::string Scanner::RemoteCameras() const {
    return ScannedDevice::DumpList(Devices(*controller, true));
}

// Serves only a Scan that HoldScan declined.
int Scanner::Scan(std::string& devices) {
    devices = ScannedDevice::DumpList(Devices(*controller, false));
    return 0;
}

int Scanner::HoldScans(sd_bus* bus) {
    return scans->Watch(bus, {contract::kPath}, [this](sd_bus_message* m) { return HoldScan(m); });
}

// Anything other than a Scan call on the Scanner interface is left to sd-bus.
bool Scanner::HoldScan(sd_bus_message* m) {
    if (sd_bus_message_is_method_call(m, contract::scanner::kInterface, contract::scanner::Scan.Name()) <= 0)
        return false;
    // Passing true asks for the whole signature. An empty one means the call has no arguments, and
    // null means it could not be read.
    const char* signature = sd_bus_message_get_signature(m, 1);
    // Without a radio, while a GATT worker holds it, and past the cap: the rows answer the list as
    // it is, at once; a call with arguments is theirs to refuse.
    if (!signature || *signature != '\0' || !controller->IsInitialised() || controller->WorkerHoldsRadio())
        return false;
    auto waiting = std::make_shared<HeldCall>();
    waiting->held = scans;
    // A refused hold returns false, so the Scan row answers the current list at once.
    if (scans->Hold(m, &waiting->ticket) < 0) return false;
    controller->ScanNow({[waiting] { return waiting->Claim(); },
                         [waiting, controller = controller](bool) {
                             waiting->Answer([&](sd_bus_message* call) { AnswerScan(call, *controller); });
                         }});
    return true;
}

// Returns 0 whether or not a read was started. Before the controller is initialised, the call does
// nothing.
int Scanner::ReadZephBle() {
    if (controller->IsInitialised()) controller->StartReadAllZephBle();
    return 0;
}

}  // namespace BluetoothDbusObject

BluetoothDbusServer::BluetoothDbusServer(std::shared_ptr<BluetoothController> c, sd_event* event)
    : Korrin::DbusServer(contract::kServiceName, contract::kPath, contract::kInterface, false, false, event,
                         contract::kPath),
      controller(std::move(c)),
      loop(event) {}

// Only an object-manager failure returns Start's own code. Any other failure returns -1.
int BluetoothDbusServer::Run() {
    // The server's start puts the object manager in place, before the name is taken.
    int r = Start();
    if (r < 0 && FailedStep() == Korrin::Service::Step::ObjectManager) {
        Log(LOG_ERR, "%s, Failed to add obj manager, (%d)\n", "Run", r);
        return r;
    }
    if (r < 0) {
        Log(LOG_ERR, "%s: Failed to start dbus server, (%d)", "Run", r);
        return -1;
    }
    Log(LOG_INFO, "%s: Adding radio object...\n", "Run");
    // Objects are added in the order radio, advert, scanner. Each is kept in objects, so the
    // server holds a reference for its lifetime.
    auto radio = std::make_shared<BluetoothDbusObject::Radio>(controller, loop);
    objects.push_back(radio);
    AddObject(objects.back());
    // If the watch cannot be installed, Set calls reach the rows and are written and answered at
    // once.
    r = radio->HoldWrites(GetBus());
    if (r < 0) Log(LOG_ERR, "%s: the radio's writes are answered before the adapter has them (%d)", "Run", r);
    // Installs a check that runs before the ConfigZephBle method row.
    r = argumentGuard.Install(GetBus(), contract::kPath, contract::radio::kInterface,
                              {{contract::radio::ConfigZephBle.Name(), contract::radio::ConfigZephBle.Input(),
                                [](sd_bus_message* m) {
                                    const char* mac = nullptr;
                                    const int read = sd_bus_message_read(m, "s", &mac);
                                    // A text with more after it: sd-bus refuses the rest itself.
                                    if (read >= 0) return 0;
                                    return Korrin::ArgumentGuard::Answered(sd_bus_reply_method_errorf(
                                        m, SD_BUS_ERROR_FAILED, "sd_bus_message_read ret: %d", read));
                                }}});
    if (r < 0) Log(LOG_ERR, "%s: ConfigZephBle's arguments are left to sd-bus (%d)", "Run", r);
    Log(LOG_INFO, "%s: Adding advert object...\n", "Run");
    objects.push_back(std::make_shared<BluetoothDbusObject::Advert>(controller));
    AddObject(objects.back());
    Log(LOG_INFO, "%s: Adding scanner object...\n", "Run");
    auto scanner = std::make_shared<BluetoothDbusObject::Scanner>(controller, loop);
    objects.push_back(scanner);
    AddObject(objects.back());
    r = scanner->HoldScans(GetBus());
    // Failures of either watcher are only logged, and Run still returns 0.
    if (r < 0) Log(LOG_ERR, "%s: a Scan answers the list without a pass (%d)", "Run", r);
    return 0;
}
