// Tests of ovra/blockmap.h: the normalised block histograms of a whole lattice of block positions,
// computed once for all windows that share them.

#include "ovra/blockmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "descpipeline.h"
#include "ovra/columnring.h"
#include "ovra/cpudispatch.h"
#include "ovra/descnormalizer.h"
#include "ovra/imageio.h"
#include "testutil.h"
#include "vectorunits.h"

typedef blitz::TinyVector<int, 2> Pos;
typedef ovra::DescProcessor<float>::InfoType Info;
using ovra::simd::Level;

namespace {

// A normaliser the lane kernels do not know: blocks go through its own doit.
class HalfNormalizer : public ovra::L2Normalizer<float> {
public:
    HalfNormalizer() : ovra::L2Normalizer<float>(1.0f) {}
    void doit(blitz::Array<float, 1>& v) const override {
        ovra::L2Normalizer<float>::doit(v);
        v *= 0.5f;
    }
};

struct Geometry {
    Pos cell, cells;
    int bins;
    float wtscale;
    bool semicircle;
    int normaliser;  // 0 L2-Hys, 1 L2, 2 L1-sqrt, 3 L1, 4 none, 5 one of its own
    Pos step;        // lattice step
    int phases;
};

std::unique_ptr<ovra::DescNormalizer<float>> makeNorm(int code) {
    switch (code) {
        case 0:
            return std::make_unique<ovra::L2HysNormalizer<float>>(1.0f, 0.2f);
        case 1:
            return std::make_unique<ovra::L2Normalizer<float>>(0.01f);
        case 2:
            return std::make_unique<ovra::L1SqrtNormalizer<float>>(8.0f);
        case 3:
            return std::make_unique<ovra::L1Normalizer<float>>(0.5f);
        case 4:
            return std::make_unique<ovra::DescNormalizer<float>>();
        default:
            return std::make_unique<HalfNormalizer>();
    }
}

ovra::ColorImage photo(const std::string& name) {
    ovra::ColorImage im;
    ovra::ImageIO::read(testutil::dataPath(name), im);
    return im;
}

}  // namespace

TEST(BlockMap, EveryLatticeBlockMatchesTheSequentialVote) {
    // Every block of the lattice against the block's plain voting loop, on a real photograph:
    // the default geometry, odd cell sizes and counts, 77 and 163 bins (counts whose float bin
    // count would be one more), one bin (whose low and high corner are the same bin), full
    // circle, no Gaussian, a Gaussian of one pixel, every normaliser, lattice steps that are
    // not the cell size, and rows split over several phases. Every vector unit gives the same
    // bits.
    const Geometry cases[] = {
        {Pos(8, 8), Pos(2, 2), 9, 2.0f, true, 0, Pos(8, 8), 1},
        {Pos(5, 7), Pos(3, 3), 9, 1.0f, true, 1, Pos(5, 7), 1},
        {Pos(6, 6), Pos(3, 1), 77, 2.0f, false, 0, Pos(4, 4), 1},
        {Pos(4, 4), Pos(2, 3), 163, 0.0f, true, 2, Pos(4, 12), 1},
        {Pos(8, 8), Pos(2, 2), 18, 2.0f, false, 3, Pos(8, 4), 3},
        {Pos(7, 5), Pos(1, 2), 9, 0.5f, true, 4, Pos(3, 5), 2},
        {Pos(8, 8), Pos(2, 2), 9, 2.0f, true, 5, Pos(8, 8), 1},
        {Pos(8, 8), Pos(2, 2), 1, 2.0f, true, 0, Pos(8, 8), 1},
        {Pos(3, 5), Pos(3, 2), 1, 0.0f, false, 1, Pos(2, 5), 2},
        // A Gaussian so narrow that 2 sigma^2 underflows: only the peak pixel weighs.
        {Pos(8, 8), Pos(2, 2), 9, 1e30f, true, 1, Pos(8, 8), 1},
    };
    const ovra::ColorImage im = photo("chelsea_crop_128x96.png");
    for (const Geometry& g : cases) {
        SCOPED_TRACE(testing::Message() << "cells " << g.cell << " x " << g.cells << ", bins "
                                        << g.bins << ", normaliser " << g.normaliser);
        std::unique_ptr<ovra::DescProcessor<float>> proc(
            makePreprocessor(0, 0.0f, g.semicircle, "RGB_Sqrt_Grad"));
        std::unique_ptr<ovra::DescNormalizer<float>> norm = makeNorm(g.normaliser);
        const ovra::POHist<float> hist(g.cell, g.cells, Pos(8, 8), g.bins, g.wtscale, g.semicircle,
                                       proc.get(), norm.get());
        const Info info = (*proc)(im);
        const Pos ext = hist.extent();
        const Pos origin(3, 2);
        const int columns = (im.extent(0) - origin[0] - ext[0]) / g.step[0] + 1;
        const int rows = (im.extent(1) - origin[1] - ext[1]) / g.step[1] + 1;
        // Lanes per phase: just enough, or a few to spare.
        const int lanes = (rows + g.phases - 1) / g.phases + (g.bins % 2) * 5;
        std::vector<std::vector<float>> byUnit;  // every column of the first unit
        ovra::test::forEachUnit([&](Level) {
            ovra::BlockMap map(hist);
            // A ring of two columns, asked for from the right: every column is computed afresh.
            map.setLevel(info, origin[0], g.step[0], columns, origin[1], g.step[1], rows, g.phases,
                         lanes, 2);
            ASSERT_EQ(map.length(), g.cells[0] * g.cells[1] * g.bins);
            float worst = 0.0f;
            const long size = map.length() * map.stride();
            if (byUnit.empty()) byUnit.resize(columns);
            for (int kx = columns - 1; kx >= 0; --kx) {
                const float* col = map.column(kx);
                if (byUnit[kx].empty())
                    byUnit[kx].assign(col, col + size);
                else
                    ASSERT_EQ(0, std::memcmp(byUnit[kx].data(), col, size * sizeof(float)))
                        << "column " << kx;
                for (int ky = 0; ky < rows; ++ky) {
                    const Pos at(origin[0] + kx * g.step[0], origin[1] + ky * g.step[1]);
                    const blitz::Array<float, 3>& ref = hist.reference(at, info);
                    const float* r = ref.dataFirst();
                    const long lane = (ky % g.phases) * lanes + ky / g.phases;
                    for (int i = 0; i < map.length(); ++i) {
                        const float v = col[i * map.stride() + lane];
                        ASSERT_TRUE(std::isfinite(v));
                        // Absolute after normalisation; relative for the unnormalised values.
                        worst =
                            std::max(worst, std::fabs(v - r[i]) / std::max(1.0f, std::fabs(r[i])));
                    }
                }
            }
            EXPECT_LE(worst, 1e-5f);
            // A column asked for again is the same.
            const std::vector<float> again(map.column(0),
                                           map.column(0) + map.length() * map.stride());
            map.column(1);
            map.column(2);
            EXPECT_TRUE(std::equal(again.begin(), again.end(), map.column(0)));
        });
    }
}

TEST(BlockMap, LatticeOutsideTheImageOrMalformedIsRefused) {
    const ovra::ColorImage im = photo("chelsea_48x36.png");
    std::unique_ptr<ovra::DescProcessor<float>> proc(
        makePreprocessor(0, 0.0f, true, "RGB_Sqrt_Grad"));
    const ovra::L2HysNormalizer<float> norm(1.0f, 0.2f);
    const ovra::POHist<float> hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, 2.0f, true, proc.get(),
                                   &norm);
    const Info info = (*proc)(im);
    ovra::BlockMap map(hist);
    EXPECT_EQ(testutil::exceptionWhere([&] { map.column(0); }),
              "Column outside the lattice @ BlockMap::column");
    // 48 wide: blocks at 0, 8, 16, 24, 32 fit, a sixth at 40 does not.
    map.setLevel(info, 0, 8, 5, 0, 8, 3, 1, 16, 1);
    EXPECT_EQ(testutil::exceptionWhere([&] { map.setLevel(info, 0, 8, 6, 0, 8, 3, 1, 16, 1); }),
              "Block lies outside the image @ BlockMap::setLevel");
    EXPECT_EQ(testutil::exceptionWhere([&] { map.setLevel(info, -1, 8, 1, 0, 8, 1, 1, 16, 1); }),
              "Block lies outside the image @ BlockMap::setLevel");
    for (const auto& bad :
         {std::vector<int>{0, 8, 2, 0, 8, 2, 1, 0, 1}, std::vector<int>{0, 0, 2, 0, 8, 2, 1, 16, 1},
          std::vector<int>{0, 8, 2, 0, 8, 40, 2, 16, 1},
          std::vector<int>{0, 8, 2, 0, 8, 2, 1, 16, 0}})
        EXPECT_EQ(testutil::exceptionWhere([&] {
                      map.setLevel(info, bad[0], bad[1], bad[2], bad[3], bad[4], bad[5], bad[6],
                                   bad[7], bad[8]);
                  }),
                  "Invalid block lattice @ BlockMap::setLevel");
}

TEST(BlockMap, OrientationsOutsideTheTableVoteAsTheSequentialLoop) {
    // Orientations below 0, past a full turn and far outside any bin, scattered over the
    // pixels of a photograph: the block maps bin them as the plain voting loop does.
    std::unique_ptr<ovra::DescProcessor<float>> proc(
        makePreprocessor(0, 0.0f, true, "RGB_Sqrt_Grad"));
    std::unique_ptr<ovra::DescNormalizer<float>> norm = makeNorm(0);
    for (int bins : {1, 9, 77}) {
        SCOPED_TRACE(testing::Message() << bins << " bins");
        const ovra::POHist<float> hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), bins, 2.0f, true,
                                       proc.get(), norm.get());
        const Info plain = (*proc)(photo("chelsea_crop_128x96.png"));
        Info info(plain.magnitude.copy(), plain.orientation.copy());
        const int odd[] = {-40, -1, 180, 359, 360, 725, 1000000000};
        int n = 0;
        for (int x = 0; x < info.extent[0]; x += 3)
            for (int y = x % 5; y < info.extent[1]; y += 4) info.orientation(x, y) = odd[n++ % 7];
        const Pos ext = hist.extent();
        const int columns = (info.extent[0] - ext[0]) / 8 + 1;
        const int rows = (info.extent[1] - ext[1]) / 8 + 1;
        ovra::BlockMap map(hist);
        map.setLevel(info, 0, 8, columns, 0, 8, rows, 1, rows, 2);
        float worst = 0.0f;
        for (int kx = 0; kx < columns; ++kx) {
            const float* col = map.column(kx);
            for (int ky = 0; ky < rows; ++ky) {
                const blitz::Array<float, 3>& ref = hist.reference(Pos(kx * 8, ky * 8), info);
                const float* r = ref.dataFirst();
                for (int i = 0; i < map.length(); ++i)
                    worst = std::max(worst, std::fabs(col[i * map.stride() + ky] - r[i]));
            }
        }
        EXPECT_LE(worst, 1e-5f);
    }
}

TEST(BlockMap, FedFromAColumnRingEveryColumnHasTheBitsOfTheWholeImagesMap) {
    // Block maps voted from pixel columns made as they are read (a ring just wide enough for a
    // block and a strip of 8 or 32 columns) against maps voted from the whole image's gradients:
    // every column the same bits, asked for in increasing order with gaps (the columns between are
    // made on the way) and again while in the map's ring; few and many bins, lattice steps apart
    // from the cell size, phases, every normaliser. Columns the map's ring has left, and pixel
    // columns the ColumnRing has left, throw.
    if (ovra::simd::active() == Level::Scalar) GTEST_SKIP() << "no vector unit";
    const Geometry cases[] = {
        {Pos(8, 8), Pos(2, 2), 9, 2.0f, true, 0, Pos(8, 8), 1},
        {Pos(5, 7), Pos(3, 3), 4, 1.0f, false, 1, Pos(5, 7), 1},
        {Pos(6, 6), Pos(3, 1), 77, 2.0f, false, 2, Pos(4, 4), 1},
        {Pos(8, 8), Pos(2, 2), 30, 2.0f, true, 3, Pos(12, 4), 3},
        {Pos(7, 5), Pos(1, 2), 1, 0.5f, true, 5, Pos(3, 5), 2},
    };
    ovra::ColorImage im = photo("chelsea_crop_128x96.png");
    im.reindexSelf(Pos(0, 0));
    const Pos extent(im.extent(0), im.extent(1));
    const auto strips = [&](int x, int n) {
        ovra::ColorImage s(n, extent[1]);
        s = im(blitz::Range(x, x + n - 1), blitz::Range::all());
        return s;
    };
    for (const Geometry& g : cases) {
        std::unique_ptr<ovra::DescProcessor<float>> proc(
            makePreprocessor(2, 0.0f, g.semicircle, "Lab_Grad"));
        std::unique_ptr<ovra::DescNormalizer<float>> norm = makeNorm(g.normaliser);
        const ovra::POHist<float> hist(g.cell, g.cells, Pos(8, 8), g.bins, g.wtscale, g.semicircle,
                                       proc.get(), norm.get());
        const Info info = (*proc)(im);
        const Pos ext = hist.extent(), origin(3, 2);
        const int columns = (extent[0] - origin[0] - ext[0]) / g.step[0] + 1;
        const int rows = (extent[1] - origin[1] - ext[1]) / g.step[1] + 1;
        const int lanes = (rows + g.phases - 1) / g.phases;
        for (int width : {8, 32}) {
            SCOPED_TRACE(testing::Message() << "cells " << g.cell << " x " << g.cells << ", bins "
                                            << g.bins << ", strips of " << width);
            ovra::BlockMap whole(hist), fed(hist);
            whole.setLevel(info, origin[0], g.step[0], columns, origin[1], g.step[1], rows,
                           g.phases, lanes, 3);
            ovra::ColumnRing ring;
            std::vector<std::unique_ptr<ovra::ColumnRing::Stream>> streams;
            streams.push_back(proc->columnStream(extent));
            // A block and a strip (and the column the strip's last one waits for).
            int kept = 4;
            while (kept < ext[0] + width + 1) kept *= 2;
            ASSERT_TRUE(ring.start(extent, width, strips, std::move(streams), kept));
            fed.setLevel(ring, 0, origin[0], g.step[0], columns, origin[1], g.step[1], rows,
                         g.phases, lanes, 3);
            const long size = fed.length() * fed.stride();
            for (int kx = 0; kx < columns; kx += 1 + kx % 3) {
                const float* a = fed.column(kx);
                ASSERT_EQ(0, std::memcmp(a, whole.column(kx), size * sizeof(float))) << kx;
                if (kx >= 2) {
                    ASSERT_EQ(0, std::memcmp(fed.column(kx - 2), whole.column(kx - 2),
                                             size * sizeof(float)))
                        << kx - 2;
                }
            }
            fed.column(columns - 1);
            EXPECT_THROW(fed.column(columns - 4), std::logic_error);
            // A level again from the first column: its pixel columns have left the ring.
            fed.setLevel(ring, 0, origin[0], g.step[0], columns, origin[1], g.step[1], rows,
                         g.phases, lanes, 3);
            EXPECT_THROW(fed.column(0), std::logic_error);
        }
    }
}
