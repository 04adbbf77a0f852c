/*
 * Implements the layer's single path to BlueZ. Each call builds a method call to org.bluez, sends
 * it with an explicit timeout, and turns any failure into BluetoothException. With no bus given,
 * it uses the thread-local connection, which is reopened and retried once when the transport is
 * found lost. GetBool and SetBool run this path through the Properties interface and turn
 * exceptions into negative errno values. ReadManagedObjects decodes the GetManagedObjects tree by
 * handing each interface to a per-kind property table, then sorts each kind by path.
 */
#include "BluezBus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "korrin/Calls.h"
#include "korrin/Codec.h"
#include "korrin/OpenBus.h"
#include "korrin/Records.h"
#include "tinyb/BluetoothException.h"

namespace tinyb_detail {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// These errno values mean the connection itself is gone, not that the call failed; only they lead
// to a reconnect.
bool TransportLost(int r) {
    return r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE || r == -ESHUTDOWN;
}

// Each thread holds its own handle, destroyed when that thread exits.
base::Bus& ThreadConnection() {
    thread_local base::Bus bus;
    return bus;
}

// Runs `exchange` on the thread's connection; a connection found dead (the bus daemon went away
// and came back) is opened anew and the exchange tried once more.
template <typename Exchange>
int OnThreadBus(Exchange&& exchange) {
    // ThreadBus already replaces a connection sd-bus reports as closed. This catches one that
    // still looks open but fails with a transport error: it is reset and the exchange retried
    // exactly once, and a second failure is returned as is.
    int r = exchange(ThreadBus());
    if (TransportLost(r)) {
        ThreadConnection().reset();
        r = exchange(ThreadBus());
    }
    return r;
}

// The properties of each kind of BlueZ object, by the type BlueZ documents: a property of
// another type is stepped over and the record keeps its default.
using Korrin::PropertyField;

// ManufacturerData a{qv}: an entry whose value is not ay is left out.
int ReadManufacturerData(sd_bus_message* m, DeviceProperties& device) {
    // Decoded into a temporary first, so a failed read leaves the device's existing
    // manufacturerData untouched.
    std::map<uint16_t, Korrin::Variant<std::vector<uint8_t>>> data;
    int r = Korrin::Codec<decltype(data)>::Read(m, data);
    if (r < 0) return r;
    device.manufacturerData.clear();
    for (auto& [company, bytes] : data) device.manufacturerData[company] = std::move(bytes.value);
    return r;
}

const Korrin::PropertyRows<AdapterProperties>& AdapterRows() {
    using P = AdapterProperties;
    // Each row binds a BlueZ property name to a field. The form with "o" is used for object paths,
    // which differ from strings on D-Bus. Properties with no row are stepped over.
    static const Korrin::PropertyRows<P> rows = {
        PropertyField<&P::address>("Address"),         PropertyField<&P::powered>("Powered"),
        PropertyField<&P::pairable>("Pairable"),       PropertyField<&P::discoverable>("Discoverable"),
        PropertyField<&P::discovering>("Discovering"),
    };
    return rows;
}

const Korrin::PropertyRows<DeviceProperties>& DeviceRows() {
    using P = DeviceProperties;
    // ManufacturerData gets a reader of its own, because its dictionary of variants does not map
    // onto a plain field.
    static const Korrin::PropertyRows<P> rows = {
        PropertyField<&P::address>("Address"),      PropertyField<&P::name>("Name"),
        PropertyField<&P::deviceClass>("Class"),    PropertyField<&P::rssi>("RSSI"),
        PropertyField<&P::paired>("Paired"),        PropertyField<&P::trusted>("Trusted"),
        PropertyField<&P::connected>("Connected"),  PropertyField<&P::servicesResolved>("ServicesResolved"),
        PropertyField<&P::adapter>("Adapter", "o"), {"ManufacturerData", "a{qv}", ReadManufacturerData},
    };
    return rows;
}

const Korrin::PropertyRows<GattServiceProperties>& ServiceRows() {
    using P = GattServiceProperties;
    static const Korrin::PropertyRows<P> rows = {
        PropertyField<&P::uuid>("UUID"),
        PropertyField<&P::device>("Device", "o"),
        PropertyField<&P::primary>("Primary"),
    };
    return rows;
}

const Korrin::PropertyRows<GattCharacteristicProperties>& CharacteristicRows() {
    using P = GattCharacteristicProperties;
    static const Korrin::PropertyRows<P> rows = {
        PropertyField<&P::uuid>("UUID"),           PropertyField<&P::service>("Service", "o"),
        PropertyField<&P::notifying>("Notifying"), PropertyField<&P::value>("Value"),
        PropertyField<&P::flags>("Flags"),
    };
    return rows;
}

// One kind of object the layer lists: its interface, and where its records go.
struct ObjectKind {
    const char* interface;
    // Decodes one interface's property dictionary and appends it to its list. A negative return
    // aborts the whole listing.
    int (*read)(sd_bus_message* m, const char* path, ManagedObjects& objects);
};

// The template parameters choose the record type, its list inside ManagedObjects, and its row
// table. A record that fails to decode is not appended, and its negative code is passed on.
template <typename Record, std::vector<std::pair<std::string, Record>> ManagedObjects::*List,
          const Korrin::PropertyRows<Record>& (*Rows)()>
int ReadKind(sd_bus_message* m, const char* path, ManagedObjects& objects) {
    Record record;
    int r = Korrin::ReadRecord(m, Rows(), record);
    if (r >= 0) (objects.*List).emplace_back(path, std::move(record));
    return r;
}

// An interface not listed here is skipped: the listing callback returns 0 for it.
constexpr ObjectKind kKinds[] = {
    {kAdapterInterface, ReadKind<AdapterProperties, &ManagedObjects::adapters, AdapterRows>},
    {kDeviceInterface, ReadKind<DeviceProperties, &ManagedObjects::devices, DeviceRows>},
    {kGattServiceInterface, ReadKind<GattServiceProperties, &ManagedObjects::services, ServiceRows>},
    {kGattCharacteristicInterface,
     ReadKind<GattCharacteristicProperties, &ManagedObjects::characteristics, CharacteristicRows>},
};

// Orders by the path string alone, compared character by character; for example "char000a" sorts
// before "char0010".
template <typename Record>
void SortByPath(std::vector<std::pair<std::string, Record>>& objects) {
    std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

// A handle that sd-bus reports as no longer open is dropped and a new system-bus connection
// opened. Opening failure throws, so a null bus is never returned.
sd_bus* ThreadBus() {
    base::Bus& bus = ThreadConnection();
    if (bus && sd_bus_is_open(bus.get()) <= 0) bus.reset();
    if (!bus) {
        int r = Korrin::OpenBus(Korrin::BusKind::System, bus);
        if (r < 0) throw BluetoothException(std::string("cannot open the system bus: ") + strerror(-r));
    }
    return bus.get();
}

// The request is rebuilt on each attempt because it belongs to the connection it was created on.
// `error` is freed before each send, so a retry does not report the first attempt's error name.
base::Message CallAppending(sd_bus* bus, const std::string& path, const char* interface, const char* member,
                            uint64_t timeoutUsec, const Appender& append) {
    base::Message reply;
    base::Error error;
    auto exchange = [&](sd_bus* connection) {
        base::Message request;
        int r = sd_bus_message_new_method_call(connection, request.out(), kService, path.c_str(), interface,
                                               member);
        if (r >= 0) r = append(request.get());
        if (r < 0) return r;
        sd_bus_error_free(error.get());
        return Korrin::Call(connection, request.get(), timeoutUsec, error.get(), reply.out());
    };
    // An explicit bus, such as a Notifier's own, is used as given, with no reconnect retry.
    int r = bus ? exchange(bus) : OnThreadBus(exchange);
    if (r < 0) {
        std::string what = std::string(member) + " on " + path + " failed: ";
        // The error name is added only when the reply carried one. Otherwise the text comes from r
        // alone, as with a timeout.
        if (error.IsSet()) what += std::string(error.Name()) + ": ";
        throw BluetoothException(what + error.Text(r));
    }
    return reply;
}

// Properties.Get replies with a variant. A non-positive result from ReadAll is treated as a value
// other than b and reported as -ENXIO. Any exception from Call becomes -EIO, with its text in
// `error`.
int GetBool(const std::string& path, const char* interface, const char* name, bool& value,
            std::string& error) {
    try {
        base::Message reply = Call(nullptr, path, kPropertiesInterface, "Get", kCallTimeoutUsec,
                                   std::string(interface), std::string(name));
        Korrin::Variant<bool> read;
        if (Korrin::ReadAll(reply.get(), read) <= 0) {
            error = std::string("Get on ") + path + " gave " + name + " of another type than b";
            return -ENXIO;
        }
        value = read.value;
        return 0;
    } catch (const BluetoothException& e) {
        error = e.what();
        return -EIO;
    }
}

// The value goes out wrapped as a variant of b, which is the form Properties.Set takes.
int SetBool(const std::string& path, const char* interface, const char* name, bool value,
            std::string& error) {
    try {
        Call(nullptr, path, kPropertiesInterface, "Set", kCallTimeoutUsec, std::string(interface),
             std::string(name), Korrin::Variant<bool>{value});
        return 0;
    } catch (const BluetoothException& e) {
        error = e.what();
        return -EIO;
    }
}

// Lists from object path "/" of org.bluez. The callback runs once per object and interface. A
// negative return from a kind's reader, or from the tree reading itself, throws, so callers never
// get a partial listing.
ManagedObjects ReadManagedObjects() {
    base::Message reply =
        Call(nullptr, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", kCallTimeoutUsec);
    ManagedObjects objects;
    int r =
        Korrin::ReadObjectTree(reply.get(), [&](const char* path, const char* interface, sd_bus_message* m) {
            for (const ObjectKind& kind : kKinds) {
                if (strcmp(kind.interface, interface) == 0) return kind.read(m, path, objects);
            }
            return 0;
        });
    if (r < 0)
        throw BluetoothException(std::string("GetManagedObjects gave an unreadable reply: ") + strerror(-r));
    // Sorting after decoding gives callers a stable order no matter how the reply ordered its
    // dictionary.
    SortByPath(objects.adapters);
    SortByPath(objects.devices);
    SortByPath(objects.services);
    SortByPath(objects.characteristics);
    return objects;
}

}  // namespace tinyb_detail
