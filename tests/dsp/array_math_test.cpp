#include "dsp/array_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvana::dsp {
namespace {

using V = std::vector<double>;

TEST(ArrayMathTest, MeansAndMedians) {
    EXPECT_DOUBLE_EQ(mean(V{1, 2, 3, 4}), 2.5);
    EXPECT_DOUBLE_EQ(median(V{3, 1, 2}), 2.0);
    EXPECT_DOUBLE_EQ(median(V{4, 1, 3, 2}), 2.5);
    EXPECT_DOUBLE_EQ(median(std::vector<float>{1.0f, 2.0f}), 1.5);
    EXPECT_TRUE(std::isnan(mean(V{})));
    EXPECT_TRUE(std::isnan(median(V{})));
    EXPECT_TRUE(std::isnan(median(V{1, NAN, 3})));
}

TEST(ArrayMathTest, QuantilesInterpolateLinearlyBetweenOrderStatistics) {
    struct Case {
        V values;
        double percent;
        double expected;  // numpy.percentile, default (linear) method
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 75, 3.25},   {{1, 2, 3, 4, 5}, 10, 1.4}, {{5, 1, 4, 2, 3}, 50, 3.0},
        {{1, 2, 3, 4}, 50, 2.5},    {{10}, 90, 10.0},           {{1, 2, 3, 4}, 0, 1.0},
        {{1, 2, 3, 4}, 100, 4.0},   {{0, 10}, 33, 3.3},         {{-3, 7, 7, 9}, 20, 3.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(percentile(c.values, c.percent), c.expected, 1e-12) << c.percent;
        EXPECT_NEAR(quantile(c.values, c.percent / 100), c.expected, 1e-12) << c.percent;
    }
    EXPECT_NEAR(percentile(std::vector<float>{1, 2, 3, 4}, 90), 3.7, 1e-12);
    EXPECT_TRUE(std::isnan(percentile(V{}, 50)));
    EXPECT_THROW(percentile(V{1, 2}, 101), std::invalid_argument);
    EXPECT_THROW(quantile(V{1, 2}, -0.1), std::invalid_argument);
    EXPECT_THROW(quantile(V{1, 2}, NAN), std::invalid_argument);
}

TEST(ArrayMathTest, SpreadAndCorrelation) {
    EXPECT_DOUBLE_EQ(std_dev(V{2, 4, 4, 4, 5, 5, 7, 9}), 2.0);
    EXPECT_NEAR(std_dev(V{1, 2, 3, 4}, 1), std::sqrt(5.0 / 3.0), 1e-15);
    EXPECT_TRUE(std::isnan(std_dev(V{1}, 1)));
    EXPECT_DOUBLE_EQ(pearson(V{1, 2, 3}, V{2, 4, 6}), 1.0);
    EXPECT_DOUBLE_EQ(pearson(V{1, 2, 3}, V{3, 2, 1}), -1.0);
    EXPECT_NEAR(pearson(V{1, 2, 3, 4}, V{1, 3, 2, 4}), 0.8, 1e-12);
    EXPECT_TRUE(std::isnan(pearson(V{1, 1, 1}, V{1, 2, 3})));
    EXPECT_TRUE(std::isnan(pearson(V{1, 2}, V{1, 2, 3})));
}

TEST(ArrayMathTest, AutocorrelationAndClipping) {
    EXPECT_EQ(autocorrelate(V{1, 2, 3}), (V{14, 8, 3}));
    EXPECT_EQ(autocorrelate(V{1, 2, 3}, 2), (V{14, 8}));
    EXPECT_EQ(autocorrelate(V{1, 2, 3}, 10).size(), 3u);
    EXPECT_TRUE(autocorrelate(V{}).empty());
    EXPECT_EQ(clip(V{-2, 0.5, 3}, 0, 1), (V{0, 0.5, 1}));
    EXPECT_EQ(clip(std::vector<float>{-2, 0.5f}, 0.0f, 1.0f), (std::vector<float>{0, 0.5f}));
    EXPECT_EQ(clip(1.7, 0.15, 0.99), 0.99);
    EXPECT_TRUE(std::isnan(clip(NAN, 0, 1)));
    EXPECT_THROW(clip(0.5, 1, 0), std::invalid_argument);
}

}  // namespace
}  // namespace sorvana::dsp
