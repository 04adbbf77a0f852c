/*
 * Reads gpsd's shared-memory export through libgps. SystemGps returns a source whose Open attaches
 * a session. Each session's Read copies the current fix into a GpsSample, and the export stays
 * attached until the session is destroyed.
 */
#include "GpsSource.h"

#include <gps.h>

namespace ControllerDaemon {

namespace {

class LibgpsSession : public GpsSession {
public:
    LibgpsSession() = default;
    ~LibgpsSession() override {
        if (open_) gps_close(&data_);
    }
    LibgpsSession(const LibgpsSession&) = delete;
    LibgpsSession& operator=(const LibgpsSession&) = delete;

    bool Open() {
        // open_ records the outcome so that the destructor calls gps_close only on an export that
        // was actually opened.
        open_ = gps_open(GPSD_SHARED_MEMORY, nullptr, &data_) == 0;
        return open_;
    }

    int Read(GpsSample& sample) override {
        // The export answers 0 while gpsd has not written since the open, or was writing.
        const int r = gps_read(&data_, nullptr, 0);
        // gps_read's result is mapped as follows: negative gives -1, zero gives 0 with the sample
        // left untouched, and positive fills the sample and gives 1.
        if (r <= 0) return r < 0 ? -1 : 0;
        sample.status = data_.fix.status;
        sample.mode = data_.fix.mode;
        // time_t is 32 bits on the unit; the widening keeps it.
        sample.seconds = static_cast<int64_t>(data_.fix.time.tv_sec);
        sample.nanoseconds = static_cast<int64_t>(data_.fix.time.tv_nsec);
        sample.latitude = data_.fix.latitude;
        sample.longitude = data_.fix.longitude;
        return 1;
    }

private:
    gps_data_t data_{};
    bool open_ = false;
};

class LibgpsSource : public GpsSource {
public:
    std::unique_ptr<GpsSession> Open() override {
        auto session = std::make_unique<LibgpsSession>();
        // A session that failed to open is destroyed here, and since open_ is false its destructor
        // skips gps_close.
        if (!session->Open()) return nullptr;
        return session;
    }
};

}  // namespace

std::shared_ptr<GpsSource> SystemGps() {
    return std::make_shared<LibgpsSource>();
}

}  // namespace ControllerDaemon
