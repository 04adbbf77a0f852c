#pragma once

#include <string>

namespace ControllerDaemon::mixer {

// The text after "item: " of the first line of an "amixer get" listing that holds "item:", its
// line end included; a ":" at or just before the line's end gives an empty text. False when no
// line holds it.
bool FindControlValue(const std::string& listing, const std::string& item, std::string& out);

// "Playback <raw> [<percent>%] [<dB>dB]" of a channel line; false unless all three are read.
bool ReadPlaybackVolume(const std::string& value, int& raw, int& percent, float& dB);

// "Playback <min> - <max>" of the "Limits" line; false unless both are read.
bool ReadPlaybackLimits(const std::string& value, int& min, int& max);

}  // namespace ControllerDaemon::mixer
