#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "tarvik/RefitReelCalibration.h"

namespace {

using Velmora::Reel::ReelType;
using Velmora::Reel::Calibration::RefitReelCalibration;

// The drum of README.md, worked by hand below.
constexpr double kPi = 3.14159265358979323846;
constexpr double kPulsesPerTurn = 4096.0;
double LayerRadius(int layer) {
    return 0.125 + (layer + 0.5) * 0.011;
}
// Centimetres per pulse while the cable leaves the drum from `layer`.
double Slope(int layer) {
    return 2.0 * kPi * LayerRadius(layer) * 100.0 / kPulsesPerTurn;
}
double Distance(const Eigen::VectorXd& c, double pulses) {
    return c(0) * pulses + c(1) * pulses * pulses;
}

struct RefusedCase {
    std::string name;
    double length;
    ReelType type;
    int parameter;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedRefit : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRefit, FailsAndLeavesNoCoefficients) {
    const RefusedCase& c = GetParam();
    RefitReelCalibration refit(c.length, c.type, c.parameter);
    EXPECT_FALSE(refit.CalculateRefitReelCalibrationCoefficients());
    EXPECT_EQ(refit.GetRefitCoefficients().size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    OutsideTheModel, RefusedRefit,
    ::testing::Values(RefusedCase{"TypeWithoutRefit", 200, ReelType::TovakB_5580, 5},
                      RefusedCase{"UnknownType", 200, ReelType::Unknown, 5},
                      RefusedCase{"TypeBeyondTheTable", 200, static_cast<ReelType>(21), 5},
                      RefusedCase{"ZeroLength", 0, ReelType::Dalvo, 5},
                      RefusedCase{"NegativeLength", -150, ReelType::Dalvo, 5},
                      RefusedCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), ReelType::Dalvo, 5},
                      RefusedCase{"InfiniteLength", std::numeric_limits<double>::infinity(), ReelType::Dalvo,
                                  5},
                      RefusedCase{"TooLong", 1000.5, ReelType::Dalvo, 5},
                      RefusedCase{"NegativeParameter", 200, ReelType::Dalvo, -1},
                      RefusedCase{"TooManyLayers", 200, ReelType::Dalvo, 21}),
    [](const auto& info) { return info.param.name; });

struct SingleLayerCase {
    std::string name;
    double length;
    ReelType type;
    int parameter;
};
void PrintTo(const SingleLayerCase& c, std::ostream* os) {
    *os << c.name;
}

class SingleLayerRefit : public ::testing::TestWithParam<SingleLayerCase> {};

// All the cable leaves the drum at the first layer's radius: the counter is linear.
TEST_P(SingleLayerRefit, GivesTheFirstLayersScaleAndNoCurvature) {
    const SingleLayerCase& c = GetParam();
    RefitReelCalibration refit(c.length, c.type, c.parameter);
    ASSERT_TRUE(refit.CalculateRefitReelCalibrationCoefficients());
    const Eigen::VectorXd& coefficients = refit.GetRefitCoefficients();
    ASSERT_EQ(coefficients.size(), 2);
    EXPECT_NEAR(coefficients(0), Slope(0), Slope(0) * 1e-12);
    const double fullCount = c.length * 100.0 / Slope(0);
    EXPECT_NEAR(coefficients(1) * fullCount * fullCount, 0.0, 1e-6);  // centimetres at full count
}

INSTANTIATE_TEST_SUITE_P(Linear, SingleLayerRefit,
                         ::testing::Values(SingleLayerCase{"WithoutLayers", 100, ReelType::Ostrelin, 0},
                                           SingleLayerCase{"ShortCableInOneLayer", 50, ReelType::Dalvo, 1}),
                         [](const auto& info) { return info.param.name; });

// 100 m in two layers of 50 m: the first 50 m come from the outer layer, the rest from the inner
// one, so the distance is piecewise linear in the count; the quadratic fit has to follow it.
TEST(RefitReelCalibration, FollowsTheLayersOfTheCable) {
    RefitReelCalibration refit(100, ReelType::KespelTrio, 2);
    ASSERT_TRUE(refit.CalculateRefitReelCalibrationCoefficients());
    const Eigen::VectorXd& c = refit.GetRefitCoefficients();

    const double knee = 5000.0 / Slope(1);
    const double full = knee + 5000.0 / Slope(0);
    EXPECT_NEAR(Distance(c, knee), 5000.0, 5000.0 * 0.01);
    EXPECT_NEAR(Distance(c, full), 10000.0, 10000.0 * 0.01);
    EXPECT_GT(c(0), Slope(0));
    EXPECT_LT(c(1), 0.0);  // less cable per pulse as the drum empties
}

TEST(RefitReelCalibration, AShorterCableLeavesTheDrumCloserToItsCore) {
    RefitReelCalibration factory(200, ReelType::Ostrel, 6);
    RefitReelCalibration cut(120, ReelType::Ostrel, 6);
    ASSERT_TRUE(factory.CalculateRefitReelCalibrationCoefficients());
    ASSERT_TRUE(cut.CalculateRefitReelCalibrationCoefficients());
    EXPECT_LT(cut.GetRefitCoefficients()(0), factory.GetRefitCoefficients()(0));
}

TEST(RefitReelCalibration, TheSameInputsGiveTheSameCoefficients) {
    RefitReelCalibration first(150, ReelType::Zilkon, 4);
    RefitReelCalibration second(150, ReelType::Zilkon, 4);
    ASSERT_TRUE(first.CalculateRefitReelCalibrationCoefficients());
    ASSERT_TRUE(second.CalculateRefitReelCalibrationCoefficients());
    ASSERT_TRUE(first.CalculateRefitReelCalibrationCoefficients());
    EXPECT_EQ(first.GetRefitCoefficients(), second.GetRefitCoefficients());
}

}  // namespace
