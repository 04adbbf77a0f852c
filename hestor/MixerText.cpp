/*
 * Pulls values out of text printed by amixer: the value text of the first line naming a control
 * item, and the numbers of a playback volume or limits value. The two number parsers write their
 * outputs only after sscanf has read every field, so a partial match leaves the caller's variables
 * as they were.
 */
#include "MixerText.h"

#include <cstdio>

namespace ControllerDaemon::mixer {

bool FindControlValue(const std::string& listing, const std::string& item, std::string& out) {
    const std::string search = item + ":";
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        end = end == std::string::npos ? listing.size() : end + 1;
        const std::string line = listing.substr(start, end - start);
        start = end;
        // The match may fall anywhere in the line, not only at its start; for example, item "Left"
        // matches a line holding "Front Left:".
        if (line.find(search) == std::string::npos) continue;
        const size_t colon = line.find(':');
        // The value starts two characters past the line's first colon, which need not be the colon
        // of `item`. For example, "  Limits: Playback 0 - 87\n" gives "Playback 0 - 87\n".
        out = colon + 2 < line.size() ? line.substr(colon + 2) : std::string();
        return true;
    }
    return false;
}

bool ReadPlaybackVolume(const std::string& value, int& raw, int& percent, float& dB) {
    int r = 0, p = 0;
    float d = 0;
    if (std::sscanf(value.c_str(), "Playback %d [%d%%] [%fdB]", &r, &p, &d) != 3) return false;
    raw = r;
    percent = p;
    dB = d;
    return true;
}

bool ReadPlaybackLimits(const std::string& value, int& min, int& max) {
    int lo = 0, hi = 0;
    if (std::sscanf(value.c_str(), "Playback %d - %d", &lo, &hi) != 2) return false;
    min = lo;
    max = hi;
    return true;
}

}  // namespace ControllerDaemon::mixer
