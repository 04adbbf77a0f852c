#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <string>

#include "korrin/DbusListener.h"

// The outside signals the remote camera daemon follows, each source on a connection of its own
// attached to the daemon's loop. A listener only turns signals into its own sigc++ signals.
namespace Dbus {

// Korrin's listener on the bus that Connect names, with the results and lines the daemon's
// start-up answers; each listener below adds its rows in RegisterHandlers.
class DbusListener {
public:
    explicit DbusListener(sd_event* loop);
    virtual ~DbusListener();
    DbusListener(const DbusListener&) = delete;
    DbusListener& operator=(const DbusListener&) = delete;

    // Opens the user bus (or the system bus), attaches it to the loop, so that losing it ends the
    // loop, and adds the listener's matches. 0; -1 when already connected, -2 when the bus cannot
    // be opened, -3 when it cannot be attached, -7 when a match cannot be added. Nothing is left
    // open after a failure.
    int32_t Connect(bool userBus);

    sd_bus* GetBus() const { return listener_ ? listener_->GetBus() : nullptr; }

protected:
    virtual int32_t RegisterHandlers();
    // A typed match that lives as long as the connection (Korrin::Subscription); a signal reaches
    // its callback only when the connection that owns the match's sender sent it.
    int Listen(const Korrin::SignalSubscription& subscription) { return listener_->Listen(subscription); }

private:
    sd_event* loop_;
    std::unique_ptr<Korrin::DbusListener> listener_;  // null until Connect
};

// The network daemon's Wi-Fi mode, address and SSID (user bus).
class DbusListenerNetworkVelmora : public DbusListener {
public:
    using DbusListener::DbusListener;

    sigc::signal<void, const std::string&> modeChanged;
    sigc::signal<void, const std::string&> ipAddressChanged;
    sigc::signal<void, const std::string&> ssidChanged;

protected:
    int32_t RegisterHandlers() override;
};

// systemd-networkd's operational state of each link (system bus). The link index is raised as
// the decimal text networkctl lists in its IDX column.
class DbusListenerNetworkd : public DbusListener {
public:
    using DbusListener::DbusListener;

    sigc::signal<void, const std::string&, const std::string&> linkStateChanged;  // index, state

    // The link index of a link object path ("/org/freedesktop/network1/link/_312" -> "12"); empty
    // for any other path and for a label that is not a number.
    static std::string LinkIndex(const char* path);

protected:
    int32_t RegisterHandlers() override;
};

// The Bluetooth daemon's remote cameras (user bus); the documents are passed on unread.
class DbusListenerBluetooth : public DbusListener {
public:
    using DbusListener::DbusListener;

    sigc::signal<void, const std::string&> discoveredRemoteCamera;
    sigc::signal<void, const std::string&> newZephBleData;
    sigc::signal<void, bool, const std::string&> configuredZephBle;
    // The Bluetooth daemon's name has lost its owner (the bus daemon's NameOwnerChanged).
    sigc::signal<void> nameLost;

protected:
    int32_t RegisterHandlers() override;
};

}  // namespace Dbus
