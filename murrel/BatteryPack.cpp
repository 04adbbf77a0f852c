/*
 * Tracks one battery pack's samples in a ten-slot ring, averages them, and maps the means through
 * fixed tables to an icon, three warnings and a per-action permission. The pack's type decides how
 * it is judged: voltage types by voltage, the percentage type by percentage, a missing pack as
 * disconnected with every warning raised, and any other type not at all. AddSample recomputes the
 * means. The icon and warnings move only after five samples and while no hold-off counts down, and
 * announced changes set flags in powerPropertiesChanged_t.
 */
#include "BatteryPack.h"

#include "base/Log.h"

namespace Vuzazed {

namespace {

// The least voltage (mV) and charge percentage at which a pack permits each action.
struct Least {
    int32_t voltage;
    int32_t percentage;
};
// Indexed by action 0 to 3; only the last needs more.
constexpr std::array<Least, kPermittedActionCount> kActionLeast{{
    {16500, 7},
    {16500, 7},
    {16500, 7},
    {17000, 9},
}};

// A warning is raised below its limits; its log line names it.
struct WarningRule {
    Least limit;
    const char* logText;
    bool announced;  // whether LowBatteryWarnings carries it
};
// Indexed by Warning (kLow, kImminent, kShutdown); only kLow sets LowBatteryWarnings.
constexpr std::array<WarningRule, BatteryPack::kWarningCount> kWarningRules{{
    {{17000, 9}, "Battery Low battery warning state changed", true},
    {{16000, 5}, "Battery Below imminent power failure threshold state changed", false},
    {{15500, 2}, "Battery Below shutdown-now threshold state changed", false},
}};

// Level icons from the top: the first whose threshold the mean reaches.
struct IconStep {
    const char* icon;
    int32_t from;
};
// Ordered from the highest threshold down, since IconFor takes the first one reached: a mean of
// 17600 gives Part-Full, 16900 gives Empty.
constexpr std::array<IconStep, 5> kVoltageIcons{{
    {"Full", 18000},
    {"Part-Full", 17500},
    {"Part-Empty", 17000},
    {"Empty", 16800},
    {"Critical", 0},
}};
constexpr std::array<IconStep, 3> kPercentageIcons{{
    {"Green", 60},
    {"Yellow", 25},
    {"Red", 0},
}};

constexpr const char* kDisconnected = "Disconnected";

template <size_t N>
std::vector<std::string> Names(const std::array<IconStep, N>& steps) {
    std::vector<std::string> names;
    for (const IconStep& step : steps) names.emplace_back(step.icon);
    return names;
}

// Null only for a value below every threshold, that is a negative mean, as the last step starts at
// 0.
template <size_t N>
const char* IconFor(const std::array<IconStep, N>& steps, int32_t value) {
    for (const IconStep& step : steps) {
        if (value >= step.from) return step.icon;
    }
    return nullptr;
}

}  // namespace

BatteryPack::BatteryPack(const char* side) : side_(side) {}

// Any type not listed, the initial unknown one included, is judged not at all.
BatteryPack::Judged BatteryPack::JudgedBy(PelkoType type) {
    switch (type) {
        case PELKO_TYPE_VOLTAGE_0:
        case PELKO_TYPE_VOLTAGE_2:
        case PELKO_TYPE_VOLTAGE_4:
            return Judged::ByVoltage;
        case PELKO_TYPE_PERCENTAGE:
            return Judged::ByPercentage;
        case PELKO_TYPE_NONE:
            return Judged::Missing;
        default:
            return Judged::NotAtAll;
    }
}

// Types judged not at all get the voltage list.
const std::vector<std::string>& BatteryPack::AvailableIcons() const {
    static const std::vector<std::string> voltage = Names(kVoltageIcons);
    static const std::vector<std::string> percentage = Names(kPercentageIcons);
    static const std::vector<std::string> missing{kDisconnected};
    switch (JudgedBy(type_)) {
        case Judged::ByPercentage:
            return percentage;
        case Judged::Missing:
            return missing;
        default:
            return voltage;
    }
}

bool BatteryPack::TakeType(PelkoType type) {
    if (type == type_) return false;
    Log(LOG_INFO, "DBusObjectPower UpdateBatteryStateSamples - %s battery type changed from %i to %i\n",
        side_, static_cast<int>(type_), static_cast<int>(type));
    type_ = type;
    ringIndex_ = 0;
    sampleCount_ = 0;
    voltage_ = 0;
    percentage_ = 0;
    holdOff_ = 0;
    // A missing pack starts with every warning raised and any other type with none; a pack that is
    // not missing keeps its old icon until it settles.
    warnings_.fill(type == PELKO_TYPE_NONE);
    if (type == PELKO_TYPE_NONE) icon_ = kDisconnected;
    return true;
}

void BatteryPack::AddSample(int32_t voltage, int32_t percentage, Announced& announced,
                            powerPropertiesChanged_t& changed) {
    if (type_ == PELKO_TYPE_NONE) return;
    if (type_ == PELKO_TYPE_VOLTAGE_2 || type_ == PELKO_TYPE_VOLTAGE_4) percentage = 0;

    voltages_[ringIndex_] = voltage;
    percentages_[ringIndex_] = percentage;
    ringIndex_ = (ringIndex_ + 1) % kRingSize;
    if (sampleCount_ < kRingSize) ++sampleCount_;

    int64_t voltageSum = 0;
    int64_t percentageSum = 0;
    // Only the first sampleCount_ slots are summed, and these are exactly the filled ones because
    // the ring restarts at slot 0; 17000, 17100 and 17200 give a mean of 17100. The 64-bit sums
    // cannot overflow for ten 32-bit values.
    for (int i = 0; i < sampleCount_; ++i) {
        voltageSum += voltages_[i];
        percentageSum += percentages_[i];
    }
    voltage_ = static_cast<int32_t>(voltageSum / sampleCount_);
    percentage_ = static_cast<int32_t>(percentageSum / sampleCount_);

    // Each sample during a hold-off counts it down by one, so after a hold-off of 20 the 21st
    // sample is the first that can announce again.
    if (sampleCount_ < kSettledSamples || holdOff_ != 0) {
        if (holdOff_ != 0) --holdOff_;
        return;
    }

    if (voltage_ != announced.voltage) {
        Log(LOG_INFO, "%s %s: %i", side_, "Battery voltage changed", voltage_);
        changed.BatteryVoltages = true;
        announced.voltage = voltage_;
        holdOff_ = kHoldOffSamples;
    }
    // Percentage changes are announced only for the percentage type and start no hold-off.
    if (type_ == PELKO_TYPE_PERCENTAGE && percentage_ != announced.percentage) {
        Log(LOG_INFO, "%s %s: %i", side_, "Battery charge percentage changed", percentage_);
        changed.BatteryChargePercentages = true;
        announced.percentage = percentage_;
    }
    ChooseIcon(changed);
    UpdateWarnings(changed);
}

void BatteryPack::ChooseIcon(powerPropertiesChanged_t& changed) {
    const char* icon = nullptr;
    switch (JudgedBy(type_)) {
        case Judged::Missing:
            icon = kDisconnected;
            break;
        case Judged::ByPercentage:
            icon = IconFor(kPercentageIcons, percentage_);
            break;
        default:
            icon = IconFor(kVoltageIcons, voltage_);
            break;
    }
    // A negative mean reaches no step and keeps the icon shown.
    if (icon == nullptr || icon_ == icon) return;
    icon_ = icon;
    Log(LOG_INFO, "%s %s: %s", side_, "Battery level icon changed", icon);
    changed.BatteryLevelIcons = true;
}

void BatteryPack::UpdateWarnings(powerPropertiesChanged_t& changed) {
    for (int w = 0; w < kWarningCount; ++w) {
        const bool wanted = Below(static_cast<Warning>(w));
        if (wanted == warnings_[w]) continue;
        warnings_[w] = wanted;
        if (kWarningRules[w].announced) changed.LowBatteryWarnings = true;
        // Every flip starts a hold-off, including the warnings that LowBatteryWarnings does not
        // carry.
        holdOff_ = kHoldOffSamples;
        Log(LOG_INFO, "%s %s: %i", side_, kWarningRules[w].logText, wanted ? 1 : 0);
    }
}

bool BatteryPack::Below(Warning warning) const {
    const Least& limit = kWarningRules[warning].limit;
    switch (JudgedBy(type_)) {
        case Judged::ByVoltage:
            return voltage_ < limit.voltage;
        case Judged::ByPercentage:
            return percentage_ < limit.percentage;
        case Judged::Missing:
            // A missing pack is below every limit, matching the warnings TakeType raises for it.
            return true;
        default:
            return false;
    }
}

bool BatteryPack::SufficientFor(int action) const {
    // Out-of-range actions, missing packs and unjudged types never suffice; a voltage mean of
    // 16800 permits actions 0 to 2 but not 3.
    if (action < 0 || action >= kPermittedActionCount) return false;
    const Least& least = kActionLeast[action];
    switch (JudgedBy(type_)) {
        case Judged::ByVoltage:
            return voltage_ >= least.voltage;
        case Judged::ByPercentage:
            return percentage_ >= least.percentage;
        default:
            return false;
    }
}

}  // namespace Vuzazed
