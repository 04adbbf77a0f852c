#include "TestSupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace murreltest {

BoardTree::BoardTree() : root_("velmora-murrel") {
    testbench::MakeDirs(root_ / "sys/arm0");
    testbench::MakeDirs(root_ / "dev");
    setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
}

BoardTree::~BoardTree() {
    unsetenv("VELMORA_ROOT");
}

void BoardTree::Set(const std::string& name, const std::string& text) {
    testbench::WriteFile(root_ / ("sys/arm0/" + name), text);
}

std::string BoardTree::Get(const std::string& name) const {
    return testbench::ReadFile(root_ / ("sys/arm0/" + name));
}

bool BoardTree::Has(const std::string& name) const {
    struct stat st {};
    return stat((root_ / ("sys/arm0/" + name)).c_str(), &st) == 0;
}

int FakeArmComms::Open(const std::string& unitPath, int flags) {
    if (unitPath != "/dev/arm-comms") {
        errno = ENOENT;
        return -1;
    }
    const bool forRequests = (flags & O_ACCMODE) == O_RDWR;
    if ((forRequests && failRequestOpen) || (!forRequests && failAnswerOpen)) {
        errno = EACCES;
        return -1;
    }
    const int fd = forRequests ? nextRequestFd_++ : kAnswerFd;
    open_.push_back(fd);
    return fd;
}

ssize_t FakeArmComms::Read(int fd, void* buffer, size_t size) {
    if (fd != kAnswerFd || pending_.fail) {
        errno = EIO;
        return -1;
    }
    const size_t n = std::min(size, pending_.bytes.size());
    std::memcpy(buffer, pending_.bytes.data(), n);
    pending_ = Answer{0, false, {}};
    return static_cast<ssize_t>(n);
}

ssize_t FakeArmComms::Write(int fd, const void* data, size_t size) {
    if (fd == kAnswerFd || failWrite) {
        errno = EIO;
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    requests.emplace_back(bytes, bytes + size);
    // "gps", command, length: the answer to that command is what arrives next.
    if (size >= 4) {
        auto it = answers.find(bytes[3]);
        pending_ = it != answers.end() ? it->second : Answer{0, false, {}};
    }
    return static_cast<ssize_t>(size);
}

int FakeArmComms::Close(int fd) {
    auto it = std::find(open_.begin(), open_.end(), fd);
    if (it == open_.end()) {
        errno = EBADF;
        return -1;
    }
    open_.erase(it);
    return 0;
}

int FakeArmComms::Ioctl(int, unsigned long, long) {
    errno = ENOTTY;
    return -1;
}

int FakeArmComms::WaitReadable(int fd, int) {
    if (fd != kAnswerFd) {
        errno = EBADF;
        return -1;
    }
    return pending_.wait;
}

namespace {

constexpr const char* kMarkerInterface = "com.velmora.test.Marker";

void FormatValue(sd_bus_message* m, char type, const char* contents, std::string& out);

std::string FormatAll(sd_bus_message* m) {
    std::string out;
    char type;
    const char* contents;
    bool first = true;
    while (sd_bus_message_peek_type(m, &type, &contents) > 0) {
        if (!first) out += ",";
        first = false;
        FormatValue(m, type, contents, out);
    }
    return out;
}

template <typename T>
std::string ReadBasic(sd_bus_message* m, char type) {
    T value{};
    if (sd_bus_message_read_basic(m, type, &value) < 0) throw std::runtime_error("cannot read a value");
    return std::to_string(value);
}

void FormatValue(sd_bus_message* m, char type, const char* contents, std::string& out) {
    switch (type) {
        case SD_BUS_TYPE_ARRAY:
        case SD_BUS_TYPE_STRUCT:
        case SD_BUS_TYPE_VARIANT:
        case SD_BUS_TYPE_DICT_ENTRY: {
            if (sd_bus_message_enter_container(m, type, contents) < 0)
                throw std::runtime_error("cannot enter");
            std::string inner = FormatAll(m);
            sd_bus_message_exit_container(m);
            if (type == SD_BUS_TYPE_ARRAY) {
                out += "[" + inner + "]";
            } else if (type == SD_BUS_TYPE_STRUCT) {
                out += "(" + inner + ")";
            } else if (type == SD_BUS_TYPE_DICT_ENTRY) {
                const size_t comma = inner.find(',');
                if (comma != std::string::npos) inner[comma] = '=';
                out += inner;
            } else {
                out += inner;
            }
            return;
        }
        case SD_BUS_TYPE_STRING:
        case SD_BUS_TYPE_OBJECT_PATH:
        case SD_BUS_TYPE_SIGNATURE: {
            const char* s = nullptr;
            if (sd_bus_message_read_basic(m, type, &s) < 0) throw std::runtime_error("cannot read a text");
            out += s;
            return;
        }
        case SD_BUS_TYPE_BYTE:
            out += ReadBasic<uint8_t>(m, type);
            return;
        case SD_BUS_TYPE_BOOLEAN:
            out += ReadBasic<int>(m, type);
            return;
        case SD_BUS_TYPE_INT16:
            out += ReadBasic<int16_t>(m, type);
            return;
        case SD_BUS_TYPE_UINT16:
            out += ReadBasic<uint16_t>(m, type);
            return;
        case SD_BUS_TYPE_INT32:
            out += ReadBasic<int32_t>(m, type);
            return;
        case SD_BUS_TYPE_UINT32:
            out += ReadBasic<uint32_t>(m, type);
            return;
        case SD_BUS_TYPE_INT64:
            out += ReadBasic<int64_t>(m, type);
            return;
        case SD_BUS_TYPE_UINT64:
            out += ReadBasic<uint64_t>(m, type);
            return;
        case SD_BUS_TYPE_DOUBLE:
            out += ReadBasic<double>(m, type);
            return;
        default:
            throw std::runtime_error(std::string("unexpected type ") + type);
    }
}

}  // namespace

std::string FormatArguments(sd_bus_message* message) {
    return FormatAll(message);
}

SignalRecorder::SignalRecorder(sd_bus* emitter) : emitter_(emitter) {
    const char* sender = nullptr;
    if (sd_bus_get_unique_name(emitter_, &sender) < 0) throw std::runtime_error("emitter has no name");
    if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("cannot open the user bus");
    if (sd_bus_match_signal(bus_, &slot_, sender, nullptr, nullptr, nullptr, OnSignal, this) < 0)
        throw std::runtime_error("cannot add the signal match");
}

SignalRecorder::~SignalRecorder() {
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

int SignalRecorder::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SignalRecorder*>(userdata);
    const char* member = sd_bus_message_get_member(message);
    const char* interface = sd_bus_message_get_interface(message);
    if (interface != nullptr && std::strcmp(interface, kMarkerInterface) == 0) {
        self->seen_.push_back("<marker>");
        return 0;
    }
    self->seen_.push_back(std::string(member ? member : "?") + "(" + FormatArguments(message) + ")");
    return 0;
}

std::vector<std::string> SignalRecorder::Collect() {
    if (sd_bus_emit_signal(emitter_, "/com/velmora/test", kMarkerInterface, "Marker", "") < 0 ||
        sd_bus_flush(emitter_) < 0) {
        throw std::runtime_error("cannot send the marker");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto marker = [this] { return std::find(seen_.begin(), seen_.end(), "<marker>") != seen_.end(); };
    while (!marker()) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the marker never came back");
        if (sd_bus_process(bus_, nullptr) == 0) sd_bus_wait(bus_, 100000);
    }
    auto end = std::find(seen_.begin(), seen_.end(), "<marker>");
    std::vector<std::string> before(seen_.begin(), end);
    seen_.erase(seen_.begin(), end + 1);
    return before;
}

}  // namespace murreltest
