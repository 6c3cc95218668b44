// Tests of src/app/ravelo/realtext.h: numbers as text for the training-file writers, exactly as the
// C library prints them.

#include "realtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

// formatReal writes into buf and returns a length, and the string is built from that length, so
// buf needs no terminating zero.
std::string fast(float v) {
    char buf[kRealTextMax];
    return std::string(buf, formatReal(buf, v));
}

std::string reference(float v) {
    char buf[64];
    // The float is widened to double before formatting; "%.15e" then gives one digit, a point and
    // 15 more digits, i.e. 16 significant digits.
    std::snprintf(buf, sizeof buf, "%.15e", static_cast<double>(v));
    return buf;
}

// Reinterprets the 32 bits through memcpy, so any bit pattern, NaNs and subnormals included,
// becomes a float.
float fromBits(std::uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

}  // namespace

// The fast text equals the C library's "%.15e" (and a stream's std::scientific with 15
// digits) for special values, exact ties, powers of ten and their neighbours, and many random
// bit patterns over every exponent.
TEST(RealText, EqualsPrintfForEveryKindOfFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    // Both signs of NaN are listed so that the sign is checked as well.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 inf,
                                 -inf,
                                 nan,
                                 -nan,
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::max(),
                                 std::ldexp(1.0f, -24),  // 5.9604644775390625e-08: a tie
                                 std::ldexp(3.0f, -26),
                                 0.5f,
                                 1.0f,
                                 0.1f,
                                 0.2f,
                                 1e-16f,
                                 1e-17f,
                                 9.99999999e-17f,
                                 16777215.0f,
                                 16777216.0f,
                                 33554430.0f,
                                 1e30f};
    // Each power of ten from 1e-45 to 1e38, rounded from double to float, is added with its
    // neighbours on either side.
    for (int p = -45; p <= 38; ++p) {
        const float t = static_cast<float>(std::pow(10.0, p));
        values.push_back(t);
        values.push_back(std::nextafter(t, 0.0f));
        values.push_back(std::nextafter(t, inf));
    }
    // The fixed seed makes every run test the same values.
    std::mt19937 rng(11);
    for (int i = 0; i < 300000; ++i) values.push_back(fromBits(static_cast<std::uint32_t>(rng())));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Products of two uniform values lean towards small numbers with many leading zero digits.
    for (int i = 0; i < 100000; ++i) values.push_back(unit(rng) * unit(rng));

    int mismatches = 0;
    for (float v : values) {
        const std::string want = reference(v);
        // The count only grows on a mismatch, and only the first ten mismatches are reported.
        if (fast(v) != want && ++mismatches <= 10)
            ADD_FAILURE() << "value " << want << ": " << fast(v) << " instead of " << want;
    }
    EXPECT_EQ(mismatches, 0);

    // A stream in std::scientific with precision 15 should print the same text as "%.15e".
    std::ostringstream os;
    os << std::scientific << std::setprecision(15) << static_cast<double>(0.1f) << ' '
       << static_cast<double>(-nan);
    EXPECT_EQ(os.str(), fast(0.1f) + " " + fast(-nan));
}

TEST(RealText, IntegersInDecimal) {
    // -2147483648 is the smallest 32-bit int.
    for (long long v : {0LL, 7LL, -1LL, 1234567890123LL, -2147483648LL}) {
        char buf[kRealTextMax];
        EXPECT_EQ(std::string(buf, formatInt(buf, v)), std::to_string(v));
    }
}
