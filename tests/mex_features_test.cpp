// Cell feature maps: extents, tie rules, hand-checked values and a comparison with a
// straightforward reference on random images.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "core/features.h"

using namespace ovra::mex;

namespace {

// Holds a three-plane image in planar column-major order: the value at row y, column x, plane c
// sits at y + x * h + c * h * w, which is the layout the reference's pix lambda also reads. Every
// value starts at 0.
struct Image {
    std::int64_t h, w;
    std::vector<double> v;
    Image(std::int64_t h_, std::int64_t w_) : h(h_), w(w_), v(h_ * w_ * 3, 0.0) {}
    double& at(std::int64_t y, std::int64_t x, std::int64_t c) { return v[y + x * h + c * h * w]; }
};

// Builds the extents with the rounding that matches the channel count (31 rounds halves down, any
// other count rounds them away). It allocates the 18-bin per-cell histogram and the per-cell
// energy scratch, and fills the output with -1 so an entry that computeFeatures leaves unwritten
// cannot pass as a 0.
std::vector<double> run(const Image& im, std::int64_t sbin, std::int64_t channels,
                        FeatureDims* dimsOut = nullptr) {
    const Rounding mode = channels == 31 ? Rounding::HalfDown : Rounding::HalfAway;
    FeatureDims d = featureDims(im.h, im.w, sbin, channels, mode);
    std::vector<double> hist(d.cellRows * d.cellCols * 18), energy(d.cellRows * d.cellCols);
    std::vector<double> out(d.outRows * d.outCols * d.channels, -1.0);
    computeFeatures(im.v.data(), im.h, im.w, sbin, d, hist.data(), energy.data(), out.data());
    if (dimsOut) *dimsOut = d;
    return out;
}

// Written from the description, one step per stage, with plain nested containers.
std::vector<double> reference(const Image& im, std::int64_t sbin, std::int64_t channels) {
    // These are the nine directions a gradient is projected on. A positive dot product selects bin
    // k and a negative one selects bin k + 9, so the 18 bins separate opposite gradients.
    const double uu[9] = {1.0, 0.9397, 0.766, 0.5, 0.1736, -0.1736, -0.5, -0.766, -0.9397};
    const double vv[9] = {0.0, 0.342, 0.6428, 0.866, 0.9848, 0.9848, 0.866, 0.6428, 0.342};
    // Rounds cell counts: for 32 channels halves go up, otherwise they go down, so 2.5 gives 3 or
    // 2 while 2.75 gives 3 in both forms.
    auto rnd = [&](double x) {
        if (channels == 32) return (std::int64_t)std::floor(x + 0.5);
        double f = std::floor(x);
        return (std::int64_t)(x - f > 0.5 ? f + 1 : f);
    };
    const std::int64_t Cr = rnd((double)im.h / sbin), Cc = rnd((double)im.w / sbin);
    std::vector<std::vector<std::array<double, 18>>> hist(
        Cr, std::vector<std::array<double, 18>>(Cc, std::array<double, 18>{}));
    auto pix = [&](std::int64_t y, std::int64_t x, std::int64_t c) {
        return im.v[y + x * im.h + c * im.h * im.w];
    };
    // Visits every pixel of the rounded cell grid except its one-pixel border. The grid may reach
    // past the image, so each coordinate is clamped to the last pixel that has two neighbours:
    // with w = 10 and sbin 4 the grid is 12 wide, and x = 9 or 10 reads column 8.
    for (std::int64_t x = 1; x < Cc * sbin - 1; ++x)
        for (std::int64_t y = 1; y < Cr * sbin - 1; ++y) {
            std::int64_t py = std::min(y, im.h - 2), px = std::min(x, im.w - 2);
            double bdx = 0, bdy = 0, bv = -1;
            // Keeps the plane with the largest squared gradient; the strict comparison leaves the
            // earlier plane in place on ties.
            for (int c = 0; c < 3; ++c) {
                double dy = pix(py + 1, px, c) - pix(py - 1, px, c);
                double dx = pix(py, px + 1, c) - pix(py, px - 1, c);
                double v = dx * dx + dy * dy;
                if (v > bv) bdx = dx, bdy = dy, bv = v;
            }
            // Starting best at 0 sends a zero gradient to bin 0 with magnitude 0. The strict
            // comparisons keep the lowest k on ties.
            double best = 0;
            int o = 0;
            for (int k = 0; k < 9; ++k) {
                double dot = uu[k] * bdx + vv[k] * bdy;
                if (dot > best)
                    best = dot, o = k;
                else if (-dot > best)
                    best = -dot, o = k + 9;
            }
            double m = std::sqrt(bv);
            // Gives the position in cell units with cell centres at integers. Each pixel's
            // magnitude is shared bilinearly among the four nearest cells, and shares falling
            // outside the grid are dropped: with sbin 4, x = 1 gives xp = -0.125, so cell 0
            // receives 0.875 of it and the rest is lost.
            double xp = (x + 0.5) / sbin - 0.5, yp = (y + 0.5) / sbin - 0.5;
            std::int64_t ix = (std::int64_t)std::floor(xp), iy = (std::int64_t)std::floor(yp);
            double fx = xp - ix, fy = yp - iy;
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b) {
                    std::int64_t r = iy + a, c = ix + b;
                    if (r < 0 || c < 0 || r >= Cr || c >= Cc) continue;
                    hist[r][c][o] += (b ? fx : 1 - fx) * (a ? fy : 1 - fy) * m;
                }
        }
    // Computes cell energy as the sum, over the nine directions, of the squared sum of the two
    // opposite bins.
    auto E = [&](std::int64_t r, std::int64_t c) {
        double e = 0;
        for (int o = 0; o < 9; ++o) e += std::pow(hist[r][c][o] + hist[r][c][o + 9], 2);
        return e;
    };
    // Drops one cell on each side. Grids of fewer than 3 cells give an empty output rather than a
    // negative extent.
    const std::int64_t Or = std::max<std::int64_t>(Cr - 2, 0),
                       Oc = std::max<std::int64_t>(Cc - 2, 0);
    std::vector<double> out(Or * Oc * channels, 0.0);
    for (std::int64_t x = 0; x < Oc; ++x)
        for (std::int64_t y = 0; y < Or; ++y) {
            std::int64_t r = y + 1, c = x + 1;
            // Each normaliser covers one of the four 2 x 2 cell blocks that contain cell (r, c).
            // The 0.0001 keeps them finite when every energy is 0.
            double n[4] = {
                1 / std::sqrt(E(r, c) + E(r + 1, c) + E(r, c + 1) + E(r + 1, c + 1) + 0.0001),
                1 / std::sqrt(E(r - 1, c) + E(r, c) + E(r - 1, c + 1) + E(r, c + 1) + 0.0001),
                1 / std::sqrt(E(r, c - 1) + E(r + 1, c - 1) + E(r, c) + E(r + 1, c) + 0.0001),
                1 / std::sqrt(E(r - 1, c - 1) + E(r, c - 1) + E(r - 1, c) + E(r, c) + 0.0001)};
            double t[4] = {0, 0, 0, 0};
            auto put = [&](int p, double val) { out[y + x * Or + p * Or * Oc] = val; };
            // For the orientation-sensitive channels, each bin is normalised four times, clipped
            // at 0.2, summed and halved. t[k] collects the clipped values for the texture
            // channels.
            for (int o = 0; o < 18; ++o) {
                double s = 0;
                for (int k = 0; k < 4; ++k) {
                    double hk = std::min(hist[r][c][o] * n[k], 0.2);
                    s += hk;
                    t[k] += hk;
                }
                put(o, 0.5 * s);
            }
            // Orientation-insensitive channels 18 to 26 use the sum of the two opposite bins.
            for (int o = 0; o < 9; ++o) {
                double s = 0;
                for (int k = 0; k < 4; ++k)
                    s += std::min((hist[r][c][o] + hist[r][c][o + 9]) * n[k], 0.2);
                put(18 + o, 0.5 * s);
            }
            // Channel 31 is never written here and stays 0, which is what the 32-channel tests
            // expect of that plane.
            for (int k = 0; k < 4; ++k) put(27 + k, 0.2357 * t[k]);
        }
    return out;
}

}  // namespace

// The output extent is the rounded cell count minus 2, floored at 0. For example, 11 rows by sbin
// 4 give 2.75, so 3 cells and 1 row, and 50 columns by sbin 1 give 48.
TEST(MexFeatures, ExtentsFollowTheRoundingOfEachForm) {
    struct Case {
        std::int64_t h, w, sbin, channels, outRows, outCols;
    } cases[] = {
        {10, 10, 4, 32, 1, 1},  // 2.5 cells round up
        {10, 10, 4, 31, 0, 0},  // and down
        {11, 10, 4, 31, 1, 0},  // 2.75 rounds up in both
        {40, 24, 8, 32, 3, 1}, {40, 24, 8, 31, 3, 1},
        {2, 50, 1, 32, 0, 48},  // too few rows: empty, never an error
        {2, 2, 3, 32, 0, 0},   {1, 1, 1, 31, 0, 0},
    };
    for (const Case& c : cases) {
        const FeatureDims d =
            featureDims(c.h, c.w, c.sbin, c.channels,
                        c.channels == 31 ? Rounding::HalfDown : Rounding::HalfAway);
        EXPECT_EQ(d.outRows, c.outRows) << c.h << "x" << c.w << " sbin " << c.sbin;
        EXPECT_EQ(d.outCols, c.outCols) << c.h << "x" << c.w << " sbin " << c.sbin;
        EXPECT_EQ(d.channels, c.channels);
    }
}

TEST(MexFeatures, RoundingOfHalves) {
    EXPECT_EQ(roundCount(2.5, Rounding::HalfAway), 3.0);
    EXPECT_EQ(roundCount(2.5, Rounding::HalfDown), 2.0);
    EXPECT_EQ(roundCount(2.5000001, Rounding::HalfDown), 3.0);
    EXPECT_EQ(roundCount(2.4999999, Rounding::HalfAway), 2.0);
}

// Every gradient is 0, so histograms and energies are 0 and the normalisers stay finite. 30 / 4 =
// 7.5 rounds to 8 or 7 cells, hence 6 or 5 rows.
TEST(MexFeatures, ConstantImageGivesZeroEverywhere) {
    Image im(30, 26);
    std::fill(im.v.begin(), im.v.end(), 77.0);
    for (std::int64_t ch : {32, 31}) {
        FeatureDims d;
        const std::vector<double> out = run(im, 4, ch, &d);
        ASSERT_EQ(d.outRows, ch == 32 ? 6 : 5);
        ASSERT_EQ(d.outCols, ch == 32 ? 5 : 4);
        for (double v : out) ASSERT_EQ(v, 0.0);
    }
}

// Ramps whose gradient direction sits on a tie: the earlier plane and the lower orientation
// must win (strict comparisons), and only those channels carry energy.
TEST(MexFeatures, TiesKeepTheEarlierPlaneAndOrientation) {
    struct Case {
        double gx[3], gy[3];  // per plane: value = gx * x + gy * y
        int orient;           // the only contrast-sensitive channel that is non-zero
    } cases[] = {
        {{1, -1, 0}, {0, 0, 0}, 0},   // planes 0 and 1 tie: +x wins over -x
        {{-1, 1, 0}, {0, 0, 0}, 9},   // now the first plane points the other way
        {{0, 0, 0}, {1, 1, 1}, 4},    // 80 and 100 degrees tie: the lower one wins
        {{0, 0, 0}, {-1, 0, 0}, 13},  // straight down: 4 + 9
        {{0, 0, 2}, {0, 0, 0}, 0},    // only the last plane varies
    };
    for (const Case& c : cases) {
        Image im(20, 20);
        for (std::int64_t x = 0; x < 20; ++x)
            for (std::int64_t y = 0; y < 20; ++y)
                for (int p = 0; p < 3; ++p) im.at(y, x, p) = c.gx[p] * x + c.gy[p] * y;
        FeatureDims d;
        const std::vector<double> out = run(im, 5, 32, &d);
        // Gives the size of one output channel; out[o * plane] is the first output cell of channel
        // o.
        const std::int64_t plane = d.outRows * d.outCols;
        ASSERT_GT(plane, 0);
        for (std::int64_t o = 0; o < 18; ++o) {
            const double v = out[o * plane];
            if (o == c.orient)
                EXPECT_GT(v, 0.0) << "orientation " << o;
            else
                EXPECT_EQ(v, 0.0) << "orientation " << o << " expected " << c.orient;
        }
        // The insensitive channel of the winning direction must also be non-zero, and channel 31
        // must stay 0.
        EXPECT_GT(out[(18 + c.orient % 9) * plane], 0.0);
        EXPECT_EQ(out[31 * plane], 0.0);
    }
}

// A cell whose histogram dominates its blocks is clipped at 0.2 by every normaliser:
// the sensitive channel is 0.5 * 4 * 0.2 and each texture channel 0.2357 * 0.2.
TEST(MexFeatures, ClippedCellHasHandComputedValues) {
    // One 3x3-cell image (sbin 4 -> 12 x 12) with a strong x ramp: every cell has the
    // same direction, all normalisers see at least the cell's own energy.
    Image im(12, 12);
    for (std::int64_t x = 0; x < 12; ++x)
        for (std::int64_t y = 0; y < 12; ++y)
            for (int p = 0; p < 3; ++p) im.at(y, x, p) = 1000.0 * x;
    FeatureDims d;
    const std::vector<double> out = run(im, 4, 32, &d);
    // 12 / 4 = 3 cells in each direction leave a single output cell.
    ASSERT_EQ(d.outRows * d.outCols, 1);
    // hist/sqrt(sum of 4 energies) <= 1/sqrt(1) but >= 1/2 > 0.2: clipped everywhere.
    EXPECT_DOUBLE_EQ(out[0], 0.4);
    EXPECT_DOUBLE_EQ(out[18], 0.4);
    // Only bin 0 carries energy, so each t[k] is that one clipped value, 0.2.
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(out[27 + k], 0.2357 * 0.2);
    EXPECT_EQ(out[31], 0.0);
}

// The fixed seed makes failures repeatable. The sizes include a 3 x 3 image with sbin 1 and a 10 x
// 10 one whose extents differ between the two forms, and comparing sizes first catches an extent
// mismatch.
TEST(MexFeatures, MatchesReferenceOnRandomImages) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0.0, 255.0);
    struct Case {
        std::int64_t h, w, sbin;
    } cases[] = {{37, 29, 4}, {64, 48, 8}, {21, 30, 3}, {10, 10, 4},
                 {3, 3, 1},   {17, 9, 2},  {50, 50, 7}};
    for (const Case& c : cases) {
        Image im(c.h, c.w);
        for (double& v : im.v) v = std::floor(u(gen));
        for (std::int64_t ch : {32, 31}) {
            const std::vector<double> got = run(im, c.sbin, ch);
            const std::vector<double> want = reference(im, c.sbin, ch);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], want[i], 1e-12)
                    << c.h << "x" << c.w << " sbin " << c.sbin << " ch " << ch << " at " << i;
        }
    }
}
