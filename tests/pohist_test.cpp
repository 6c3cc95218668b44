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

Info uniformInfo(int w, int h, float mag, int orient) {
    blitz::Array<float, 2> m(w, h);
    blitz::Array<int, 2> o(w, h);
    m = mag;
    o = orient;
    return Info(m, o);
}

// Only pixel (x, y) has a magnitude.
Info pixelInfo(int x, int y, int orient) {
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
            s = s * 1664525u + 1013904223u;
            m(x, y) = static_cast<float>(s >> 8) / 16777216.0f * 300.0f;
            s = s * 1664525u + 1013904223u;
            o(x, y) = static_cast<int>(s >> 16) % 361;
        }
    o(1, 1) = 400;
    o(2, 3) = -5;
    o(3, 2) = 720;
    return Info(m, o);
}

const ovra::DescNormalizer<float> identity;

POHist<float> defaultGeometry(bool semicircle = true, float wtscale = 0.0f,
                              const ovra::DescNormalizer<float>* n = &identity) {
    return POHist<float>(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, wtscale, semicircle, nullptr, n);
}

}  // namespace

TEST(POHist, DefaultGeometryAndWeights) {
    POHist<float> p = defaultGeometry(true, 2.0f);
    EXPECT_EQ(p.length, 36);
    EXPECT_EQ(p.extent()[0], 16);
    EXPECT_EQ(p.extent()[1], 16);
    EXPECT_EQ(p.stride()[0], 8);
    EXPECT_EQ(p.binwidth[2], 20.0f);
    EXPECT_EQ(p.weights(8, 8), 1.0f);
    EXPECT_FLOAT_EQ(p.weights(0, 0), std::exp(-4.0f));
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

TEST(POHist, OrientationVotesSplitAndWrap) {
    struct Case {
        bool semicircle;
        int orient;
        int binA;
        float shareA;
        int binB;
        float shareB;
    };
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
            if (o == c.binB && c.binB != c.binA) expect += c.shareB;
            EXPECT_NEAR(h(0, 0, o), cell00 * expect, 1e-6) << "bin " << o;
        }
        EXPECT_FLOAT_EQ(blitz::sum(h), 1.0f);
    }
}

TEST(POHist, SpatialCornersOutsideTheBlockAreDropped) {
    struct Case {
        int x;
        float cell0, cell1;
    };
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
    EXPECT_NEAR(hz(0, 0, 0), 0.2 / (0.01 + 0.2 * 6), 1e-6);
}

TEST(POHist, TableVotingMatchesThePlainLoop) {
    struct Case {
        Pos cell, ncell;
        int bins;
        float wtscale;
        bool semicircle;
    };
    const Case cases[] = {
        {Pos(8, 8), Pos(2, 2), 9, 2.0f, true},   {Pos(8, 8), Pos(2, 2), 9, 2.0f, false},
        {Pos(6, 4), Pos(3, 2), 18, 0.5f, false}, {Pos(8, 8), Pos(2, 2), 77, 2.0f, true},
        {Pos(5, 7), Pos(1, 3), 4, 0.0f, true},   {Pos(4, 4), Pos(4, 4), 163, 1.0f, false},
    };
    ovra::L2HysNormalizer<float> hys(1.0f, 0.2f);
    const Info info = noiseInfo(40, 37, 7u);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bins << " bins, wtscale " << c.wtscale);
        for (const ovra::DescNormalizer<float>* n :
             {static_cast<const ovra::DescNormalizer<float>*>(&identity),
              static_cast<const ovra::DescNormalizer<float>*>(&hys)}) {
            POHist<float> fast(c.cell, c.ncell, Pos(8, 8), c.bins, c.wtscale, c.semicircle, nullptr,
                               n);
            POHist<float> slow(c.cell, c.ncell, Pos(8, 8), c.bins, c.wtscale, c.semicircle, nullptr,
                               n);
            ASSERT_EQ(fast.length, c.ncell[0] * c.ncell[1] * c.bins);
            const int ex = fast.extent()[0], ey = fast.extent()[1];
            for (int px = 0; px + ex <= 40; px += 7)
                for (int py = 0; py + ey <= 37; py += 5) {
                    const blitz::Array<float, 3>& a = fast(Pos(px, py), info);
                    const blitz::Array<float, 3>& b = slow.reference(Pos(px, py), info);
                    ASSERT_EQ(a.extent(2), c.bins);
                    ASSERT_EQ(a.numElements(), b.numElements());
                    for (int i = 0; i < fast.length; ++i)
                        ASSERT_EQ(a.dataFirst()[i], b.dataFirst()[i])
                            << "block (" << px << "," << py << ") value " << i;
                }
        }
    }
}

TEST(POHist, CopiesShareTheirBinsAndBoundsAreChecked) {
    POHist<float> p = defaultGeometry();
    POHist<float> q(p);
    const blitz::Array<float, 3>& a = p(Pos(0, 0), uniformInfo(16, 16, 1.0f, 10));
    EXPECT_EQ(a(0, 0, 0), 49.0f);
    q(Pos(0, 0), uniformInfo(16, 16, 2.0f, 10));
    EXPECT_EQ(a(0, 0, 0), 98.0f);
    const Info small = uniformInfo(20, 16, 1.0f, 10);
    EXPECT_THROW(p(Pos(5, 0), small), ovra::Exception);
    EXPECT_THROW(p(Pos(0, 1), small), ovra::Exception);
    EXPECT_THROW(p(Pos(-1, 0), small), ovra::Exception);
    EXPECT_NO_THROW(p(Pos(4, 0), small));
    // Degenerate geometry: no bins, nothing to vote into.
    POHist<float> none(Pos(8, 8), Pos(2, 2), Pos(8, 8), 0, 2.0f, true, nullptr, &identity);
    EXPECT_EQ(none.length, 0);
    EXPECT_EQ(none(Pos(0, 0), small).numElements(), 0);
}

TEST(POHist, TextBox) {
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
    EXPECT_NE(fs.str().find("  | " + std::string(50, 'p') + " |\n"), std::string::npos);
    EXPECT_NE(fs.str().find("WeightScale     0.5 |\n  | Orient bin       18     over range "
                            "(0-360) |"),
              std::string::npos);
}
