#pragma once

#include <systemd/sd-bus.h>

#include <cstring>
#include <string>

namespace korrin_detail {

// The connection a call runs on: the caller's, or one of its own that dies with the call.
class CallBus {
public:
    explicit CallBus(sd_bus* given) : bus_(given) {}
    ~CallBus() {
        if (owned_) sd_bus_flush_close_unref(bus_);
    }
    CallBus(const CallBus&) = delete;
    CallBus& operator=(const CallBus&) = delete;

    // 0 when a connection is there to use, else the negative errno of opening one.
    int Open() {
        if (bus_) return 0;
        int r = sd_bus_open_user(&bus_);
        if (r < 0) {
            bus_ = nullptr;
            return r;
        }
        owned_ = true;
        return 0;
    }
    sd_bus* get() const { return bus_; }

private:
    sd_bus* bus_;
    bool owned_ = false;
};

class Message {
public:
    Message() = default;
    ~Message() { sd_bus_message_unref(message_); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    sd_bus_message** out() { return &message_; }
    sd_bus_message* get() const { return message_; }

private:
    sd_bus_message* message_ = nullptr;
};

class ErrorRecord {
public:
    ErrorRecord() = default;
    ~ErrorRecord() { sd_bus_error_free(&error_); }
    ErrorRecord(const ErrorRecord&) = delete;
    ErrorRecord& operator=(const ErrorRecord&) = delete;

    sd_bus_error* get() { return &error_; }
    // The D-Bus error text when there is one, else the text of the errno.
    std::string Text(int r) const {
        if (error_.message && *error_.message) return error_.message;
        return strerror(r < 0 ? -r : r);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace korrin_detail
