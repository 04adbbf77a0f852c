#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "korrin/Vtable.h"

namespace Vuzazed {

// The reel's distance counter: /com/velmora/common/Vuzaze1/reel/distance.
//
// The board counts either absolutely or relatively to the point where the user zeroed it. The
// absolute distance survives relative counting because the object keeps the last non-zero count
// it read in absolute mode and adds the relative count to it. That stored count starts at 0 with
// every object, so a reel that reconnects starts from the board's count again.
class DBusObjectReelDistance {
public:
    static constexpr const char* kPath = "/com/velmora/common/Vuzaze1/reel/distance";
    static constexpr const char* kInterface = "com.velmora.common.Vuzaze1.reel";

    // The board's count modes ("rel:" of the count attribute).
    static constexpr int kAbsolute = 0;
    static constexpr int kRelative = 1;

    // Registers the object, announces it (InterfacesAdded), switches a relatively counting board
    // to absolute counting and announces the distances.
    explicit DBusObjectReelDistance(sd_bus* bus);
    // Withdraws the object (InterfacesRemoved).
    ~DBusObjectReelDistance();
    DBusObjectReelDistance(const DBusObjectReelDistance&) = delete;
    DBusObjectReelDistance& operator=(const DBusObjectReelDistance&) = delete;

    // The board's count changed: takes a new absolute base in absolute mode and announces Mode,
    // Absolute, Relative and Total.
    void UpdateCount();
    // The datalink asked for a zero: announces the distances, then forgets the absolute base.
    void ZeroDLS();

    int32_t GetAbsoluteReelCount();
    int32_t GetRelativeReelCount();
    int32_t GetTotalReelCount();

private:
    void InitializeVtable();
    // "absolute", "relative" or "unknown".
    static std::string GetMode();
    int SetDistanceMode(sd_bus_message* value);
    int ZeroDistance(sd_bus_message* value);
    void EmitDistanceChanged(const char* caller);

    static int GetProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int SetProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* value, void* userdata, sd_bus_error* error);

    sd_bus* bus;
    sdbus_utils::vtable::Vtable vtable;
    sd_bus_slot* slot = nullptr;
    int32_t absoluteCount = 0;
};

}  // namespace Vuzazed
