#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "clients/VuzazeContract.h"
#include "korrin/DbusObject.h"

namespace Vuzazed {

// The reel's distance counter: /com/velmora/common/Vuzaze1/reel/distance.
//
// The board counts either absolutely or relatively to the point where the user zeroed it. The
// absolute distance survives relative counting because the object keeps the last non-zero count
// it read in absolute mode and adds the relative count to it. That stored count starts at 0 with
// every object, so a reel that reconnects starts from the board's count again.
class DBusObjectReelDistance : public Korrin::DbusObject {
public:
    static constexpr const char* kPath = contract::reel_distance::kPath;
    static constexpr const char* kInterface = contract::reel::kInterface;

    // The board's count modes ("rel:" of the count attribute).
    static constexpr int kAbsolute = 0;
    static constexpr int kRelative = 1;

    // Registers the object, announces it (InterfacesAdded), switches a relatively counting board
    // to absolute counting and announces the distances.
    explicit DBusObjectReelDistance(sd_bus* bus);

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
    std::string GetMode() const;
    // "absolute" or "relative"; the board must hold a reel.
    int SetDistanceMode(const std::string& text);
    // Reads false; true zeroes the board's count.
    bool GetReset() const { return false; }
    int ZeroDistance(bool reset);
    void EmitDistanceChanged(const char* caller);

    int32_t absoluteCount = 0;
};

}  // namespace Vuzazed
