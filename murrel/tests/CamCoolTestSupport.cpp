#include "CamCoolTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "TestSupport.h"
#include "testing/PrivateBus.h"

namespace camcooltest {

namespace {

// One pair of private buses for the whole test program: no test here touches the machine's own.
class PrivateBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { buses_ = std::make_unique<testbench::PrivateBuses>(); }
    void TearDown() override { buses_.reset(); }

private:
    std::unique_ptr<testbench::PrivateBuses> buses_;
};

[[maybe_unused]] ::testing::Environment* const kBuses =
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

}  // namespace

LoopbackBus::LoopbackBus() {
    if (sd_event_new(&event_) < 0) throw std::runtime_error("cannot make a loop");
    if (sd_bus_open_user(&server_) < 0 || sd_bus_open_user(&client_) < 0)
        throw std::runtime_error("cannot open the user bus");
    if (sd_bus_attach_event(server_, event_, 0) < 0 || sd_bus_attach_event(client_, event_, 0) < 0)
        throw std::runtime_error("cannot attach the buses");
}

LoopbackBus::~LoopbackBus() {
    sd_bus_flush_close_unref(client_);
    sd_bus_flush_close_unref(server_);
    sd_event_unref(event_);
}

sd_bus_message* LoopbackBus::NewCall(const std::string& path, const char* member) {
    const char* destination = nullptr;
    sd_bus_get_unique_name(server_, &destination);
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(client_, &m, destination, path.c_str(),
                                       "org.freedesktop.DBus.Properties", member) < 0)
        throw std::runtime_error("cannot make a call");
    return m;
}

std::string LoopbackBus::Get(const std::string& path, const std::string& interface, const std::string& name) {
    sd_bus_message* m = NewCall(path, "Get");
    sd_bus_message_append(m, "ss", interface.c_str(), name.c_str());
    std::string value;
    std::string error = Call(m, &value);
    return error.empty() ? value : "error: " + error;
}

std::string LoopbackBus::GetAllNames(const std::string& path, const std::string& interface) {
    sd_bus_message* m = NewCall(path, "GetAll");
    sd_bus_message_append(m, "s", interface.c_str());
    wantNames_ = true;
    std::string value;
    std::string error = Call(m, &value);
    wantNames_ = false;
    return error.empty() ? value : "error: " + error;
}

std::string LoopbackBus::Call(sd_bus_message* call, std::string* value) {
    replied_ = false;
    error_.clear();
    value_.clear();
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_async(client_, &slot, call, OnReply, this, 10 * 1000 * 1000);
    sd_bus_message_unref(call);
    if (r < 0) throw std::runtime_error("cannot send the call");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!replied_ && std::chrono::steady_clock::now() < deadline) sd_event_run(event_, 100 * 1000);
    sd_bus_slot_unref(slot);
    if (!replied_) throw std::runtime_error("no reply");
    if (value != nullptr) *value = value_;
    return error_;
}

int LoopbackBus::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LoopbackBus*>(userdata);
    self->replied_ = true;
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error != nullptr) {
        self->error_ = std::string(error->name) + ": " + (error->message ? error->message : "");
        return 0;
    }
    if (!self->wantNames_) {
        self->value_ = murreltest::FormatArguments(reply);
        return 0;
    }
    // a{sv}: only the names.
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(reply, "s", &name);
        sd_bus_message_skip(reply, "v");
        sd_bus_message_exit_container(reply);
        if (!self->value_.empty()) self->value_ += ",";
        self->value_ += name;
    }
    return 0;
}

int RecordingDevices::Open(const std::string& unitPath, int flags) {
    const int accessMode = flags & O_ACCMODE;
    opens.push_back(unitPath + (accessMode == O_RDWR ? " rw" : accessMode == O_WRONLY ? " w" : " r"));
    if (failOpens.count(opensSeen_++) != 0) {
        errno = ENOENT;
        return -1;
    }
    descriptors_.emplace_back(nextFd_, unitPath);
    ++openNow;
    return nextFd_++;
}

ssize_t RecordingDevices::Read(int, void*, size_t) {
    errno = EIO;
    return -1;
}

namespace {

uint32_t LittleEndian(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

ssize_t RecordingDevices::Write(int, const void* data, size_t size) {
    if (failWrites.count(writesSeen_++) != 0) {
        errno = EIO;
        return -1;
    }
    static const uint8_t kHead[] = {0xFE, 0xED, 0xBE, 0xEF, 1, 0, 0, 0};
    static const uint8_t kTail[] = {0xDE, 0xAD, 0xC0, 0xDE};
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size != 20 || std::memcmp(bytes, kHead, sizeof kHead) != 0 ||
        std::memcmp(bytes + 16, kTail, 4) != 0) {
        malformedPacket = true;
    } else {
        packets.push_back({LittleEndian(bytes + 8), LittleEndian(bytes + 12)});
    }
    return static_cast<ssize_t>(size);
}

int RecordingDevices::Close(int fd) {
    auto it =
        std::find_if(descriptors_.begin(), descriptors_.end(), [fd](const auto& d) { return d.first == fd; });
    if (it == descriptors_.end()) {
        errno = EBADF;
        return -1;
    }
    descriptors_.erase(it);
    --openNow;
    return 0;
}

int RecordingDevices::Ioctl(int fd, unsigned long request, long argument) {
    auto it =
        std::find_if(descriptors_.begin(), descriptors_.end(), [fd](const auto& d) { return d.first == fd; });
    if (it == descriptors_.end()) {
        errno = EBADF;
        return -1;
    }
    ioctls.push_back({it->second, request, argument});
    return 0;
}

int RecordingDevices::WaitReadable(int, int) {
    errno = EBADF;
    return -1;
}

void RecordingDevices::Clear() {
    packets.clear();
    ioctls.clear();
    opens.clear();
    malformedPacket = false;
}

void PrintTo(const RecordingDevices::Packet& p, std::ostream* out) {
    *out << std::hex << "release 0x" << p.release << " press 0x" << p.press << std::dec;
}

void PrintTo(const RecordingDevices::IoctlCall& c, std::ostream* out) {
    *out << c.device << std::hex << " 0x" << c.request << std::dec << "(" << c.argument << ")";
}

}  // namespace camcooltest
