// Area-weighted down-scaling: hand-checked weights and a comparison with an overlap-based
// reference on random images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/resize.h"

using namespace ovra::mex;

namespace {

std::vector<double> scale(const std::vector<double>& src, std::int64_t h, std::int64_t w,
                          std::int64_t p, double factor, std::int64_t* oh, std::int64_t* ow) {
    *oh = resizedExtent(h, factor);
    *ow = resizedExtent(w, factor);
    std::vector<double> out(*oh * *ow * p, -1.0), tmp(w * *oh * p);
    std::vector<AlphaInfo> table(
        std::max(resizeTableCapacity(h, *oh), resizeTableCapacity(w, *ow)));
    resizeImage(src.data(), h, w, p, out.data(), *oh, *ow, tmp.data(), table.data());
    return out;
}

// Weight of source row s for destination row d: the overlap of [s, s + 1) with the
// destination row's span, times dh / sh; overlaps of at most 0.001 are dropped.
double weight(std::int64_t s, std::int64_t d, std::int64_t sh, std::int64_t dh) {
    const double inv = (double)sh / dh;
    const double lo = std::max<double>(s, d * inv), hi = std::min<double>(s + 1, d * inv + inv);
    const double ov = hi - lo;
    return ov > 1e-3 ? ov * ((double)dh / sh) : 0.0;
}

std::vector<double> reference(const std::vector<double>& src, std::int64_t h, std::int64_t w,
                              std::int64_t p, std::int64_t oh, std::int64_t ow) {
    std::vector<double> out(oh * ow * p, 0.0);
    for (std::int64_t c = 0; c < p; ++c)
        for (std::int64_t x = 0; x < ow; ++x)
            for (std::int64_t y = 0; y < oh; ++y) {
                double sum = 0;
                for (std::int64_t sx = 0; sx < w; ++sx)
                    for (std::int64_t sy = 0; sy < h; ++sy)
                        sum += weight(sy, y, h, oh) * weight(sx, x, w, ow) *
                               src[sy + sx * h + c * h * w];
                out[y + x * oh + c * oh * ow] = sum;
            }
    return out;
}

}  // namespace

TEST(MexResize, HandComputedCases) {
    std::int64_t oh, ow;
    // Factor 1 copies exactly.
    std::vector<double> a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(scale(a, 3, 2, 2, 1.0, &oh, &ow), a);
    // 4 x 4 by 0.5: means of 2 x 2 blocks.
    std::vector<double> b(16);
    for (int i = 0; i < 16; ++i) b[i] = i;  // b(y, x) = y + 4x
    std::vector<double> half = scale(b, 4, 4, 1, 0.5, &oh, &ow);
    ASSERT_EQ(oh, 2);
    ASSERT_EQ(ow, 2);
    EXPECT_EQ(half, (std::vector<double>{2.5, 4.5, 10.5, 12.5}));
    // 4 rows by 0.75: 0.75 s0 + 0.25 s1, 0.5 s1 + 0.5 s2, 0.25 s2 + 0.75 s3.
    std::vector<double> col = {4, 8, 16, 32};
    std::vector<double> three = scale(col, 4, 1, 1, 0.75, &oh, &ow);
    ASSERT_EQ(oh, 3);
    ASSERT_EQ(ow, 1);
    EXPECT_DOUBLE_EQ(three[0], 5.0);
    EXPECT_DOUBLE_EQ(three[1], 12.0);
    EXPECT_DOUBLE_EQ(three[2], 28.0);
}

TEST(MexResize, ExtentsRoundHalvesAwayAndMayBeZero) {
    EXPECT_EQ(resizedExtent(5, 0.5), 3);
    EXPECT_EQ(resizedExtent(4, 0.75), 3);
    EXPECT_EQ(resizedExtent(3, 0.1), 0);
    // Zero extents leave the (empty) output untouched and read nothing.
    std::vector<double> src(9, 1.0);
    resizeImage(src.data(), 3, 3, 1, nullptr, 0, 0, nullptr, nullptr);
}

TEST(MexResize, WeightsComeFromTheRoundedExtentRatio) {
    // 10 rows by 0.47 give round(4.7) = 5 rows: each the mean of two source rows,
    // as the ratio 5/10 says, not the factor.
    std::vector<double> img(10 * 4);
    for (int i = 0; i < 40; ++i) img[i] = i % 10;
    std::int64_t oh, ow;
    std::vector<double> out = scale(img, 10, 4, 1, 0.47, &oh, &ow);
    ASSERT_EQ(oh, 5);
    ASSERT_EQ(ow, 2);
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(out[i], 2 * (i % 5) + 0.5);
}

TEST(MexResize, MatchesReferenceOnRandomImages) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    struct Case {
        std::int64_t h, w, p;
        double factor;
    } cases[] = {{17, 13, 3, 0.6},  {20, 31, 2, 0.33}, {9, 9, 1, 0.999},
                 {40, 7, 2, 0.125}, {23, 29, 3, 0.71}, {5, 6, 1, 0.2}};
    for (const Case& c : cases) {
        std::vector<double> src(c.h * c.w * c.p);
        for (double& v : src) v = u(gen);
        std::int64_t oh, ow;
        const std::vector<double> got = scale(src, c.h, c.w, c.p, c.factor, &oh, &ow);
        const std::vector<double> want = reference(src, c.h, c.w, c.p, oh, ow);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 1e-9) << c.h << "x" << c.w << " by " << c.factor;
    }
}
