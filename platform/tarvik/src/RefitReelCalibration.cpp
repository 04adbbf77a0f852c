#include "tarvik/RefitReelCalibration.h"

#include <Eigen/QR>
#include <algorithm>
#include <cmath>

namespace Velmora::Reel::Calibration {

namespace {

// The drum every refittable reel shares in this model (README.md).
constexpr double kPulsesPerTurn = 4096.0;
constexpr double kCoreRadius = 0.125;  // metres, to the drum's surface
constexpr double kLayerPitch = 0.011;  // metres, one layer of cable on top of the other
constexpr double kCentimetresPerMetre = 100.0;
constexpr double kPi = 3.14159265358979323846;
// Points of the pay-out at which the model is sampled for the fit.
constexpr int kSamples = 64;

// The cable on the drum, from its inner end (position 0, fixed to the core) to its outer end
// (position length). With n layers per 100 m every layer holds 100 / n metres; the cable of
// layer k leaves the drum at the middle of that layer, kCoreRadius + (k + 1/2) kLayerPitch.
class Drum {
public:
    Drum(double length, int layersPer100m)
        : length_(length), layerLength_(layersPer100m > 0 ? 100.0 / layersPer100m : 0.0) {}

    double Length() const { return length_; }

    // The pulses the counter gives while the cable between the positions `from` and `to`
    // (0 <= from < to <= length) leaves the drum.
    //
    // The walk goes down by layer index, not by asking again which layer holds the cable below
    // each layer's start: layer * layerLength_ / layerLength_ can round above the layer, so a
    // position that is exactly a layer's start may be taken for that layer again and the walk
    // would never move. Counting the index down ends after at most LayerBelow(to) + 1 steps, and
    // a layer whose start the rounding put at or above the position adds nothing.
    double PulsesBetween(double from, double to) const {
        double pulses = 0.0;
        double at = to;
        for (int layer = LayerBelow(to); layer >= 0 && at > from; --layer) {
            const double start = std::min(std::max(LayerStart(layer), from), at);
            pulses += (at - start) * kPulsesPerTurn / (2.0 * kPi * Radius(layer));
            at = start;
        }
        return pulses;
    }

private:
    // The layer that holds the cable just below position `at`. A reel without layers keeps all
    // of its cable in the first.
    int LayerBelow(double at) const {
        if (layerLength_ <= 0.0) return 0;
        const double layer = std::ceil(at / layerLength_) - 1.0;
        return layer > 0.0 ? static_cast<int>(layer) : 0;
    }
    double LayerStart(int layer) const { return layerLength_ > 0.0 ? layer * layerLength_ : 0.0; }
    static double Radius(int layer) { return kCoreRadius + (layer + 0.5) * kLayerPitch; }

    double length_;
    double layerLength_;  // 0: a single layer of any length
};

bool Refittable(ReelType type) {
    const auto value = static_cast<uint32_t>(type);
    return value >= static_cast<uint32_t>(RefitReelCalibration::kFirstRefittableType) &&
           value <= static_cast<uint32_t>(RefitReelCalibration::kLastRefittableType);
}

}  // namespace

RefitReelCalibration::RefitReelCalibration(double cableLength, ReelType type, int parameter)
    : cableLength_(cableLength), type_(type), parameter_(parameter) {}

bool RefitReelCalibration::CalculateRefitReelCalibrationCoefficients() {
    coefficients_.resize(0);
    if (!Refittable(type_)) return false;
    if (!std::isfinite(cableLength_) || cableLength_ <= 0.0 || cableLength_ > kMaxCableLength) return false;
    if (parameter_ < 0 || parameter_ > kMaxLayersPer100m) return false;

    // The count runs from 0 with the whole cable on the drum; sample the count at which each
    // 1/kSamples of the cable has been paid out, from the outer end inwards.
    const Drum drum(cableLength_, parameter_);
    Eigen::VectorXd paidOut(kSamples);
    Eigen::VectorXd pulses(kSamples);
    double count = 0.0;
    double previous = 0.0;
    for (int i = 0; i < kSamples; ++i) {
        const double metres = drum.Length() * (i + 1) / kSamples;
        count += drum.PulsesBetween(drum.Length() - metres, drum.Length() - previous);
        previous = metres;
        paidOut(i) = metres * kCentimetresPerMetre;
        pulses(i) = count;
    }

    // Least squares of distance = c1 x + c2 x^2 (no constant: no cable is out at count 0), with
    // the count scaled to 0..1 so that both columns have the same order of magnitude.
    const double fullCount = pulses(kSamples - 1);
    if (!(fullCount > 0.0) || !std::isfinite(fullCount)) return false;
    Eigen::MatrixXd design(kSamples, 2);
    for (int i = 0; i < kSamples; ++i) {
        const double u = pulses(i) / fullCount;
        design(i, 0) = u;
        design(i, 1) = u * u;
    }
    const Eigen::Vector2d scaled = design.colPivHouseholderQr().solve(paidOut);

    Eigen::VectorXd fitted(2);
    fitted(0) = scaled(0) / fullCount;
    fitted(1) = scaled(1) / (fullCount * fullCount);
    // The cable has to come out as the count grows.
    if (!fitted.allFinite() || !(fitted(0) > 0.0)) return false;
    coefficients_ = fitted;
    return true;
}

}  // namespace Velmora::Reel::Calibration
