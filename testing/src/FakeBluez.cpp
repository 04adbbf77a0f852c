#include "testing/FakeBluez.h"

#include <cerrno>
#include <cstdarg>
#include <stdexcept>

#include "base/Handles.h"

namespace testbench {

namespace {

constexpr const char* kBusName = "org.bluez";
constexpr const char* kMockInterface = "org.bluez.Mock";

// The varargs must match signature: "ss" takes two const char*, "b" an int, "" nothing.
void Control(sd_bus* bus, const char* member, const char* signature, ...) {
    base::Error error;
    base::Message request;
    base::Message reply;
    int r = sd_bus_message_new_method_call(bus, request.out(), kBusName, "/", kMockInterface, member);
    va_list args;
    va_start(args, signature);
    // appendv takes the already-started va_list; each step runs only while r is non-negative, so r
    // holds the first failure.
    if (r >= 0) r = sd_bus_message_appendv(request.get(), signature, args);
    va_end(args);
    if (r >= 0) r = sd_bus_call(bus, request.get(), 0, error.get(), reply.out());
    if (r < 0) throw std::runtime_error(std::string("bluez fake: ") + member + " failed: " + error.Text(r));
}

}  // namespace

FakeBluez::FakeBluez(const std::string& parameters) : mock_(BluezStandIn(parameters)) {}

void FakeBluez::SetDevices(const std::string& json) {
    Control(mock_.Bus(), "SetDevices", "s", json.c_str());
}

void FakeBluez::FailDiscovery(const std::string& which) {
    Control(mock_.Bus(), "FailDiscovery", "s", which.c_str());
}

void FakeBluez::IgnoreWrites(bool ignore) {
    // A "b" argument is read as an int, so the bool is passed as 1 or 0.
    Control(mock_.Bus(), "IgnoreWrites", "b", ignore ? 1 : 0);
}

void FakeBluez::AddAdapter() {
    Control(mock_.Bus(), "AddAdapter", "");
}

void FakeBluez::RemoveAdapter() {
    Control(mock_.Bus(), "RemoveAdapter", "");
}

void FakeBluez::SetCamera(const std::string& address, const std::string& json) {
    Control(mock_.Bus(), "SetCamera", "ss", address.c_str(), json.c_str());
}

std::vector<std::string> FakeBluez::CameraRequests(const std::string& address) const {
    base::Message reply;
    base::Error error;
    if (sd_bus_call_method(mock_.Bus(), kBusName, "/", kMockInterface, "CameraRequests", error.get(),
                           reply.out(), "s", address.c_str()) < 0)
        throw std::runtime_error("bluez fake: CameraRequests failed: " + error.Text(-EIO));
    std::vector<std::string> requests;
    sd_bus_message* m = reply.get();
    sd_bus_message_enter_container(m, 'a', "s");
    const char* request = nullptr;
    while (sd_bus_message_read_basic(m, 's', &request) > 0) requests.push_back(request);
    return requests;
}

void FakeBluez::Notify(const std::string& path, const std::vector<uint8_t>& value) {
    base::Message request;
    base::Message reply;
    base::Error error;
    int r =
        sd_bus_message_new_method_call(mock_.Bus(), request.out(), kBusName, "/", kMockInterface, "Notify");
    if (r >= 0) r = sd_bus_message_append(request.get(), "o", path.c_str());
    // append_array takes the byte count explicitly, so values containing zero bytes pass whole.
    if (r >= 0) r = sd_bus_message_append_array(request.get(), 'y', value.data(), value.size());
    if (r >= 0) r = sd_bus_call(mock_.Bus(), request.get(), 0, error.get(), reply.out());
    if (r < 0) throw std::runtime_error("bluez fake: Notify failed: " + error.Text(r));
}

// Example: "AA:BB:CC:DD:EE:FF" gives kAdapterPath followed by "/dev_AA_BB_CC_DD_EE_FF".
std::string FakeBluez::DevicePath(const std::string& address) {
    std::string path = std::string(kAdapterPath) + "/dev_" + address;
    for (char& c : path)
        if (c == ':') c = '_';
    return path;
}

size_t FakeBluez::CallCount(const std::string& path, const std::string& method) const {
    return mock_.MethodCalls(path, method).size();
}

std::vector<std::string> FakeBluez::AdapterWrites() const {
    std::vector<std::string> writes;
    for (const MockCall& call : mock_.MethodCalls(kAdapterPath, "Set"))
        if (call.args.size() == 3) writes.push_back(call.args[1].text + " " + call.args[2].text);
    return writes;
}

std::vector<std::string> FakeBluez::Addresses() const {
    base::Message reply;
    base::Error error;
    if (sd_bus_call_method(mock_.Bus(), kBusName, "/", "org.freedesktop.DBus.ObjectManager",
                           "GetManagedObjects", error.get(), reply.out(), "") < 0)
        throw std::runtime_error("bluez fake: GetManagedObjects failed");
    std::vector<std::string> addresses;
    const std::string prefix = std::string(kAdapterPath) + "/dev_";
    sd_bus_message* m = reply.get();
    sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    while (sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        sd_bus_message_read_basic(m, 'o', &path);
        std::string p = path;
        // Keeps only paths directly below the adapter starting with "dev_"; a further '/' after
        // the prefix marks a deeper object, which is skipped.
        if (p.rfind(prefix, 0) == 0 && p.find('/', prefix.size()) == std::string::npos) {
            std::string address = p.substr(prefix.size());
            for (char& c : address)
                if (c == '_') c = ':';
            addresses.push_back(address);
        }
        // The interface dictionary is skipped undecoded so the loop reaches the next entry.
        sd_bus_message_skip(m, "a{sa{sv}}");
        sd_bus_message_exit_container(m);
    }
    return addresses;
}

}  // namespace testbench
