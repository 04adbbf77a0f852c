#include "ZephProtocol.h"

#include <cctype>
#include <memory>
#include <mutex>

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
// layer's thread, not the loop, so the throttle has no timer and is guarded here.
std::mutex unknownFramesMutex;
std::unique_ptr<base::LogThrottle>& UnknownFrames() {
    static std::unique_ptr<base::LogThrottle> throttle;
    return throttle;
}
base::LogThrottle& UnknownFramesThrottle(base::LogThrottle::Clock clock = {}) {
    auto& throttle = UnknownFrames();
    if (!throttle || clock)
        throttle = std::make_unique<base::LogThrottle>(
            [](unsigned held) { Log(LOG_ERR, "Unknown notification types: %u more not logged", held); },
            nullptr, base::LogThrottle::kDefaultWindowMs,
            clock ? std::move(clock) : base::LogThrottle::Clock(base::LogThrottle::MonotonicMilliseconds));
    return *throttle;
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

void SetNotificationLogClock(base::LogThrottle::Clock clock) {
    std::lock_guard<std::mutex> lock(unknownFramesMutex);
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
    std::lock_guard<std::mutex> lock(unknownFramesMutex);
    if (!UnknownFramesThrottle().Allow()) return;
    Log(LOG_ERR, "Unknown notification type found: 0x%x", static_cast<unsigned>(value[0]));
    Log(LOG_INFO, "Contents: %s", base::Clipped(ScanResponse::Utils::HexString(value)).c_str());
}

}  // namespace Zeph
