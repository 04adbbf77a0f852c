// What amixer prints, over arbitrary bytes: the first byte chooses the item looked for (even
// "Front Left", odd "Limits"), the rest is the listing. A value that is not the tail of one line
// of the listing (a line end only at its end), or a read that throws, is a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MixerText.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string item = data[0] % 2 == 0 ? "Front Left" : "Limits";
    const std::string listing(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string value = "unchanged";
    if (!ControllerDaemon::mixer::FindControlValue(listing, item, value)) {
        Check(value == "unchanged");
        Check(listing.find(item + ":") == std::string::npos);
        return 0;
    }
    Check(value.empty() || listing.find(value) != std::string::npos);
    const size_t lineEnd = value.find('\n');
    Check(lineEnd == std::string::npos || lineEnd + 1 == value.size());

    int raw = -7, percent = -7, min = -7, max = -7;
    float dB = -7;
    if (!ControllerDaemon::mixer::ReadPlaybackVolume(value, raw, percent, dB))
        Check(raw == -7 && percent == -7 && dB == -7);
    if (!ControllerDaemon::mixer::ReadPlaybackLimits(value, min, max)) Check(min == -7 && max == -7);
    return 0;
}
