#include "BluezBus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "korrin/Calls.h"
#include "korrin/Codec.h"
#include "korrin/SdbusUtils.h"
#include "tinyb/BluetoothException.h"

namespace tinyb_detail {

namespace {

bool TransportLost(int r) {
    return r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE || r == -ESHUTDOWN;
}

base::Bus& ThreadConnection() {
    thread_local base::Bus bus;
    return bus;
}

// Runs `exchange` on the thread's connection; a connection found dead (the bus daemon went away
// and came back) is opened anew and the exchange tried once more.
template <typename Exchange>
int OnThreadBus(Exchange&& exchange) {
    int r = exchange(ThreadBus());
    if (TransportLost(r)) {
        ThreadConnection().reset();
        r = exchange(ThreadBus());
    }
    return r;
}

// One property of a BlueZ object: its name, the type BlueZ documents, and how it is read into
// the record. An entry of another type is stepped over and the record keeps its default.
template <typename Record>
struct PropertyRow {
    const char* name;
    const char* signature;
    int (*read)(sd_bus_message* m, Record& record);
};

template <typename Record, typename T, T Record::*Field>
int ReadField(sd_bus_message* m, Record& record) {
    return Korrin::Codec<T>::Read(m, record.*Field);
}

// ManufacturerData a{qv}: an entry whose value is not ay is left out.
int ReadManufacturerData(sd_bus_message* m, DeviceProperties& device) {
    std::map<uint16_t, Korrin::Variant<std::vector<uint8_t>>> data;
    int r = Korrin::Codec<decltype(data)>::Read(m, data);
    if (r < 0) return r;
    device.manufacturerData.clear();
    for (auto& [company, bytes] : data) device.manufacturerData[company] = std::move(bytes.value);
    return r;
}

const std::vector<PropertyRow<AdapterProperties>>& AdapterRows() {
    using P = AdapterProperties;
    static const std::vector<PropertyRow<P>> rows = {
        {"Address", "s", ReadField<P, std::string, &P::address>},
        {"Powered", "b", ReadField<P, bool, &P::powered>},
        {"Pairable", "b", ReadField<P, bool, &P::pairable>},
        {"Discoverable", "b", ReadField<P, bool, &P::discoverable>},
        {"Discovering", "b", ReadField<P, bool, &P::discovering>},
    };
    return rows;
}

const std::vector<PropertyRow<DeviceProperties>>& DeviceRows() {
    using P = DeviceProperties;
    static const std::vector<PropertyRow<P>> rows = {
        {"Address", "s", ReadField<P, std::string, &P::address>},
        {"Name", "s", ReadField<P, std::string, &P::name>},
        {"Class", "u", ReadField<P, uint32_t, &P::deviceClass>},
        {"RSSI", "n", ReadField<P, int16_t, &P::rssi>},
        {"Paired", "b", ReadField<P, bool, &P::paired>},
        {"Trusted", "b", ReadField<P, bool, &P::trusted>},
        {"Connected", "b", ReadField<P, bool, &P::connected>},
        {"ServicesResolved", "b", ReadField<P, bool, &P::servicesResolved>},
        {"Adapter", "o", ReadField<P, std::string, &P::adapter>},
        {"ManufacturerData", "a{qv}", ReadManufacturerData},
    };
    return rows;
}

const std::vector<PropertyRow<GattServiceProperties>>& ServiceRows() {
    using P = GattServiceProperties;
    static const std::vector<PropertyRow<P>> rows = {
        {"UUID", "s", ReadField<P, std::string, &P::uuid>},
        {"Device", "o", ReadField<P, std::string, &P::device>},
        {"Primary", "b", ReadField<P, bool, &P::primary>},
    };
    return rows;
}

const std::vector<PropertyRow<GattCharacteristicProperties>>& CharacteristicRows() {
    using P = GattCharacteristicProperties;
    static const std::vector<PropertyRow<P>> rows = {
        {"UUID", "s", ReadField<P, std::string, &P::uuid>},
        {"Service", "o", ReadField<P, std::string, &P::service>},
        {"Notifying", "b", ReadField<P, bool, &P::notifying>},
        {"Value", "ay", ReadField<P, std::vector<uint8_t>, &P::value>},
        {"Flags", "as", ReadField<P, std::vector<std::string>, &P::flags>},
    };
    return rows;
}

// Reads an a{sv} at the message's position through `rows`.
template <typename Record>
int ReadProperties(sd_bus_message* m, const std::vector<PropertyRow<Record>>& rows, Record& record) {
    int r = Korrin::Expect(sd_bus_message_enter_container(m, 'a', "{sv}"));
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = Korrin::Expect(sd_bus_message_read_basic(m, 's', &key));
        const char* contents = nullptr;
        if (r >= 0) r = Korrin::Expect(sd_bus_message_peek_type(m, nullptr, &contents));
        if (r < 0) return r;
        auto row = std::find_if(rows.begin(), rows.end(), [&](const PropertyRow<Record>& candidate) {
            return strcmp(candidate.name, key) == 0 && strcmp(candidate.signature, contents) == 0;
        });
        if (row != rows.end()) {
            r = sd_bus_message_enter_container(m, 'v', row->signature);
            if (r >= 0) r = row->read(m, record);
            if (r >= 0) r = sd_bus_message_exit_container(m);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

template <typename Record>
int ReadInto(sd_bus_message* m, const std::string& path, const std::vector<PropertyRow<Record>>& rows,
             std::vector<std::pair<std::string, Record>>& into) {
    Record record;
    int r = ReadProperties(m, rows, record);
    if (r >= 0) into.emplace_back(path, std::move(record));
    return r;
}

// The interfaces of one object: a{sa{sv}}.
int ReadInterfaces(sd_bus_message* m, const std::string& path, ManagedObjects& objects) {
    int r = Korrin::Expect(sd_bus_message_enter_container(m, 'a', "{sa{sv}}"));
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* interface = nullptr;
        r = Korrin::Expect(sd_bus_message_read_basic(m, 's', &interface));
        if (r < 0) return r;
        if (strcmp(interface, kAdapterInterface) == 0) {
            r = ReadInto(m, path, AdapterRows(), objects.adapters);
        } else if (strcmp(interface, kDeviceInterface) == 0) {
            r = ReadInto(m, path, DeviceRows(), objects.devices);
        } else if (strcmp(interface, kGattServiceInterface) == 0) {
            r = ReadInto(m, path, ServiceRows(), objects.services);
        } else if (strcmp(interface, kGattCharacteristicInterface) == 0) {
            r = ReadInto(m, path, CharacteristicRows(), objects.characteristics);
        } else {
            r = sd_bus_message_skip(m, "a{sv}");
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

template <typename Record>
void SortByPath(std::vector<std::pair<std::string, Record>>& objects) {
    std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

struct NotifiedValue {
    bool present = false;
    std::vector<uint8_t> value;
};

int ReadNotified(sd_bus_message* m, NotifiedValue& notified) {
    notified.present = true;
    return Korrin::Codec<std::vector<uint8_t>>::Read(m, notified.value);
}

}  // namespace

sd_bus* ThreadBus() {
    base::Bus& bus = ThreadConnection();
    if (bus && sd_bus_is_open(bus.get()) <= 0) bus.reset();
    if (!bus) {
        int r = sd_bus_open_system(bus.out());
        if (r < 0) {
            bus.reset();
            throw BluetoothException(std::string("cannot open the system bus: ") + strerror(-r));
        }
        sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);
    }
    return bus.get();
}

base::Message Call(sd_bus* bus, const std::string& path, const char* interface, const char* member,
                   uint64_t timeoutUsec, const Appender& append) {
    base::Message reply;
    base::Error error;
    auto exchange = [&](sd_bus* connection) {
        base::Message request;
        int r = sd_bus_message_new_method_call(connection, request.out(), kService, path.c_str(), interface,
                                               member);
        if (r >= 0 && append) r = append(request.get());
        if (r < 0) return r;
        sd_bus_error_free(error.get());
        return Korrin::Call(connection, request.get(), timeoutUsec, error.get(), reply.out());
    };
    int r = bus ? exchange(bus) : OnThreadBus(exchange);
    if (r < 0) {
        std::string what = std::string(member) + " on " + path + " failed: ";
        if (error.IsSet()) what += std::string(error.Name()) + ": ";
        throw BluetoothException(what + error.Text(r));
    }
    return reply;
}

int GetBool(const std::string& path, const char* interface, const char* name, bool& value,
            std::string& error) {
    try {
        return OnThreadBus([&](sd_bus* bus) {
            return sdbus_utils::GetProperty(bus, kService, path, interface, name, value, error);
        });
    } catch (const BluetoothException& e) {
        error = e.what();
        return -ENOTCONN;
    }
}

int SetBool(const std::string& path, const char* interface, const char* name, bool value,
            std::string& error) {
    try {
        return OnThreadBus([&](sd_bus* bus) {
            return sdbus_utils::SetProperty(bus, kService, path, interface, name, value, error);
        });
    } catch (const BluetoothException& e) {
        error = e.what();
        return -ENOTCONN;
    }
}

ManagedObjects ReadManagedObjects() {
    base::Message reply =
        Call(nullptr, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", kCallTimeoutUsec);
    sd_bus_message* m = reply.get();
    ManagedObjects objects;
    int r = Korrin::Expect(sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}"));
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        r = Korrin::Expect(sd_bus_message_read_basic(m, 'o', &path));
        if (r >= 0) r = ReadInterfaces(m, path, objects);
        if (r >= 0) r = sd_bus_message_exit_container(m);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0)
        throw BluetoothException(std::string("GetManagedObjects gave an unreadable reply: ") + strerror(-r));
    SortByPath(objects.adapters);
    SortByPath(objects.devices);
    SortByPath(objects.services);
    SortByPath(objects.characteristics);
    return objects;
}

bool ReadNotifiedValue(sd_bus_message* message, std::vector<uint8_t>& value) {
    static const std::vector<PropertyRow<NotifiedValue>> rows = {{"Value", "ay", ReadNotified}};
    const char* interface = nullptr;
    if (sd_bus_message_read_basic(message, 's', &interface) <= 0) return false;
    if (strcmp(interface, kGattCharacteristicInterface) != 0) return false;
    NotifiedValue notified;
    if (ReadProperties(message, rows, notified) < 0 || !notified.present) return false;
    value = std::move(notified.value);
    return true;
}

}  // namespace tinyb_detail
