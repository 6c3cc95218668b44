// Tests of ovra/numericutil.h: Gaussian kernels and gamma correction.

#include "ovra/numericutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "testutil.h"

namespace {

using ovra::numericutil::convGauss;

struct GaussCase {
    float sigma;
    int radius;
    std::vector<float> lowerHalf;  // elements -r .. 0, to six decimals
};

// exp(-i^2 / sigma^2), normalised: sigma 1 gives 1, e^-1, e^-4, e^-9 over their sum.
const GaussCase kGaussCases[] = {
    {1.0f, 3, {0.000070f, 0.010332f, 0.207532f, 0.564131f}},
    {0.5f, 2, {0.000000f, 0.017668f, 0.964663f}},
    {0.001f, 1, {0.0f, 1.0f}},                      // outer samples underflow
    {1e-30f, 1, {0.0f, 1.0f}},                      // sigma squared underflows to 0
    {0.34f, 2, {0.000000f, 0.000175f, 0.999650f}},  // 0.34 * 3 = 1.02 -> radius 2
};

TEST(ConvGauss, SmallKernels) {
    for (const GaussCase& c : kGaussCases) {
        const blitz::Array<float, 1> k = convGauss(c.sigma, 3);
        ASSERT_EQ(k.lbound(0), -c.radius) << c.sigma;
        ASSERT_EQ(k.ubound(0), c.radius) << c.sigma;
        for (int i = -c.radius; i <= 0; ++i)
            EXPECT_NEAR(k(i), c.lowerHalf[i + c.radius], 1e-6f) << c.sigma << " at " << i;
    }
}

TEST(ConvGauss, LargeKernelIsSymmetricNormalisedAndPeaked) {
    for (float sigma : {2.0f, 7.5f, 0.7f}) {
        const blitz::Array<float, 1> k = convGauss(sigma, 3);
        const int r = static_cast<int>(std::ceil(sigma * 3.0f));
        ASSERT_EQ(k.lbound(0), -r);
        ASSERT_EQ(k.extent(0), 2 * r + 1);
        double sum = 0.0;
        for (int i = -r; i <= r; ++i) {
            EXPECT_EQ(k(i), k(-i)) << sigma << " at " << i;  // exactly
            EXPECT_LE(k(i), k(0));
            sum += k(i);
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
    EXPECT_NEAR(convGauss(2.0f, 3)(0), 0.282096f, 1e-6f);
    // The exponent divides by sigma^2 (not 2 sigma^2): element 1 / element 0 = e^-1/4.
    const blitz::Array<float, 1> k = convGauss(2.0f, 3);
    EXPECT_NEAR(k(1) / k(0), std::exp(-0.25f), 1e-6f);
    // An integral radius adds no extra tap.
    EXPECT_EQ(convGauss(1.0f, 2).extent(0), 5);
    EXPECT_EQ(ovra::numericutil::discreteGauss(1.0f, 3)(2), convGauss(1.0f, 3)(2));
}

TEST(ConvGauss, DegenerateArgumentsGiveTheIdentity) {
    for (const auto& [sigma, k] :
         {std::pair<float, int>{0.0f, 3}, {-1.0f, 3}, {1.0f, 0}, {NAN, 3}}) {
        const blitz::Array<float, 1> g = convGauss(sigma, k);
        ASSERT_EQ(g.lbound(0), 0);
        ASSERT_EQ(g.extent(0), 1);
        EXPECT_EQ(g(0), 1.0f);
    }
}

// The widest kernel has the largest image extent as radius; one tap more, or a scale whose
// taps would overflow an int square, is refused before anything is allocated.
TEST(ConvGauss, RadiusIsBoundedByTheLargestImageExtent) {
    const float widest = 32767.0f / 3.0f;  // 3 * widest rounds to 32767 in float
    ASSERT_EQ(ovra::numericutil::gaussRadius(widest, 3), 32767.0);
    const blitz::Array<float, 1> k = convGauss(widest, 3);
    ASSERT_EQ(k.lbound(0), -32767);
    ASSERT_EQ(k.ubound(0), 32767);
    const double s2 = static_cast<double>(widest) * widest;
    double sum = 0.0;
    for (int i = -32767; i <= 32767; ++i) sum += std::exp(-static_cast<double>(i) * i / s2);
    for (int i : {-32767, -20000, -1, 0, 1, 32767})
        EXPECT_NEAR(k(i), std::exp(-static_cast<double>(i) * i / s2) / sum, 1e-9) << i;

    const float past = std::nextafter(widest, 1e30f);
    for (float sigma : {past, 15447.0f, 1e9f, INFINITY}) {
        const std::string what = testutil::exceptionWhat([&] { convGauss(sigma, 3); });
        EXPECT_NE(what.find("more than the largest image extent 32767"), std::string::npos)
            << sigma << ": " << what;
        EXPECT_NE(what.find("convGauss"), std::string::npos) << what;
    }
}

TEST(GammaCorrection, PowerLawsWithAndWithoutSign) {
    using ovra::detail::gammaCorrection;
    EXPECT_DOUBLE_EQ(gammaCorrection(-4.0, 0.5), 2.0);
    EXPECT_DOUBLE_EQ(gammaCorrection(9.0, 0.5), 3.0);
    EXPECT_DOUBLE_EQ(gammaCorrection(0.0, 2.0), 0.0);
    EXPECT_DOUBLE_EQ(gammaCorrection(-64.0, 0.5, 256.0), -128.0);
    EXPECT_DOUBLE_EQ(gammaCorrection(64.0, 0.5, 256.0), 128.0);
    EXPECT_DOUBLE_EQ(gammaCorrection(256.0, 2.0, 256.0), 256.0);
}

}  // namespace
