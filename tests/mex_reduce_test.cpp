// 2x reduction: extents of both rounding forms, hand-checked rows and a comparison with a
// tap-by-tap reference on random images.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/reduce.h"

using namespace ovra::mex;

namespace {

// Takes both extents from reducedExtent and fills the output with -1 so unwritten entries show. It
// passes a tmp of w * oh * p values, one per source column for each output row and plane.
std::vector<double> halve(const std::vector<double>& src, std::int64_t h, std::int64_t w,
                          std::int64_t p, bool halfDown, std::int64_t* oh, std::int64_t* ow) {
    *oh = reducedExtent(h, halfDown);
    *ow = reducedExtent(w, halfDown);
    std::vector<double> out(*oh * *ow * p, -1.0), tmp(w * *oh * p);
    reduceImage(src.data(), h, w, p, out.data(), *oh, *ow, tmp.data());
    return out;
}

// Weights of output row y over the source rows, with the edge rows folding their outer taps
// into the centre and the next-to-last row folding its last tap when the source is short.
std::vector<double> rowWeights(std::int64_t y, std::int64_t sh, std::int64_t dh) {
    // The five taps sum to 1, and folding moves weight between source rows without losing any. For
    // 10 rows and 5 outputs, the last row y = 4 puts 0.0625 on row 6, 0.25 on row 7 and 0.6875 on
    // row 8, leaving row 9 at 0.
    std::vector<double> wts(sh, 0.0);
    const double taps[5] = {0.0625, 0.25, 0.375, 0.25, 0.0625};
    for (int k = -2; k <= 2; ++k) {
        std::int64_t s = 2 * y + k;
        double wk = taps[k + 2];
        if (y == 0 && k < 0) s = 0;
        if (y == dh - 1 && k > 0) s = 2 * y;
        // With 5 source rows and 3 outputs, the +2 tap of row 1 would land on row 4 and is moved
        // to row 3 instead.
        if (y == dh - 2 && sh < 2 * dh && k == 2) s = 2 * y + 1;
        wts[s] += wk;
    }
    return wts;
}

std::vector<double> reference(const std::vector<double>& src, std::int64_t h, std::int64_t w,
                              std::int64_t p, std::int64_t oh, std::int64_t ow) {
    std::vector<double> out(oh * ow * p, 0.0);
    for (std::int64_t c = 0; c < p; ++c)
        for (std::int64_t x = 0; x < ow; ++x)
            for (std::int64_t y = 0; y < oh; ++y) {
                // The reference is separable: each output value sums row weight times column
                // weight times the source value over every source pixel, using the input's planar
                // layout.
                const std::vector<double> wy = rowWeights(y, h, oh), wx = rowWeights(x, w, ow);
                double sum = 0;
                for (std::int64_t sx = 0; sx < w; ++sx)
                    for (std::int64_t sy = 0; sy < h; ++sy)
                        sum += wy[sy] * wx[sx] * src[sy + sx * h + c * h * w];
                out[y + x * oh + c * oh * ow] = sum;
            }
    return out;
}

}  // namespace

// Halving rounds halves away (5 -> 3, 1 -> 1) or down (5 -> 2, 1 -> 0); even sizes agree in both
// forms.
TEST(MexReduce, ExtentsOfBothRoundingForms) {
    struct Case {
        std::int64_t in, away, down;
    } cases[] = {{10, 5, 5}, {11, 6, 5}, {5, 3, 2}, {6, 3, 3}, {1, 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(reducedExtent(c.in, false), c.away) << c.in;
        EXPECT_EQ(reducedExtent(c.in, true), c.down) << c.in;
    }
}

TEST(MexReduce, RampRowsAndConstantImage) {
    // 10 rows holding 0..9 in every column: 0.375, 2, 4, 6, 7.625 (row 9 unused).
    std::vector<double> ramp(10 * 6);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 10; ++y) ramp[y + 10 * x] = y;
    std::int64_t oh, ow;
    std::vector<double> out = halve(ramp, 10, 6, 1, false, &oh, &ow);
    ASSERT_EQ(oh, 5);
    ASSERT_EQ(ow, 3);
    // Row 0 is 0.25 * 1 + 0.0625 * 2 = 0.375, and row 4 is 0.0625 * 6 + 0.25 * 7 + 0.6875 * 8 =
    // 7.625.
    const double want[5] = {0.375, 2, 4, 6, 7.625};
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 5; ++y) EXPECT_DOUBLE_EQ(out[y + 5 * x], want[y]) << y;
    // Every row's weights sum to 1.
    for (bool down : {false, true}) {
        std::vector<double> flat(11 * 7 * 2, 3.5);
        out = halve(flat, 11, 7, 2, down, &oh, &ow);
        // 11 rows halve to 6 when rounding away and to 5 when rounding down.
        EXPECT_EQ(oh, down ? 5 : 6);
        for (double v : out) EXPECT_DOUBLE_EQ(v, 3.5);
    }
}

TEST(MexReduce, MatchesReferenceOnRandomImages) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Case {
        std::int64_t h, w, p;
    } cases[] = {{10, 10, 3}, {11, 13, 2}, {6, 7, 1}, {7, 6, 1}, {5, 9, 1}, {24, 17, 2}};
    for (const Case& c : cases) {
        std::vector<double> src(c.h * c.w * c.p);
        for (double& v : src) v = u(gen);
        for (bool down : {false, true}) {
            // Extents below 3 are skipped, since there the first, next-to-last and last output
            // rows used by the reference's folding rules are not distinct. For 5 x 9, rounding
            // down gives 2 rows, so only the away form runs.
            if (reducedExtent(c.h, down) < 3 || reducedExtent(c.w, down) < 3) continue;
            std::int64_t oh, ow;
            const std::vector<double> got = halve(src, c.h, c.w, c.p, down, &oh, &ow);
            const std::vector<double> want = reference(src, c.h, c.w, c.p, oh, ow);
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], want[i], 1e-12) << c.h << "x" << c.w << " down " << down;
        }
    }
}
