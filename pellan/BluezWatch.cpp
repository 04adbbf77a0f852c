#include "BluezWatch.h"

#include <cstring>
#include <exception>
#include <utility>

#include "base/Log.h"
#include "korrin/DbusConnector.h"

namespace {
constexpr const char* kBluez = "org.bluez";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";

// Whether an InterfacesAdded "oa{sa{sv}}" announces the adapter.
bool AnnouncesAdapter(sd_bus_message* m) {
    const char* path = nullptr;
    if (sd_bus_message_read_basic(m, 'o', &path) <= 0 || strcmp(path, kAdapterPath) != 0) return false;
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) return false;
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        const char* interface = nullptr;
        if (sd_bus_message_read_basic(m, 's', &interface) <= 0) return false;
        if (strcmp(interface, kAdapterInterface) == 0) return true;
        if (sd_bus_message_skip(m, "a{sv}") < 0 || sd_bus_message_exit_container(m) < 0) return false;
    }
    return false;
}
}  // namespace

BluezWatch::BluezWatch(sd_event* event, Handler handler) : loop(event), changed(std::move(handler)) {}

BluezWatch::~BluezWatch() {
    ownerCall.reset();
    addedMatch.reset();
    ownerMatch.reset();
    lost.reset();
    if (bus) sd_bus_detach_event(bus.get());
}

int BluezWatch::Start() {
    int r = sd_bus_open_system(bus.out());
    if (r >= 0) r = Korrin::AttachToLoop(bus.get(), loop, lost);
    // Subscribed before the owner is asked for, so no change falls between the two.
    if (r >= 0)
        r = sd_bus_match_signal_async(bus.get(), ownerMatch.out(), kBusDaemon, "/org/freedesktop/DBus",
                                      kBusDaemon, "NameOwnerChanged", &BluezWatch::OnOwnerChanged, nullptr,
                                      this);
    if (r >= 0)
        r = sd_bus_match_signal_async(bus.get(), addedMatch.out(), kBluez, "/",
                                      "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
                                      &BluezWatch::OnInterfacesAdded, nullptr, this);
    if (r >= 0)
        r = sd_bus_call_method_async(bus.get(), ownerCall.out(), kBusDaemon, "/org/freedesktop/DBus",
                                     kBusDaemon, "GetNameOwner", &BluezWatch::OnOwnerReply, this, "s",
                                     kBluez);
    if (r < 0) Log(LOG_ERR, "BluezWatch: cannot follow BlueZ on the system bus: %d", r);
    return r < 0 ? r : 0;
}

void BluezWatch::SetOwner(const std::string& name) {
    if (name == owner) return;
    const bool was = Present();
    owner = name;
    if (Present() != was) Log(LOG_INFO, "BluezWatch: BlueZ is %s the system bus", was ? "off" : "on");
    Notify();
}

void BluezWatch::Notify() {
    try {
        if (changed) changed();
    } catch (const std::exception& e) {
        Log(LOG_ERR, "BluezWatch: handling a change of BlueZ failed: %s", e.what());
    }
}

int BluezWatch::OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezWatch*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || strcmp(name, kBluez) != 0) return 0;
    self->SetOwner(after ? after : "");
    return 0;
}

int BluezWatch::OnOwnerReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezWatch*>(userdata);
    const char* name = nullptr;
    // An error (NameHasNoOwner) leaves BlueZ away; the NameOwnerChanged match tells when it comes.
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "s", &name) > 0 && name)
        self->SetOwner(name);
    else
        self->Notify();
    return 0;
}

int BluezWatch::OnInterfacesAdded(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezWatch*>(userdata);
    // The match names the sender, but a signal sent to this connection directly is not filtered.
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || self->owner != sender) return 0;
    if (AnnouncesAdapter(m)) self->Notify();
    return 0;
}
