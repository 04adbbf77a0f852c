#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/PowerTypes.h"

namespace Vuzazed {

// One battery pack as the power object follows it: the last ten samples and their means, the
// level icon and the three warning flags. Icons and warnings move only once the pack holds enough
// samples and no hold-off is running, so a pack that settles after a change is not announced at
// every sample.
class BatteryPack {
public:
    static constexpr int kRingSize = 10;
    static constexpr int kSettledSamples = 5;
    static constexpr int kHoldOffSamples = 20;

    // The voltage and percentage last announced. One of each serves both packs.
    struct Announced {
        int32_t voltage = 0;
        int32_t percentage = 0;
    };

    enum Warning { kLow, kImminent, kShutdown, kWarningCount };

    // `side` names the pack in the log: "Right" or "Left".
    explicit BatteryPack(const char* side);

    // Takes the type the battery attribute reports. A new type starts the pack afresh: no samples,
    // the warnings of a missing battery when it is one, and "Disconnected" for a missing battery.
    // False when the type is the one held.
    bool TakeType(PelkoType type);

    // Adds one sample (nothing for a missing battery; types 2 and 4 count 0 %), recomputes the
    // means and, when the pack has settled, its icon and warnings. Sets the flags of the
    // properties that changed.
    void AddSample(int32_t voltage, int32_t percentage, Announced& announced,
                   powerPropertiesChanged_t& changed);

    // Whether the pack's means reach what `action` (0 to 3) needs.
    bool SufficientFor(int action) const;
    // Whether the pack's means are below a warning's limit.
    bool Below(Warning warning) const;

    PelkoType Type() const { return type_; }
    int32_t Voltage() const { return voltage_; }
    int32_t Percentage() const { return percentage_; }
    const std::string& Icon() const { return icon_; }
    // The icons this type of pack can show.
    const std::vector<std::string>& AvailableIcons() const;
    bool Warned(Warning warning) const { return warnings_[warning]; }
    int SampleCount() const { return sampleCount_; }
    int HoldOff() const { return holdOff_; }

    // Whether a pack of this type counts as settled for announcements whatever its samples.
    bool Settled() const { return type_ == PELKO_TYPE_NONE || sampleCount_ >= kSettledSamples; }

private:
    enum class Judged { ByVoltage, ByPercentage, Missing, NotAtAll };
    static Judged JudgedBy(PelkoType type);
    void ChooseIcon(powerPropertiesChanged_t& changed);
    void UpdateWarnings(powerPropertiesChanged_t& changed);

    const char* side_;
    PelkoType type_ = PELKO_TYPE_UNKNOWN;
    std::array<int32_t, kRingSize> voltages_{};
    std::array<int32_t, kRingSize> percentages_{};
    int ringIndex_ = 0;
    int sampleCount_ = 0;
    int32_t voltage_ = 0;
    int32_t percentage_ = 0;
    std::string icon_ = "Disconnected";
    std::array<bool, kWarningCount> warnings_{};
    int holdOff_ = 0;
};

}  // namespace Vuzazed
