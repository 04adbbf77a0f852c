#include "BluezWatch.h"

#include <exception>
#include <utility>

#include "base/Log.h"
#include "base/LogText.h"
#include "clients/SignalReaders.h"
#include "korrin/StandardSignals.h"

namespace {
constexpr const char* kBluez = "org.bluez";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
}  // namespace

BluezWatch::BluezWatch(sd_event* event, Handler handler)
    : loop(event), changed(std::move(handler)), listener(event, Korrin::BusKind::System) {}

int BluezWatch::Start() {
    // The bus daemon's own signal: the sender is compared as it stands, so one sent here by any
    // other connection is dropped. Subscribed before BlueZ's owner is learnt, so no change falls
    // between the two.
    int r = listener.Listen({kBusDaemon, "/org/freedesktop/DBus", kBusDaemon}, Korrin::kNameOwnerChanged,
                            [this](const std::string& name, const std::string&, const std::string& after) {
                                if (name == kBluez) SetOwner(after);
                            });
    // Handed on only from the connection that owns org.bluez now; a malformed one is dropped
    // without a line.
    if (r >= 0)
        r = listener.Listen(
            clients::InterfaceAdded({kBluez, "/", "org.freedesktop.DBus.ObjectManager"}, kAdapterInterface,
                                    [this](const std::string& path, sdbus_utils::PropertyMap&) {
                                        if (path == kAdapterPath) Notify();
                                    }));
    if (r >= 0) r = sd_event_add_defer(loop, firstLook.out(), &BluezWatch::OnFirstLook, this);
    if (r >= 0) r = sd_event_source_set_enabled(firstLook.get(), SD_EVENT_ONESHOT);
    if (r < 0) {
        Log(LOG_ERR, "BluezWatch: cannot follow BlueZ on the system bus: %d", r);
        listener.Disconnect();
    }
    return r < 0 ? r : 0;
}

int BluezWatch::OnFirstLook(sd_event_source*, void* userdata) {
    auto* self = static_cast<BluezWatch*>(userdata);
    // Without an owner BlueZ is away; NameOwnerChanged tells when it comes.
    const std::string now = self->listener.OwnerOf(kBluez);
    if (!now.empty())
        self->SetOwner(now);
    else
        self->Notify();
    return 0;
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
        Log(LOG_ERR, "BluezWatch: handling a change of BlueZ failed: %s", base::Clipped(e.what()).c_str());
    }
}
