#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstring>
#include <string>
#include <utility>

// The one set of owners of sd-bus and sd-event handles. Every object that holds a bus, slot,
// message, event source or error record holds it in one of these, so no path can leak it or
// release it twice.
namespace base {

// Owns one reference of a handle and gives it back with Release on destruction or reset.
template <typename T, T* (*Release)(T*)>
class Handle {
public:
    Handle() = default;
    // Takes over a reference the caller holds.
    explicit Handle(T* adopted) : handle_(adopted) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // For the sd-bus calls that hand out a new reference; whatever was held is released first.
    T** out() {
        reset();
        return &handle_;
    }
    // Gives up ownership without releasing.
    T* release() { return std::exchange(handle_, nullptr); }
    void reset(T* adopted = nullptr) {
        T* old = std::exchange(handle_, adopted);
        if (old) Release(old);
    }

private:
    T* handle_ = nullptr;
};

// A connection this side opened and ends: queued messages are flushed, then it is closed.
using Bus = Handle<sd_bus, sd_bus_flush_close_unref>;
// A connection to a remote peer that may never answer: closed without a flush.
using RemoteBus = Handle<sd_bus, sd_bus_close_unref>;
// A reference on a connection someone else opened and closes.
using BusRef = Handle<sd_bus, sd_bus_unref>;
using Slot = Handle<sd_bus_slot, sd_bus_slot_unref>;
using Message = Handle<sd_bus_message, sd_bus_message_unref>;
// An event source is disabled before its last reference goes, so a source that someone else
// still references (sd-event itself, while dispatching) never fires for a dead owner.
using EventSource = Handle<sd_event_source, sd_event_source_disable_unref>;
// A reference on an event source that may be left to the loop (made floating) when its owner goes:
// released without disabling it, so the loop still does the source's work after the owner.
using EventSourceRef = Handle<sd_event_source, sd_event_source_unref>;
using Event = Handle<sd_event, sd_event_unref>;

// An sd_bus_error record, freed on destruction.
class Error {
public:
    Error() = default;
    ~Error() { sd_bus_error_free(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    sd_bus_error* get() { return &error_; }
    const sd_bus_error* get() const { return &error_; }
    bool IsSet() const { return sd_bus_error_is_set(&error_); }
    const char* Name() const { return error_.name ? error_.name : ""; }
    // The D-Bus error text; empty when no call has filled the record.
    const char* Message() const { return error_.message ? error_.message : ""; }
    // The D-Bus error text when there is one, else the text of the errno.
    std::string Text(int r) const {
        if (error_.message && *error_.message) return error_.message;
        return strerror(r < 0 ? -r : r);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace base
