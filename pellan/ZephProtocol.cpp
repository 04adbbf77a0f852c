#include "ZephProtocol.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "ScanResponseUtils.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "base/LogThrottle.h"

namespace Zeph {

namespace {
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A camera that sends garbage sends it as fast as the link goes. Notifications arrive on the
// layer's thread, not the loop, so the throttle is guarded here and has no timer of its own: the
// loop's timer (while a loop is attached) sends a burst's count once its window has passed.
struct UnknownFrameLog {
    std::mutex mutex;
    std::unique_ptr<base::LogThrottle> throttle;
    sd_event* loop = nullptr;
    std::optional<base::LoopQueue::Sender> toLoop;
    base::EventSource timer;  // the loop's; touched on the loop thread only
    bool flushDue = false;    // a flush is posted or armed
};

UnknownFrameLog& Frames() {
    static UnknownFrameLog log;
    return log;
}

base::LogThrottle& UnknownFramesThrottle(base::LogThrottle::Clock clock = {}) {
    auto& throttle = Frames().throttle;
    if (!throttle || clock)
        throttle = std::make_unique<base::LogThrottle>(
            [](unsigned held) { Log(LOG_ERR, "Unknown notification types: %u more not logged", held); },
            nullptr, base::LogThrottle::kDefaultWindowMs,
            clock ? std::move(clock) : base::LogThrottle::Clock(base::LogThrottle::MonotonicMilliseconds));
    return *throttle;
}

void ArmFlush(sd_event* loop);

int OnFlush(sd_event_source*, uint64_t, void*) {
    UnknownFrameLog& log = Frames();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.flushDue = false;
    if (!log.loop) return 0;
    UnknownFramesThrottle().Poll();
    // Early by the throttle's clock: once more at the end of the window.
    if (UnknownFramesThrottle().Held() > 0) ArmFlush(log.loop);
    return 0;
}

// On the loop thread, with the log's mutex held.
void ArmFlush(sd_event* loop) {
    UnknownFrameLog& log = Frames();
    const uint64_t window = static_cast<uint64_t>(base::LogThrottle::kDefaultWindowMs) * 1000;
    int r = log.timer ? sd_event_source_set_time_relative(log.timer.get(), window)
                      : sd_event_add_time_relative(loop, log.timer.out(), CLOCK_MONOTONIC, window, 0, OnFlush,
                                                   nullptr);
    if (r >= 0) r = sd_event_source_set_enabled(log.timer.get(), SD_EVENT_ONESHOT);
    log.flushDue = r >= 0;
    if (r < 0) Log(LOG_WARNING, "Unknown notification types: cannot schedule the count: %d", r);
}

// With the log's mutex held, on any thread: the count of the burst goes out after its window.
void ScheduleFlush() {
    UnknownFrameLog& log = Frames();
    if (log.flushDue || !log.loop) return;
    sd_event* loop = log.loop;
    log.flushDue = log.toLoop && log.toLoop->Post([loop] {
        UnknownFrameLog& frames = Frames();
        std::lock_guard<std::mutex> lock(frames.mutex);
        if (frames.loop == loop) ArmFlush(loop);
    });
}
}  // namespace

Bytes ReadVersionRequest() {
    return Text("RV\r");
}
Bytes ReadPowerRequest() {
    return Text("RP\r");
}
Bytes ReadWifiRequest() {
    return Text("RF\r");
}

Bytes SetPowerRequest(uint8_t letter) {
    std::string request = "WPX\r";
    request[2] = static_cast<char>(letter);
    return Text(request);
}

Bytes SetBandRequest(const std::string& band) {
    std::string request = "WFX.XU\r";
    request.replace(request.find("X.X"), 3, band);
    request[request.find('U')] = 'G';
    return Text(request);
}

Frame ReadFrame(const Bytes& value) {
    Frame frame;
    if (value.empty()) return frame;
    switch (value[0]) {
        case 'V':
            if (value.size() != 4) break;
            frame.kind = Frame::Kind::Version;
            for (size_t i = 1; i <= 2 && std::isdigit(value[i]); ++i)
                frame.version = static_cast<uint8_t>(frame.version * 10 + (value[i] - '0'));
            break;
        case 'P':
            if (value.size() != 3) break;
            frame.kind = Frame::Kind::Power;
            frame.letter = value[1];
            break;
        case 'F':
            if (value.size() != 6) break;
            frame.kind = Frame::Kind::Wifi;
            // The band reaches the camera's documents: bytes outside printable ASCII stay out.
            frame.band = ScanResponse::Utils::Printable(std::string(value.begin() + 1, value.begin() + 4));
            frame.letter = value[4];
            break;
        default:
            break;
    }
    return frame;
}

UnknownFrameCounts::UnknownFrameCounts(sd_event* loop, base::LoopQueue::Sender toLoop) {
    UnknownFrameLog& log = Frames();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.timer.reset();
    log.flushDue = false;
    log.loop = loop;
    log.toLoop = std::move(toLoop);
}

UnknownFrameCounts::~UnknownFrameCounts() {
    UnknownFrameLog& log = Frames();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.loop = nullptr;
    log.toLoop.reset();
    log.timer.reset();
    log.flushDue = false;
    UnknownFramesThrottle().Flush();
}

void SetNotificationLogClock(base::LogThrottle::Clock clock) {
    std::lock_guard<std::mutex> lock(Frames().mutex);
    UnknownFramesThrottle(clock ? std::move(clock)
                                : base::LogThrottle::Clock(base::LogThrottle::MonotonicMilliseconds));
}

void HandleZephNotification(BluetoothGattCharacteristic& /*characteristic*/, const Bytes& value,
                            const std::shared_ptr<ScannedDevice::RemoteCamera>& camera) {
    if (value.empty() || !camera) return;
    const Frame frame = ReadFrame(value);
    const std::string clipped = base::Clipped(camera->name);
    const char* name = clipped.c_str();
    switch (frame.kind) {
        case Frame::Kind::Version:
            camera->SetBleVersion(frame.version);
            Log(LOG_INFO, "%s: BLE Version: %d", name, static_cast<int>(frame.version));
            return;
        case Frame::Kind::Wifi:
            camera->SetWifiFrequency(frame.band);
            camera->SetWifiState(frame.letter);
            Log(LOG_INFO, "%s: WiFi State: %c WiFi Freq: %s", name, frame.letter, frame.band.c_str());
            return;
        case Frame::Kind::Power:
            camera->SetPowerState(frame.letter);
            Log(LOG_INFO, "%s: Power Status: %c", name, frame.letter);
            return;
        case Frame::Kind::None:
            break;
    }
    std::lock_guard<std::mutex> lock(Frames().mutex);
    if (!UnknownFramesThrottle().Allow()) {
        ScheduleFlush();
        return;
    }
    Log(LOG_ERR, "Unknown notification type found: 0x%x", static_cast<unsigned>(value[0]));
    Log(LOG_INFO, "Contents: %s", base::Clipped(ScanResponse::Utils::HexString(value)).c_str());
}

}  // namespace Zeph
