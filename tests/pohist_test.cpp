// Tests of ovra/pohist.h: block orientation histograms.

#include "ovra/pohist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ovra/descnormalizer.h"
#include "ovra/descprocessor.h"
#include "ovra/exception.h"

using ovra::POHist;
typedef blitz::TinyVector<int, 2> Pos;
typedef ovra::DescProcessor<float>::InfoType Info;

namespace {

// Stands in for a gradient processor in descriptions.
class NamedProcessor : public ovra::DescProcessor<float> {
public:
    explicit NamedProcessor(const std::string& text) : text(text) {}
    InfoType operator()(const ColorImage&) const override { return InfoType(); }
    InfoType operator()(const GreyImage&) const override { return InfoType(); }
    std::string toString() const override { return text; }
    int toMethod() const override { return 0x01000001; }
    std::string text;
};

// Builds gradient info in which every pixel has magnitude mag and orientation orient. The arrays
// are indexed (x, y) with the width first, as the tests index them.
Info uniformInfo(int w, int h, float mag, int orient) {
    blitz::Array<float, 2> m(w, h);
    blitz::Array<int, 2> o(w, h);
    m = mag;
    o = orient;
    return Info(m, o);
}

// Only pixel (x, y) has a magnitude.
Info pixelInfo(int x, int y, int orient) {
    // A 16 x 16 image is exactly the extent of one default block at (0, 0).
    Info info = uniformInfo(16, 16, 0.0f, orient);
    info.magnitude(x, y) = 1.0f;
    return info;
}

// Deterministic pseudo-random magnitudes and orientations, including values outside 0..360.
Info noiseInfo(int w, int h, std::uint32_t seed) {
    blitz::Array<float, 2> m(w, h);
    blitz::Array<int, 2> o(w, h);
    std::uint32_t s = seed;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            // Each draw advances a 32-bit linear congruential state; unsigned wraparound makes the
            // sequence depend only on the seed.
            s = s * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 give a value in [0, 1), so magnitudes lie in [0,
            // 300).
            m(x, y) = static_cast<float>(s >> 8) / 16777216.0f * 300.0f;
            s = s * 1664525u + 1013904223u;
            // s >> 16 is at most 65535, so % 361 gives 0 to 360 inclusive; 360 itself tests the
            // wrap at the end of the full circle.
            o(x, y) = static_cast<int>(s >> 16) % 361;
        }
    // These three pixels go past either end of the range, so the voting must wrap orientations of
    // any sign and size.
    o(1, 1) = 400;
    o(2, 3) = -5;
    o(3, 2) = 720;
    return Info(m, o);
}

// The default normaliser; the tests that use it expect the raw vote sums, such as 49, to come back
// unchanged.
const ovra::DescNormalizer<float> identity;

// A block vector voted one pixel at a time straight from the formulas of the block histogram,
// without the histogram classes: Gaussian weights peaking at extent / 2, the continuous bin
// coordinate (v - centre) / width + (nbins / 2 - 0.5), dropped spatial corners, wrapped
// orientation corners, x corner outer, then y, then orientation; then the L2-Hys normaliser
// written out (epsilon eps times the length, clip at maxvalue, second epsilon 0.01).
std::vector<float> plainBlock(Pos cell, Pos ncell, int bins, float wtscale, bool semicircle,
                              float eps, float maxvalue, const Info& info, Pos at) {
    // Block size in pixels per axis, for example 8 * 2 = 16.
    const int ext[2] = {cell[0] * ncell[0], cell[1] * ncell[1]};
    const int nb[3] = {ncell[0], ncell[1], bins};
    const double range = semicircle ? 180.0 : 360.0;
    // Bin widths: the cell size on x and y, and range / bins for orientation, for example 180 / 9
    // = 20 degrees.
    const float width[3] = {static_cast<float>(cell[0]), static_cast<float>(cell[1]),
                            static_cast<float>(range / bins)};
    const float centre[3] = {static_cast<float>(ext[0] * 0.5), static_cast<float>(ext[1] * 0.5),
                             static_cast<float>(range * 0.5)};
    // Flat layout: x cell outermost, then y cell, then orientation bin, matching the order of
    // dataFirst() in the tests.
    std::vector<float> h(static_cast<size_t>(nb[0]) * nb[1] * nb[2], 0.0f);
    for (int x = 0; x < ext[0]; ++x)
        for (int y = 0; y < ext[1]; ++y) {
            float weight = 1.0f;
            // wtscale is compared as a double, so 0.001f, which is just above 0.001, still takes
            // the Gaussian path.
            if (static_cast<double>(wtscale) > 0.001) {
                float t[2];
                const int p[2] = {x, y};
                for (int d = 0; d < 2; ++d) {
                    // sigma = extent / (2 wtscale) and s = 2 sigma^2. For extent 16 and wtscale 2:
                    // sigma 4 and s 32, so pixel 0 gives (0 - 8)^2 / 32 = 2 per axis, and exp(-4)
                    // at (0, 0).
                    const float sigma = static_cast<float>(ext[d]) / (wtscale + wtscale);
                    const float s = sigma * (sigma * 2.0f);
                    const float c = static_cast<float>(ext[d] / 2.0);
                    t[d] = ((static_cast<float>(p[d]) - c) / s) * (static_cast<float>(p[d]) - c);
                }
                weight = std::exp(-(t[0] + t[1]));
            }
            // The weight and the magnitude are read at offset at, in image coordinates.
            const float w = weight * info.magnitude(at[0] + x, at[1] + y);
            // Spatial votes use the pixel centre, hence + 0.5.
            const float v[3] = {x + 0.5f, y + 0.5f,
                                static_cast<float>(info.orientation(at[0] + x, at[1] + y))};
            int lo[3], hi[3];
            float f[3];
            bool keepLo[3], keepHi[3];
            for (int d = 0; d < 3; ++d) {
                // Continuous bin coordinate. For pixel x = 4 with 8-pixel cells and 2 cells: (4.5
                // - 8) / 8 + 0.5 = 0.0625, so lo = 0, hi = 1 and f = 0.0625. For orientation 10
                // over 180 degrees: (10 - 90) / 20 + 4 = 0, so lo = hi = 0.
                const float c =
                    (v[d] - centre[d]) / width[d] + (static_cast<float>(nb[d] * 0.5) - 0.5f);
                lo[d] = static_cast<int>(std::floor(c));
                hi[d] = static_cast<int>(std::ceil(c));
                f[d] = c - lo[d];
                if (d == 2) {
                    // The wrap works for negative indices too. Orientation 0 gives c = -0.5, so lo
                    // = -1 becomes 8 and hi = 0, each with share 0.5.
                    lo[d] = ((lo[d] % bins) + bins) % bins;
                    hi[d] = ((hi[d] % bins) + bins) % bins;
                    keepLo[d] = keepHi[d] = true;
                } else {
                    // Spatial corners outside the block are dropped, not wrapped. Pixel x = 0
                    // gives c = -0.4375; lo = -1 is lost, so cell 0 keeps only 0.5625 of the vote.
                    keepLo[d] = lo[d] >= 0 && lo[d] < nb[d];
                    keepHi[d] = hi[d] >= 0 && hi[d] < nb[d];
                }
            }
            for (int cx = 0; cx < 2; ++cx)
                for (int cy = 0; cy < 2; ++cy) {
                    if (!(cx ? keepHi[0] : keepLo[0]) || !(cy ? keepHi[1] : keepLo[1])) continue;
                    // Bilinear weight of this x, y corner: the hi corner takes f and the lo corner
                    // takes 1 - f.
                    const float wyx = (cy ? f[1] : 1.0f - f[1]) * (cx ? f[0] : 1.0f - f[0]);
                    const size_t cellAt =
                        (static_cast<size_t>(cx ? hi[0] : lo[0]) * nb[1] + (cy ? hi[1] : lo[1])) *
                        bins;
                    // When lo and hi are the same bin, both shares land in it and the whole vote
                    // stays there.
                    h[cellAt + lo[2]] += (wyx * (1.0f - f[2])) * w;
                    h[cellAt + hi[2]] += (wyx * f[2]) * w;
                }
        }
    // Divides every value by e plus the L2 length. Squares are summed in double.
    const auto l2 = [&h](float e) {
        double q = 0;
        for (float v : h) q += static_cast<double>(v * v);
        const float d = static_cast<float>(static_cast<double>(e) + std::sqrt(q));
        for (float& v : h) v = v / d;
    };
    // The first epsilon grows with the number of values.
    l2(static_cast<float>(h.size()) * eps);
    for (float& v : h)
        if (!(v < maxvalue)) v = maxvalue;
    // The second pass uses a fixed epsilon of 0.01. With 36 values all clipped to 0.2, each
    // becomes 0.2 / (0.01 + 1.2).
    l2(0.01f);
    return h;
}

// 8 x 8 cells, 2 x 2 cells per block, stride 8 x 8, 9 bins and no processor; only the orientation
// range, the weight scale and the normaliser vary.
POHist<float> defaultGeometry(bool semicircle = true, float wtscale = 0.0f,
                              const ovra::DescNormalizer<float>* n = &identity) {
    return POHist<float>(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, wtscale, semicircle, nullptr, n);
}

}  // namespace

TEST(POHist, DefaultGeometryAndWeights) {
    POHist<float> p = defaultGeometry(true, 2.0f);
    // 2 * 2 cells * 9 bins = 36 values, and 180 / 9 = 20 degrees per bin.
    EXPECT_EQ(p.length, 36);
    EXPECT_EQ(p.extent()[0], 16);
    EXPECT_EQ(p.extent()[1], 16);
    EXPECT_EQ(p.stride()[0], 8);
    EXPECT_EQ(p.binwidth[2], 20.0f);
    EXPECT_EQ(p.weights(8, 8), 1.0f);
    EXPECT_FLOAT_EQ(p.weights(0, 0), std::exp(-4.0f));
    // At (8, 0) only the y term is non-zero: 64 / 32 = 2. At (12, 4) each axis adds 16 / 32, so
    // the total is 1.
    EXPECT_FLOAT_EQ(p.weights(8, 0), std::exp(-2.0f));
    EXPECT_FLOAT_EQ(p.weights(12, 4), std::exp(-1.0f));
    POHist<float> flat = defaultGeometry(true, 0.0f);
    EXPECT_EQ(blitz::min(flat.weights), 1.0f);
    EXPECT_EQ(blitz::max(flat.weights), 1.0f);
    // 0.001 as a float is just above 0.001: weights already Gaussian, but all close to 1.
    POHist<float> tiny = defaultGeometry(true, 0.001f);
    EXPECT_LT(blitz::min(tiny.weights), 1.0f);
    EXPECT_NEAR(blitz::min(tiny.weights), 1.0f, 1e-5);
}

TEST(POHist, HugeWeightingScaleWeighsOnlyThePeakPixel) {
    // The Gaussian narrows to the peak pixel (8, 8) as wtscale grows. From about 3e23 on,
    // 2 sigma^2 underflows to 0: the peak must keep weight 1, not 0 / 0, or every block and
    // so every window descriptor and score would be NaN. 1e20 still has 2 sigma^2 > 0.
    for (float wtscale : {1e20f, 1e30f, 3e38f}) {
        SCOPED_TRACE(wtscale);
        const POHist<float> p = defaultGeometry(true, wtscale);
        for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 16; ++y)
                ASSERT_EQ(p.weights(x, y), x == 8 && y == 8 ? 1.0f : 0.0f) << x << "," << y;
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(p.axisWeight(d, 8), 1.0f);
            EXPECT_EQ(p.axisWeight(d, 7), 0.0f);
        }
        // Only the peak pixel votes: 9 bins of its 4 cells, each at most the pixel's magnitude.
        const blitz::Array<float, 3>& a = p(Pos(0, 0), uniformInfo(16, 16, 1.0f, 10));
        for (float v : std::vector<float>(a.begin(), a.end())) EXPECT_TRUE(std::isfinite(v));
        EXPECT_FLOAT_EQ(blitz::sum(a), 1.0f);
    }
}

TEST(POHist, OrientationVotesSplitAndWrap) {
    struct Case {
        bool semicircle;
        int orient;
        int binA;
        float shareA;
        int binB;
        float shareB;
    };
    // Full-circle example: 355 gives (355 - 180) / 40 + 4 = 8.375, so bin 8 takes 0.625 and bin 0
    // takes 0.375. Likewise 175 over 180 degrees gives 8.25, and its hi bin 9 wraps to 0.
    const Case cases[] = {
        {true, 10, 0, 1.0f, 0, 1.0f},    {true, 20, 0, 0.5f, 1, 0.5f},
        {true, 0, 8, 0.5f, 0, 0.5f},     {true, 175, 8, 0.75f, 0, 0.25f},
        {true, 179, 8, 0.55f, 0, 0.45f}, {false, 355, 8, 0.625f, 0, 0.375f},
        {false, 360, 8, 0.5f, 0, 0.5f},  {false, 0, 8, 0.5f, 0, 0.5f},
        {false, 200, 4, 0.5f, 5, 0.5f},
    };
    // Pixel (4, 4) of a 16-pixel block with 8-pixel cells keeps all its corners: cell (0, 0)
    // takes 0.9375 * 0.9375 of its vote.
    const float cell00 = 0.9375f * 0.9375f;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.orient << (c.semicircle ? " half" : " full"));
        POHist<float> p = defaultGeometry(c.semicircle);
        Info info = pixelInfo(4, 4, c.orient);
        const blitz::Array<float, 3>& h = p(Pos(0, 0), info);
        for (int o = 0; o < 9; ++o) {
            float expect = 0.0f;
            if (o == c.binA) expect += c.shareA;
            // When both bins are the same (orientation 10), the share is counted only once.
            if (o == c.binB && c.binB != c.binA) expect += c.shareB;
            EXPECT_NEAR(h(0, 0, o), cell00 * expect, 1e-6) << "bin " << o;
        }
        // The identity normaliser and no dropped corners leave the total vote of 1 intact.
        EXPECT_FLOAT_EQ(blitz::sum(h), 1.0f);
    }
}

TEST(POHist, SpatialCornersOutsideTheBlockAreDropped) {
    struct Case {
        int x;
        float cell0, cell1;
    };
    // x = 8 gives c = 0.5625 (0.4375 and 0.5625); x = 15 gives c = 1.4375, so its hi corner, cell
    // 2, is dropped.
    const Case cases[] = {{0, 0.5625f, 0.0f},
                          {3, 0.9375f, 0.0f},
                          {4, 0.9375f, 0.0625f},
                          {8, 0.4375f, 0.5625f},
                          {15, 0.0f, 0.5625f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        POHist<float> p = defaultGeometry();
        // Row 7 splits fully between the two cell rows, so a cell column sums to its x share.
        const blitz::Array<float, 3>& h = p(Pos(0, 0), pixelInfo(c.x, 7, 10));
        EXPECT_FLOAT_EQ(blitz::sum(h(0, blitz::Range::all(), blitz::Range::all())), c.cell0);
        EXPECT_FLOAT_EQ(blitz::sum(h(1, blitz::Range::all(), blitz::Range::all())), c.cell1);
    }
}

TEST(POHist, UniformBlockByHand) {
    // Every cell collects 7 x 7 of the unit votes of a uniform block: per axis the cell's shares
    // are 0.5625 .. 0.9375 on its outer side and 0.9375 .. 0.0625 towards the other cell.
    POHist<float> p = defaultGeometry();
    Info info = uniformInfo(20, 20, 1.0f, 10);
    // The image is uniform, so the offset (2, 3) must not change the result.
    const blitz::Array<float, 3>& h = p(Pos(2, 3), info);
    for (int ix = 0; ix < 2; ++ix)
        for (int iy = 0; iy < 2; ++iy) {
            EXPECT_EQ(h(ix, iy, 0), 49.0f);
            for (int o = 1; o < 9; ++o) EXPECT_EQ(h(ix, iy, o), 0.0f);
        }
    // L2 with epsilon 0: four values of 49 become 0.5 each.
    ovra::L2Normalizer<float> l2(0.0f);
    POHist<float> n = defaultGeometry(true, 0.0f, &l2);
    const blitz::Array<float, 3>& hn = n(Pos(0, 0), info);
    EXPECT_EQ(hn(1, 1, 0), 0.5f);
    EXPECT_EQ(hn(1, 1, 3), 0.0f);
    // A flat block with L2-Hys and epsilon 0: the NaNs are clipped to maxvalue.
    ovra::L2HysNormalizer<float> hys(0.0f, 0.2f);
    POHist<float> z = defaultGeometry(true, 2.0f, &hys);
    const blitz::Array<float, 3>& hz = z(Pos(0, 0), uniformInfo(16, 16, 0.0f, 0));
    // All 36 values are NaN before clipping, so each becomes 0.2 / (0.01 + sqrt(36 * 0.04)).
    EXPECT_NEAR(hz(0, 0, 0), 0.2 / (0.01 + 0.2 * 6), 1e-6);
}

namespace {

// A block geometry and voting of the table tests.
struct Geometry {
    Pos cell, ncell;
    int bins;
    float wtscale;
    bool semicircle;
};

}  // namespace

TEST(POHist, TableVotingMatchesThePlainLoop) {
    // The cases vary cell shapes, cell counts and bin counts up to 163, weight scales including 0,
    // and both orientation ranges.
    const Geometry cases[] = {
        {Pos(8, 8), Pos(2, 2), 9, 2.0f, true},   {Pos(8, 8), Pos(2, 2), 9, 2.0f, false},
        {Pos(6, 4), Pos(3, 2), 18, 0.5f, false}, {Pos(8, 8), Pos(2, 2), 77, 2.0f, true},
        {Pos(5, 7), Pos(1, 3), 4, 0.0f, true},   {Pos(4, 4), Pos(4, 4), 163, 1.0f, false},
    };
    ovra::L2HysNormalizer<float> hys(1.0f, 0.2f);
    const Info info = noiseInfo(40, 37, 7u);
    for (const Geometry& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bins << " bins, wtscale " << c.wtscale);
        for (const ovra::DescNormalizer<float>* n :
             {static_cast<const ovra::DescNormalizer<float>*>(&identity),
              static_cast<const ovra::DescNormalizer<float>*>(&hys)}) {
            // Two separate instances, one for operator() and one for reference, so the two calls
            // compared never go through the same object.
            POHist<float> fast(c.cell, c.ncell, Pos(8, 8), c.bins, c.wtscale, c.semicircle, nullptr,
                               n);
            POHist<float> slow(c.cell, c.ncell, Pos(8, 8), c.bins, c.wtscale, c.semicircle, nullptr,
                               n);
            ASSERT_EQ(fast.length, c.ncell[0] * c.ncell[1] * c.bins);
            const int ex = fast.extent()[0], ey = fast.extent()[1];
            // Steps of 7 and 5 place blocks off the cell grid, and only where the whole extent
            // fits in the 40 x 37 image.
            for (int px = 0; px + ex <= 40; px += 7)
                for (int py = 0; py + ey <= 37; py += 5) {
                    const blitz::Array<float, 3>& a = fast(Pos(px, py), info);
                    const blitz::Array<float, 3>& b = slow.reference(Pos(px, py), info);
                    ASSERT_EQ(a.extent(2), c.bins);
                    ASSERT_EQ(a.numElements(), b.numElements());
                    // Exact equality: the two paths must give the same bits, not just nearly equal
                    // values.
                    for (int i = 0; i < fast.length; ++i)
                        ASSERT_EQ(a.dataFirst()[i], b.dataFirst()[i])
                            << "block (" << px << "," << py << ") value " << i;
                }
        }
    }
}

TEST(POHist, BlocksEqualAPlainVoteWrittenFromTheFormulas) {
    // The cases include a single bin, the wtscale 0.001 boundary, 1-pixel cells and single-cell
    // axes.
    const Geometry cases[] = {
        {Pos(8, 8), Pos(2, 2), 9, 2.0f, true},   {Pos(8, 8), Pos(2, 2), 9, 2.0f, false},
        {Pos(5, 3), Pos(3, 4), 13, 0.5f, true},  {Pos(3, 7), Pos(1, 2), 1, 0.001f, false},
        {Pos(1, 1), Pos(4, 3), 77, 3.3f, true},  {Pos(7, 5), Pos(2, 3), 18, 0.0f, false},
        {Pos(6, 6), Pos(3, 3), 154, 1.0f, true}, {Pos(2, 9), Pos(5, 1), 4, 8.0f, true},
    };
    const Info info = noiseInfo(41, 39, 11u);
    for (const Geometry& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cell << " cells " << c.ncell << ", " << c.bins
                                          << " bins, wtscale " << c.wtscale);
        ovra::L2HysNormalizer<float> hys(0.5f, 0.2f);
        POHist<float> p(c.cell, c.ncell, Pos(8, 8), c.bins, c.wtscale, c.semicircle, nullptr, &hys);
        for (int px = 0; px + p.extent()[0] <= 41; px += 5)
            for (int py = 0; py + p.extent()[1] <= 39; py += 6) {
                const std::vector<float> expect =
                    plainBlock(c.cell, c.ncell, c.bins, c.wtscale, c.semicircle, 0.5f, 0.2f, info,
                               Pos(px, py));
                const blitz::Array<float, 3>& h = p(Pos(px, py), info);
                ASSERT_EQ(static_cast<size_t>(h.numElements()), expect.size());
                for (size_t i = 0; i < expect.size(); ++i)
                    ASSERT_EQ(h.dataFirst()[i], expect[i])
                        << "block (" << px << "," << py << ") value " << i;
            }
    }
}

TEST(POHist, CopiesShareTheirBinsAndBoundsAreChecked) {
    POHist<float> p = defaultGeometry();
    // The copy shares its result storage with p: the array that p returned changes when q is
    // called.
    POHist<float> q(p);
    const blitz::Array<float, 3>& a = p(Pos(0, 0), uniformInfo(16, 16, 1.0f, 10));
    EXPECT_EQ(a(0, 0, 0), 49.0f);
    q(Pos(0, 0), uniformInfo(16, 16, 2.0f, 10));
    // Magnitude 2 doubles the 49 unit votes.
    EXPECT_EQ(a(0, 0, 0), 98.0f);
    const Info small = uniformInfo(20, 16, 1.0f, 10);
    // The image is 20 x 16 and the extent is 16 x 16: x from 5 and y from 1 overrun it, x = 4 just
    // fits, and negative positions throw.
    EXPECT_THROW(p(Pos(5, 0), small), ovra::Exception);
    EXPECT_THROW(p(Pos(0, 1), small), ovra::Exception);
    EXPECT_THROW(p(Pos(-1, 0), small), ovra::Exception);
    EXPECT_NO_THROW(p(Pos(4, 0), small));
    // Degenerate geometry: no bins, nothing to vote into.
    POHist<float> none(Pos(8, 8), Pos(2, 2), Pos(8, 8), 0, 2.0f, true, nullptr, &identity);
    EXPECT_EQ(none.length, 0);
    // With zero bins the result is empty, not an error.
    EXPECT_EQ(none(Pos(0, 0), small).numElements(), 0);
}

TEST(POHist, TextBox) {
    // Only the text of the processor appears in the printed box.
    NamedProcessor proc("'Sqrt Grad, ChMax ', scale 0.5");
    ovra::L2HysNormalizer<float> hys(1.0f, 0.2f);
    POHist<float> p(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, 2.0f, true, &proc, &hys);
    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(),
              "Position Orientation Histogram (Boundary Clip)::\n"
              "  | Length           36    Extent       16x16  |\n"
              "  | Cell Size     8x8      Number Cell   2x2   |\n"
              "  | Stride        8x8      WeightScale       2 |\n"
              "  | Orient bin        9     over range (0-180) |\n"
              "  |--------------------------------------------|\n"
              "  | 'Sqrt Grad, ChMax ', scale 0.5             |\n"
              "  | Normalizer 'L2 + hys', eps  1, hysth  0.2  |\n"
              "  |____________________________________________|\n");
    // Longer texts are written in full; full circle shows its range.
    NamedProcessor longProc(std::string(50, 'p'));
    POHist<float> f(Pos(6, 6), Pos(3, 3), Pos(6, 6), 18, 0.5f, false, &longProc, &hys);
    std::ostringstream fs;
    fs << f;
    // Text wider than the box is written in full, with no padding or cut.
    EXPECT_NE(fs.str().find("  | " + std::string(50, 'p') + " |\n"), std::string::npos);
    EXPECT_NE(fs.str().find("WeightScale     0.5 |\n  | Orient bin       18     over range "
                            "(0-360) |"),
              std::string::npos);
}
