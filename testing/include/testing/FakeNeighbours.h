#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/DbusMock.h"
#include "testing/TempDir.h"
#include "testing/TypedValue.h"

// The unit's storage, jobs and video daemons on the test's user bus, acting as the daemons do
// for a controller that records into the current job (testing/dbusmock/storage.py, jobs.py and
// video.py describe each stand-in). Built together they fit: the jobs daemon's current job has its
// folder on the storage daemon's device. Beside them the sync daemon (sync.py) and, on the system
// bus, systemd-timedated (dbusmock's own template).
namespace testbench {

// com.velmora.common.StorageDaemon1 with one device mounted at a temporary folder of its own.
class FakeStorage {
public:
    static constexpr const char* kBusName = "com.velmora.common.StorageDaemon1";
    static constexpr const char* kRootPath = "/com/velmora/common/StorageDaemon1";
    static constexpr const char* kDeviceInterface = "com.velmora.common.StorageDaemon1.Device";
    static constexpr const char* kDeviceId = "sda1";

    FakeStorage();

    // Where the device is mounted (a folder that exists).
    const std::string& MountPoint() const { return mount_.Path(); }
    static std::string DevicePath(const std::string& id = kDeviceId) {
        return std::string(kRootPath) + "/" + id;
    }

    // InterfacesRemoved of the device, which then is gone.
    void RemoveDevice(const std::string& id = kDeviceId);
    // Stores the values on the device (or the root) and announces them in one PropertiesChanged,
    // typed as given.
    void SetValues(const std::string& path, const TypedValues& values);

    DbusMock& Mock() { return mock_; }

private:
    TempDir mount_;
    DbusMock mock_;
};

// com.velmora.common.JobsManagerDaemon1 with a current job whose folder lies on a device: it hands
// out media path components with new stems and keeps the media items it is given.
class FakeJobs {
public:
    static constexpr const char* kBusName = "com.velmora.common.JobsManagerDaemon1";
    static constexpr const char* kPath = "/com/velmora/common/JobsManagerDaemon1";
    static constexpr const char* kJobId = "job-1";

    // The current job kJobId on `deviceId`, its folder `folder` (created by whoever records).
    FakeJobs(const std::string& deviceId, const std::string& folder);

    const std::string& Folder() const { return folder_; }
    // From now on `member` answers `code` and keeps nothing; 0 lets it act again. Code 7 on
    // GetNewMediaPathComponents is "no current job".
    void Refuse(const std::string& member, int32_t code);
    // The kept media items as [kind, file, id] rows of a JSON list, e.g. [["Video", "/x.mp4", "item-2"]].
    std::string MediaItems() const;

    DbusMock& Mock() { return mock_; }

private:
    std::string folder_;
    DbusMock mock_;
};

// com.velmora.common.Video1 whose record and playback methods change its states and file names
// (announced with PropertiesChanged) and whose Snapshot writes a small file.
class FakeVideo {
public:
    static constexpr const char* kBusName = "com.velmora.common.Video1";
    static constexpr const char* kPath = "/com/velmora/common/Video1";
    static constexpr const char* kInterface = "com.velmora.common.Video1.Control";

    FakeVideo();

    // What a capture or playback method (StartRecording, SeekPlayback, ...) answers from now on;
    // anything but 0 changes nothing.
    void SetAnswer(const std::string& method, int32_t answer);
    // A method that from now on holds the video daemon `seconds` before it acts and answers.
    void SetDelay(const std::string& method, double seconds);
    // A growth signal ("VideoGrew", "DruvetGrew", "AutoLogGrew") with the file and the flag.
    void Grow(const std::string& member, const std::string& file, bool nearLimit);
    // Stores the values and announces them, e.g. {{"RecordingState", TypedValue::Int32(-1)}} for a
    // recording that failed.
    void SetValues(const TypedValues& values);
    // A property as a client reads it now.
    WireValue Read(const std::string& name) const;

    DbusMock& Mock() { return mock_; }

private:
    DbusMock mock_;
};

// com.velmora.common.SyncDaemon1, with no sync running until SetActive.
class FakeSync {
public:
    static constexpr const char* kBusName = "com.velmora.common.SyncDaemon1";
    static constexpr const char* kPath = "/com/velmora/common/SyncDaemon1";

    FakeSync();

    // HasActiveSyncs from now on, announced with PropertiesChanged.
    void SetActive(bool active);

    DbusMock& Mock() { return mock_; }

private:
    DbusMock mock_;
};

// org.freedesktop.timedate1 on the test's system bus: SetTimezone changes Timezone, SetTime and
// SetNTP are recorded and change nothing else (no test sets the machine's clock).
class FakeTimedated {
public:
    static constexpr const char* kBusName = "org.freedesktop.timedate1";
    static constexpr const char* kPath = "/org/freedesktop/timedate1";
    static constexpr const char* kInterface = "org.freedesktop.timedate1";

    explicit FakeTimedated(const std::string& zone = "ZUD/Paris");

    // The Timezone property as a client reads it now.
    std::string Zone() const;
    // Each call of `method` so far, its arguments as text joined by ",", e.g. "ZUD/Paris,false".
    std::vector<std::string> Calls(const std::string& method) const;
    void ClearCalls() const { mock_.ClearCalls(kPath); }

    DbusMock& Mock() { return mock_; }

private:
    DbusMock mock_;
};

}  // namespace testbench
