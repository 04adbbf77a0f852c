#pragma once

#include <cstdint>
#include <memory>

// gpsd's shared-memory export, as the time manager reads it: open, one sample, close. libgps sits
// behind the default source; unit tests hand in a fake, since a build machine runs no gpsd.
namespace ControllerDaemon {

// What one read of the export holds: gpsd's fix status (0 is no fix) and mode (2 2D, 3 3D), the
// fix's time and position.
struct GpsSample {
    int status = 0;
    int mode = 0;
    int64_t seconds = 0;      // since the epoch
    int64_t nanoseconds = 0;  // of that second
    double latitude = 0.0;    // degrees, north positive
    double longitude = 0.0;   // degrees, east positive
};

// An open export; destroying it closes it.
class GpsSession {
public:
    virtual ~GpsSession() = default;
    // 1 with a sample gpsd wrote since the open, 0 when it wrote none, negative on failure.
    virtual int Read(GpsSample& sample) = 0;
};

class GpsSource {
public:
    virtual ~GpsSource() = default;
    // Null when the export cannot be opened (no gpsd).
    virtual std::unique_ptr<GpsSession> Open() = 0;
};

// gpsd of this machine, through libgps.
std::shared_ptr<GpsSource> SystemGps();

}  // namespace ControllerDaemon
