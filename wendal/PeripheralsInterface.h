#pragma once

#include <sigc++/sigc++.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "InformationInterface.h"
#include "base/Handles.h"
#include "clients/SystemContract.h"
#include "korrin/DbusObject.h"

// Whether an entry directly inside `folder` has a name holding every one of `parts` (`all`) or
// any of them. A missing folder is false, silently; a folder that cannot be walked is false and
// logged.
bool FileUnderFolder(const std::string& folder, const std::vector<std::string>& parts, bool all);

// com.velmora.common.System1.Peripherals: a keyboard and a GPS receiver, from the model or from
// the device nodes that appear when one is plugged in, looked at again every period.
class PeripheralsInterface : public Korrin::DbusObject {
public:
    explicit PeripheralsInterface(sd_event* loop, std::chrono::microseconds period = std::chrono::seconds(1));

    // A detected value changed: (new value, property name). Not raised for the first detection.
    sigc::signal<void, bool, std::string> changed;

    // The change signal's announcer: PropertiesChanged of that property.
    void Announce(bool value, const std::string& property);

private:
    static int OnTimer(sd_event_source* source, uint64_t usec, void* userdata);
    void Detect();
    bool Keyboard() const { return keyboard_; }
    bool Gps() const { return gps_; }

    bool keyboard_ = false;
    bool gps_ = false;
    uint64_t periodUsec_;
    base::EventSource timer_;
};

// com.velmora.common.System1.Display: the panel's size and contrast control, read from the
// model on every request.
class DisplayInterface : public Korrin::DbusObject {
public:
    DisplayInterface();

private:
    int32_t Height() const;
    int32_t Width() const;
    bool ContrastControl() const;
};

// Whether the unit's panel has a contrast control: the identity's contrast_control, false when
// missing.
bool PanelHasContrastControl();
