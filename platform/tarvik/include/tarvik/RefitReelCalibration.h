#pragma once

#include <Eigen/Core>

#include "tarvik/ReelType.h"

namespace Velmora::Reel::Calibration {

// Refits a reel counter's calibration to the length of the cable on the reel.
//
// The board turns the counter's pulses x into a distance in centimetres with the polynomial
// c1 x + c2 x^2. How far the cable travels per pulse depends on the radius at which it leaves the
// drum, and that radius depends on how much cable the drum holds: a cable that was cut shorter
// needs new coefficients. The refit models the drum (README.md), samples the count at which each
// length of cable has been paid out, and fits the two coefficients to the samples by least
// squares. The same inputs always give the same coefficients.
class RefitReelCalibration {
public:
    // Reels whose calibration can be refitted.
    static constexpr ReelType kFirstRefittableType = ReelType::Dalvo;
    static constexpr ReelType kLastRefittableType = ReelType::Ostrelin;
    // Longest cable (metres) and most layers per 100 m of cable the model accepts.
    static constexpr double kMaxCableLength = 1000.0;
    static constexpr int kMaxLayersPer100m = 20;

    // `cableLength` in metres; `parameter`: the layers that 100 m of this reel's cable form on its
    // drum, 0 for a reel whose cable always leaves the drum at the same radius.
    RefitReelCalibration(double cableLength, ReelType type, int parameter);

    // False, leaving no coefficients, when the inputs are outside the model (a type that cannot
    // be refitted, a length that is not a positive finite number up to kMaxCableLength, a
    // parameter outside 0 to kMaxLayersPer100m) or the fit gives no usable coefficients.
    bool CalculateRefitReelCalibrationCoefficients();

    // c1 (centimetres per pulse) and c2 (centimetres per pulse squared) after a successful
    // calculation; empty before it and after a failed one.
    const Eigen::VectorXd& GetRefitCoefficients() const { return coefficients_; }

private:
    double cableLength_;
    ReelType type_;
    int parameter_;
    Eigen::VectorXd coefficients_;
};

}  // namespace Velmora::Reel::Calibration
