#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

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

// Runs `work` on a thread of its own and waits for it with a generous bound, so that a refit that
// never returns fails the test instead of blocking it. Nothing when the bound passes; the thread
// is then left behind, owning all it uses.
template <typename Work>
std::optional<std::invoke_result_t<Work>> WithinBound(Work work, std::chrono::seconds bound) {
    using Result = std::invoke_result_t<Work>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// The count at which the whole cable is out, layer by layer from the outside in.
double FullCount(double length, int layersPer100m) {
    if (layersPer100m == 0) return length * 100.0 / Slope(0);
    const double perLayer = 100.0 / layersPer100m;
    double count = 0.0;
    for (int layer = 0; layer * perLayer < length; ++layer) {
        const double inLayer = std::min(perLayer, length - layer * perLayer);
        count += inLayer * 100.0 / Slope(layer);
    }
    return count;
}

// Every length the unit can set (whole metres) and, as lengths, the layer starts of the drum,
// where the position of the cable and the layer boundaries meet exactly.
std::vector<double> LengthsToSweep(int layersPer100m) {
    std::vector<double> lengths;
    for (int metres = 1; metres <= RefitReelCalibration::kMaxCableLength; ++metres) lengths.push_back(metres);
    if (layersPer100m > 0) {
        const double perLayer = 100.0 / layersPer100m;
        for (int layer = 1; layer * perLayer <= RefitReelCalibration::kMaxCableLength; ++layer) {
            lengths.push_back(layer * perLayer);
        }
    }
    return lengths;
}

class EveryAcceptedInput : public ::testing::TestWithParam<int> {};

// The refit ends for every input it accepts, and the fitted polynomial pays the whole cable out
// near the count the drum gives for it. Near, not at: with many layers the count per metre grows
// faster than a quadratic follows (about 11% short at 1000 m in 20 layers per 100 m).
TEST_P(EveryAcceptedInput, EndsWithCoefficientsThatPayTheCableOut) {
    const int parameter = GetParam();
    const auto failures = WithinBound(
        [parameter] {
            std::vector<std::string> found;
            // The type only decides whether a reel can be refitted, not the fit: the refittable
            // types take turns through the lengths, so every one meets every parameter.
            const auto firstType = static_cast<uint32_t>(RefitReelCalibration::kFirstRefittableType);
            const auto types =
                static_cast<uint32_t>(RefitReelCalibration::kLastRefittableType) - firstType + 1;
            const std::vector<double> lengths = LengthsToSweep(parameter);
            for (size_t i = 0; i < lengths.size(); ++i) {
                const double length = lengths[i];
                const uint32_t type = firstType + static_cast<uint32_t>(i % types);
                RefitReelCalibration refit(length, static_cast<ReelType>(type), parameter);
                const bool done = refit.CalculateRefitReelCalibrationCoefficients();
                const Eigen::VectorXd& c = refit.GetRefitCoefficients();
                const double wanted = length * 100.0;
                if (done && c.size() == 2 &&
                    std::fabs(Distance(c, FullCount(length, parameter)) - wanted) <= wanted * 0.125) {
                    continue;
                }
                std::ostringstream what;
                what.precision(17);
                what << "type " << type << ", length " << length << ": "
                     << (done ? "the fit misses the cable's end" : "refused");
                found.push_back(what.str());
            }
            return found;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(failures.has_value()) << "the refit did not end for " << parameter << " layers per 100 m";
    EXPECT_TRUE(failures->empty()) << failures->size() << " inputs, the first: " << failures->front();
}

INSTANTIATE_TEST_SUITE_P(LayersPer100m, EveryAcceptedInput,
                         ::testing::Range(0, RefitReelCalibration::kMaxLayersPer100m + 1));

}  // namespace
