// Tests of ovra/fusionmath.h: the fusion's vector division, exponential and rounding check
// against the library and single-precision arithmetic, on every unit that has vector forms.

#include "ovra/fusionmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ovra/cpudispatch.h"
#include "vectorunits.h"

namespace fm = ovra::fusionmath;

namespace {

std::int64_t orderedBits(double x) {
    std::int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
}

// Distance in units in the last place between two doubles of the same sign.
std::int64_t ulps(double a, double b) {
    const std::int64_t d = orderedBits(a) - orderedBits(b);
    return d < 0 ? -d : d;
}

bool sameFloat(float a, float b) {
    return (a == b) || (std::isnan(a) && std::isnan(b));
}

// How many quotients divide(a, n, b, out) gives that are not a[i] / b (out: room for a.size()).
std::size_t wrongQuotients(void (*divide)(const float*, std::size_t, float, float*),
                           const std::vector<float>& a, float b, std::vector<float>& out) {
    divide(a.data(), a.size(), b, out.data());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameFloat(out[i], a[i] / b)) ++wrong;
    return wrong;
}

}  // namespace

// The vector exponential against std::exp on 16 million arguments over the range the fusion
// uses (-d2/2 down to -700) and at the points that matter: within 2^-41 (2^11 units; the
// rounding check allows 2^12), exactly 1 at 0.
TEST(FusionMath, ExponentialIsWithin2ToTheMinus41OfTheLibrary) {
    if (ovra::simd::supported() < ovra::simd::Level::AVX2) GTEST_SKIP() << "no AVX2 here";
    ovra::test::forEachUnit([&](ovra::simd::Level unit) {
        if (unit < ovra::simd::Level::AVX2) return;  // below AVX2 the plain forms run
        ASSERT_TRUE(fm::available());
        std::mt19937_64 rng(11);
        const std::size_t n = 1 << 24;
        std::vector<double> x(n), e(n);
        std::uniform_real_distribution<double> wide(-700.0, 0.0), narrow(-1.0, 0.0);
        for (std::size_t i = 0; i < n; ++i) x[i] = (i % 4 == 0) ? narrow(rng) : wide(rng);
        fm::exp(x.data(), n, e.data());
        // Units in the last place: 0, 1-3, 4-15, 16-63, 64-255, 256-1023, more.
        const std::int64_t edges[7] = {0, 1, 4, 16, 64, 256, 1024};
        std::int64_t histogram[7] = {0, 0, 0, 0, 0, 0, 0};
        std::int64_t worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t u = ulps(e[i], std::exp(x[i]));
            worst = std::max(worst, u);
            int b = 6;
            while (b > 0 && u < edges[b]) --b;
            ++histogram[b];
        }
        std::printf("%s: exp vs std::exp on %zu arguments in [-700, 0], units in the last place:\n",
                    ovra::simd::name(unit), n);
        for (int b = 0; b < 7; ++b)
            std::printf("  >= %4lld: %lld\n", static_cast<long long>(edges[b]),
                        static_cast<long long>(histogram[b]));
        std::printf("  largest: %lld\n", static_cast<long long>(worst));
        EXPECT_LE(worst, 2048);

        const double special[] = {0.0,
                                  -0.0,
                                  -1e-300,
                                  -0x1p-60,
                                  -0.5,
                                  -87.3,
                                  -700.0,
                                  -800.0,
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
        const std::size_t ns = sizeof special / sizeof special[0];
        double out[ns];
        fm::exp(special, ns, out);
        EXPECT_EQ(out[0], 1.0);
        EXPECT_EQ(out[1], 1.0);
        EXPECT_EQ(out[2], 1.0);
        for (std::size_t i = 3; i < 7; ++i)
            EXPECT_LE(ulps(out[i], std::exp(special[i])), 2048) << special[i];
        EXPECT_EQ(out[7], out[6]);
        EXPECT_EQ(out[8], out[6]);
        EXPECT_TRUE(std::isnan(out[9]));
    });
}

// The lanes' exponential of a squared distance d (a float) against the exponential of -d / 2: the
// same bits on 16 million distances over the range the lanes pass (0 to 1,200), at the ends, at
// zero and at subnormal distances (where -d / 2 rounds, and either exponential is 1).
TEST(FusionMath, HalvedExponentialHasTheBitsOfTheExponentialOfMinusHalf) {
    if (ovra::simd::supported() < ovra::simd::Level::AVX2) GTEST_SKIP() << "no AVX2 here";
    ovra::test::forEachUnit([&](ovra::simd::Level unit) {
        if (unit < ovra::simd::Level::AVX2) return;
        std::mt19937_64 rng(12);
        const std::size_t n = 1 << 24;
        std::vector<double> d(n), x(n), e(n), h(n);
        std::uniform_real_distribution<float> wide(0.0f, 1200.0f), narrow(0.0f, 2.0f);
        for (std::size_t i = 0; i < n; ++i) d[i] = (i % 4 == 0) ? narrow(rng) : wide(rng);
        const float ends[] = {0.0f, 0x1p-149f, 0x1.8p-140f, 0x1p-126f, 1e-30f, 1200.0f, 1400.0f};
        for (std::size_t k = 0; k < sizeof ends / sizeof ends[0]; ++k) d[k] = ends[k];
        for (std::size_t i = 0; i < n; ++i) x[i] = -0.5f * static_cast<float>(d[i]);
        fm::exp(x.data(), n, e.data());
        fm::expNegHalf(d.data(), n, h.data());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < n; ++i) differ += e[i] == h[i] ? 0 : 1;
        EXPECT_EQ(differ, 0u) << ovra::simd::name(unit);
        EXPECT_EQ(h[0], 1.0);
        EXPECT_EQ(h[1], 1.0);
        // Times a weight factor (as the lanes take it for a block of one weight): within 2^-41
        // and a unit of the library's product, down to the smallest weights the lanes take.
        for (double w : {0.5 / 14.6, 1.0, -3.25, 1e-30, 3e30, 0x1.fffffffffffffp-1}) {
            fm::expNegHalf(d.data(), n, w, h.data());
            std::int64_t worst = 0;
            for (std::size_t i = 0; i < n; ++i)
                worst = std::max(worst, ulps(h[i], w * std::exp(x[i])));
            EXPECT_LE(worst, 2049) << ovra::simd::name(unit) << ", w " << w;
        }
    });
}

// The division through the reciprocal pair against the plain single-precision division: every
// significand of one binade of the dividend for a table of divisors (a binade is enough: scaling
// the dividend by a power of two scales every step exactly), random dividends over the whole
// allowed range, and zeros.
TEST(FusionMath, DivisionEqualsTheSinglePrecisionQuotient) {
    if (ovra::simd::supported() < ovra::simd::Level::AVX2) GTEST_SKIP() << "no AVX2 here";
    ovra::test::forEachUnit([&](ovra::simd::Level unit) {
        if (unit < ovra::simd::Level::AVX2) return;  // below AVX2 the plain forms run
        ASSERT_TRUE(fm::available());
        std::vector<float> divisors = {1.0f,
                                       std::nextafter(1.0f, 2.0f),
                                       std::nextafter(2.0f, 1.0f),
                                       3.0f,
                                       0.18232156f,
                                       12.0f,
                                       24.0f,
                                       16777215.0f,
                                       0x1p-24f,
                                       0x1p24f,
                                       1.0f / 3.0f,
                                       1.5f,
                                       -12.0f};
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(1.0f, 2.0f);
        for (int i = 0; i < 3; ++i)
            divisors.push_back(std::ldexp(u(rng), static_cast<int>(rng() % 40) - 20));
        const std::size_t binade = 1u << 23;
        std::vector<float> a(binade), q(binade);
        for (std::size_t i = 0; i < binade; ++i) a[i] = 1.0f + static_cast<float>(i) * 0x1p-23f;
        for (float b : divisors) {
            EXPECT_EQ(wrongQuotients(fm::divide, a, b, q), 0u) << "divisor " << b;
        }
        // Random dividends and divisors over the allowed range, both signs.
        std::uniform_int_distribution<int> ea(-100, 99), eb(-24, 23);
        const std::size_t n = 1 << 22;
        std::vector<float> ra(n), out(n);
        for (int round = 0; round < 8; ++round) {
            const float b = std::ldexp(u(rng), eb(rng)) * (round % 2 ? -1.0f : 1.0f);
            for (std::size_t i = 0; i < n; ++i)
                ra[i] = std::ldexp(u(rng), ea(rng)) * ((rng() & 1) ? -1.0f : 1.0f);
            EXPECT_EQ(wrongQuotients(fm::divide, ra, b, out), 0u) << "divisor " << b;
        }
        const float zeros[2] = {0.0f, -0.0f};
        float zq[2];
        fm::divide(zeros, 2, 7.0f, zq);
        EXPECT_EQ(zq[0], 0.0f);
        EXPECT_EQ(zq[1], 0.0f);
    });
}

// The three-step division: the check passes the bandwidths of a scan's levels (12 and 24 times
// powers of 1.2, and the log scale step) and the divisors whose reciprocals lie nearest the middle
// of two floats (where the first step errs most), and refuses divisors outside the division's
// range; where it passes, the three steps give the true quotient (not merely the four-step form
// the check compares with) for every dividend significand and for random dividends over the
// whole range, both signs. (No divisor the check refuses inside the range is known: it passed
// thousands of sampled significands.)
TEST(FusionMath, ShortDivisionIsTheQuotientWhereTheCheckPassesIt) {
    if (ovra::simd::supported() < ovra::simd::Level::AVX2) GTEST_SKIP() << "no AVX2 here";
    ovra::test::forEachUnit([&](ovra::simd::Level unit) {
        if (unit < ovra::simd::Level::AVX2) return;
        std::vector<float> divisors = {std::log(1.2f), 0x1.fffffep+0f, 0x1.fc03fep+0f,
                                       0x1.f8646ep+0f, -10.0f};
        for (int level = 0; level < 3; ++level) {
            const float e = std::exp(static_cast<float>(level) * std::log(1.2f));
            divisors.push_back(12 * e);
            divisors.push_back(24 * e);
        }
        const std::size_t binade = 1u << 23;
        std::vector<float> a(binade), q(binade);
        for (std::size_t i = 0; i < binade; ++i) a[i] = 1.0f + static_cast<float>(i) * 0x1p-23f;
        for (float b : divisors) {
            ASSERT_TRUE(fm::shortDivisionExact(b)) << "divisor " << b;
            EXPECT_EQ(wrongQuotients(fm::divideShort, a, b, q), 0u) << "divisor " << b;
        }
        std::mt19937 rng(6);
        std::uniform_real_distribution<float> u(1.0f, 2.0f);
        std::uniform_int_distribution<int> ea(-100, 99);
        const std::size_t n = 1 << 20;
        std::vector<float> ra(n), out(n);
        for (float b : {divisors[0], divisors[1], -divisors[5]}) {
            for (std::size_t i = 0; i < n; ++i)
                ra[i] = std::ldexp(u(rng), ea(rng)) * ((rng() & 1) ? -1.0f : 1.0f);
            EXPECT_EQ(wrongQuotients(fm::divideShort, ra, b, out), 0u) << "divisor " << b;
        }
        for (float b : {0.0f, 0x1p-25f, 0x1p25f, 1e-40f, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()})
            EXPECT_FALSE(fm::shortDivisionExact(b)) << "divisor " << b;
    });
}

// A value called sure rounds to the same float as every value within 4096 units of it; values
// near the middle of two floats (normal or subnormal), too large or not numbers are unsure.
TEST(FusionMath, RoundingIsSureOnlyFarFromTheMiddleOfTwoFloats) {
    if (ovra::simd::supported() < ovra::simd::Level::AVX2) GTEST_SKIP() << "no AVX2 here";
    ovra::test::forEachUnit([&](ovra::simd::Level unit) {
        if (unit < ovra::simd::Level::AVX2) return;  // below AVX2 the plain forms run
        ASSERT_TRUE(fm::available());
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> u(1.0, 2.0);
        std::uniform_int_distribution<int> e(-160, 126);
        std::vector<double> v;
        for (int i = 0; i < 200000; ++i)
            v.push_back(std::ldexp(u(rng), e(rng)) * ((i & 1) ? -1 : 1));
        // Values right around midpoints of normal and subnormal floats.
        for (int i = 0; i < 20000; ++i) {
            const float f = std::ldexp(static_cast<float>(u(rng)), e(rng) % 127);
            const double mid =
                (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2;
            std::int64_t bits;
            std::memcpy(&bits, &mid, sizeof bits);
            bits += static_cast<std::int64_t>(rng() % 10000) - 5000;
            double x;
            std::memcpy(&x, &bits, sizeof x);
            v.push_back(x);
        }
        v.push_back(0x1p127);
        v.push_back(std::numeric_limits<double>::infinity());
        v.push_back(std::numeric_limits<double>::quiet_NaN());
        v.push_back(0x1p-149 * 1.5);
        v.push_back(0.0);
        std::vector<unsigned char> unsure(v.size());
        fm::roundingUnsure(v.data(), v.size(), unsure.data());
        std::size_t sure = 0, wrong = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (unsure[i]) continue;
            ++sure;
            if (v[i] == 0) continue;
            // (4096 units away: the bit patterns of doubles of one sign are ordered.)
            double lo = v[i], hi = v[i];
            std::int64_t bits;
            std::memcpy(&bits, &v[i], sizeof bits);
            const std::int64_t a = bits - 4096, b = bits + 4096;
            std::memcpy(&lo, &a, sizeof lo);
            std::memcpy(&hi, &b, sizeof hi);
            const float f = static_cast<float>(v[i]);
            if (static_cast<float>(lo) != f || static_cast<float>(hi) != f) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(sure, v.size() / 2);
        const std::size_t last = v.size();
        EXPECT_TRUE(unsure[last - 5]);
        EXPECT_TRUE(unsure[last - 4]);
        EXPECT_TRUE(unsure[last - 3]);
        EXPECT_TRUE(unsure[last - 2]);  // 1.5 * 2^-149 is the middle of two subnormals
        EXPECT_FALSE(unsure[last - 1]);
    });
}
