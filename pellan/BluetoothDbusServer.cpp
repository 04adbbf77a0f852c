#include "BluetoothDbusServer.h"

#include "ScanResponseUtils.h"
#include "ScannedDevice.h"
#include "ZephProtocol.h"
#include "base/Log.h"
#include "clients/BluetoothContract.h"

namespace contract = Bluetoothd::contract;

namespace BluetoothDbusObject {

namespace {
constexpr uint64_t kEmits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr uint64_t kUnprivileged = SD_BUS_VTABLE_UNPRIVILEGED;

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
}  // namespace

Radio::Radio(std::shared_ptr<BluetoothController> c)
    : DbusObject(contract::kPath, contract::radio::kInterface), controller(std::move(c)) {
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
    controller->SwitchRadio(BluetoothController::Switch::Powered, on);
}
bool Radio::Pairable() const {
    auto radio = controller->GetRadio();
    return radio ? radio->GetPairable() : controller->GetPairable();
}
void Radio::SetPairable(bool on) {
    controller->SwitchRadio(BluetoothController::Switch::Pairable, on);
}
bool Radio::Discoverable() const {
    auto radio = controller->GetRadio();
    return radio ? radio->GetDiscoverable() : controller->GetDiscoverable();
}
void Radio::SetDiscoverable(bool on) {
    controller->SwitchRadio(BluetoothController::Switch::Discoverable, on);
}

int Radio::ConfigZephBle(sd_bus_error* error, const std::string& mac) {
    for (const auto& device : Devices(*controller, true)) {
        if (device->mac != mac) continue;
        auto camera = std::static_pointer_cast<ScannedDevice::RemoteCamera>(device);
        if (camera->GetDeviceType() != Zeph::kDeviceType) {
            const std::string model = ScanResponse::Utils::DeviceTypeName(camera->GetDeviceType());
            sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Device %s is a %s", mac.c_str(), model.c_str());
            return -EINVAL;
        }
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
    sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Could not find device: %s", mac.c_str());
    return -ENOENT;
}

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

Scanner::Scanner(std::shared_ptr<BluetoothController> c)
    : DbusObject(contract::kPath, contract::scanner::kInterface), controller(std::move(c)) {
    controller->DiscoveredRemoteCameraSignal.connect(
        [this](std::string document) { Emit(DiscoveredRemoteCamera, document); });
    controller->NewZephBleDataSignal.connect(
        [this](std::string document) { Emit(NewZephBleData, document); });
    controller->RemoteCamerasPurgedSignal.connect([this] {
        if (EmitPropertiesChanged({contract::scanner::kRemoteCameras}) < 0)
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

std::string Scanner::ScannedDevices() const {
    return ScannedDevice::DumpList(Devices(*controller, false));
}

std::string Scanner::RemoteCameras() const {
    return ScannedDevice::DumpList(Devices(*controller, true));
}

int Scanner::Scan(std::string& devices) {
    // While a worker holds the radio or a sequence drives it, the list as it is.
    {
        std::unique_lock<std::mutex> lock(RadioMutex(), std::try_to_lock);
        if (lock.owns_lock()) controller->ScanNow();
    }
    devices = ScannedDevice::DumpList(Devices(*controller, false));
    return 0;
}

int Scanner::ReadZephBle() {
    if (controller->IsInitialised()) controller->StartReadAllZephBle();
    return 0;
}

}  // namespace BluetoothDbusObject

BluetoothDbusServer::BluetoothDbusServer(std::shared_ptr<BluetoothController> c, sd_event* loop)
    : Korrin::DbusServer(contract::kServiceName, contract::kPath, contract::kInterface, false, false, loop),
      controller(std::move(c)) {}

int BluetoothDbusServer::Run() {
    int r = Start();
    if (r < 0) {
        Log(LOG_ERR, "%s: Failed to start dbus server, (%d)", "Run", r);
        return -1;
    }
    r = sd_bus_add_object_manager(GetBus(), objectManager.out(), contract::kPath);
    if (r < 0) {
        Log(LOG_ERR, "%s, Failed to add obj manager, (%d)\n", "Run", r);
        return r;
    }
    Log(LOG_INFO, "%s: Adding radio object...\n", "Run");
    objects.push_back(std::make_shared<BluetoothDbusObject::Radio>(controller));
    AddObject(objects.back());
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
    objects.push_back(std::make_shared<BluetoothDbusObject::Scanner>(controller));
    AddObject(objects.back());
    return 0;
}
