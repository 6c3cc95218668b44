// Tests of ovra/windescriptor.h: window feature vectors and scores, from block vectors computed
// once per block position.

#include "ovra/windescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "descpipeline.h"
#include "ovra/cpudispatch.h"
#include "ovra/densegrid.h"
#include "ovra/descnormalizer.h"
#include "ovra/exception.h"
#include "ovra/imageio.h"
#include "ovra/numericutil.h"
#include "ovra/sharedblocks.h"
#include "testutil.h"

typedef blitz::TinyVector<int, 2> Pos;
typedef blitz::Array<Pos, 2> Grid;
typedef blitz::TinyVector<float, 3> Rgb;
typedef blitz::Array<Rgb, 2> Image;
typedef ovra::POHist<float> Hist;
typedef ovra::WinDescriptor<> WinDesc;

namespace {

// A stand-in preprocessor: magnitude = red, orientation = green (as an integer).
class ChannelProcessor : public ovra::DescProcessor<float> {
public:
    InfoType operator()(const ColorImage& im) const override {
        ++calls;
        blitz::Array<float, 2> m(im.lbound(), im.extent());
        blitz::Array<int, 2> o(im.lbound(), im.extent());
        for (int x = im.lbound(0); x <= im.ubound(0); ++x)
            for (int y = im.lbound(1); y <= im.ubound(1); ++y) {
                m(x, y) = im(x, y)[0];
                o(x, y) = static_cast<int>(im(x, y)[1]);
            }
        return InfoType(m, o);
    }
    InfoType operator()(const GreyImage&) const override { return InfoType(); }
    std::string toString() const override { return "'channels'"; }
    int toMethod() const override { return 0x01000001; }
    mutable int calls = 0;
};

Image noiseImage(int w, int h, std::uint32_t seed) {
    Image im(w, h);
    std::uint32_t s = seed;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            s = s * 1664525u + 1013904223u;
            const float mag = static_cast<float>(s >> 20) / 4096.0f * 200.0f + x * 0.25f;
            s = s * 1664525u + 1013904223u;
            im(x, y) = Rgb(mag, static_cast<float>((s >> 16) % 181), 0.0f);
        }
    return im;
}

struct Pipeline {
    ChannelProcessor proc;
    ovra::L2HysNormalizer<float> hys{1.0f, 0.2f};
    ovra::L2Normalizer<float> l2{0.5f};
    std::list<Hist> hists;
    std::list<Grid> grids;
    Pos window{64, 128};

    // The default descriptor, plus a second geometry (3 x 3 cells of 6 pixels, 18 bins over the
    // full circle) when asked.
    explicit Pipeline(bool two) {
        hists.push_back(Hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, 2.0f, true, &proc, &hys));
        if (two)
            hists.push_back(Hist(Pos(6, 6), Pos(3, 3), Pos(10, 12), 18, 1.0f, false, &proc, &l2));
        for (const Hist& h : hists)
            grids.push_back(ovra::DenseGrid<2>::get(window, h.extent(), h.stride()));
    }
};

// The window vector computed block by block with the plain voting loop, no cache.
std::vector<float> uncached(const Pipeline& p,
                            const std::list<ovra::DescProcessor<float>::InfoType>& infos, Pos at) {
    std::vector<float> out;
    std::list<Grid>::const_iterator g = p.grids.begin();
    std::list<ovra::DescProcessor<float>::InfoType>::const_iterator info = infos.begin();
    for (const Hist& h : p.hists) {
        for (Grid::const_iterator it = g->begin(); it != g->end(); ++it) {
            const blitz::Array<float, 3>& v =
                h.reference(Pos(at[0] + (*it)[0], at[1] + (*it)[1]), *info);
            out.insert(out.end(), v.dataFirst(), v.dataFirst() + h.length);
        }
        ++g;
        ++info;
    }
    return out;
}

}  // namespace

TEST(WinDescriptor, LengthsAndTable) {
    Pipeline one(false);
    WinDesc d(one.window, one.hists, one.grids, 16);
    EXPECT_EQ(d.length, 3780);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.grids->front().extent(0), 7);
    EXPECT_EQ(d.grids->front().extent(1), 15);
    EXPECT_EQ(d.extent()[1], 128);
    EXPECT_EQ(d.caches.front().slots, 16 * 1048576 / 144);

    // Parts of 3780 and 1000 values: a second geometry of 40 values on a 5 x 5 grid.
    std::list<Hist> hists = one.hists;
    hists.push_back(Hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), 10, 2.0f, true, &one.proc, &one.l2));
    std::list<Grid> grids = one.grids;
    Grid g(5, 5);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) g(i, j) = Pos(8 * i, 8 * j);
    grids.push_back(g);
    WinDesc two(one.window, hists, grids, 4);
    EXPECT_EQ(two.length, 4780);
    EXPECT_EQ(two.table(0)[0], 0);
    EXPECT_EQ(two.table(0)[1], 3780);
    EXPECT_EQ(two.table(1)[0], 3780);
    EXPECT_EQ(two.table(1)[1], 1000);

    grids.pop_back();
    try {
        WinDesc bad(one.window, hists, grids, 16);
        FAIL() << "no throw";
    } catch (const ovra::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Exception: Number of position grid objects  is not equal to descriptor "
                     "grid objects\t[ in WinDescriptor::Constructor() ]");
    }

    std::list<Hist> noHists;
    std::list<Grid> noGrids;
    WinDesc empty(one.window, noHists, noGrids, 16);
    EXPECT_EQ(empty.length, 0);
    empty.preprocess(noiseImage(64, 128, 1));
    EXPECT_EQ(empty(Pos(0, 0)).extent(0), 0);
}

TEST(WinDescriptor, CachedWindowsEqualUncachedOnes) {
    Pipeline p(true);
    const Image im = noiseImage(97, 163, 11);
    // 16 MiB holds every block of the image; 0 MiB leaves a single slot, so blocks are evicted
    // within every window.
    for (int mib : {16, 0}) {
        SCOPED_TRACE(mib);
        WinDesc d(p.window, p.hists, p.grids, mib);
        ASSERT_EQ(d.length, 3780 + 50 * 162);
        const std::list<ovra::DescProcessor<float>::InfoType>& infos = d.preprocess(im);
        ovra::ImageSlider<2> slider(Pos(97, 163), p.window, Pos(8, 8));
        int windows = 0;
        std::vector<double> w(d.length);
        for (int i = 0; i < d.length; ++i) w[i] = 0.001 * ((i * 37) % 101) - 0.05;
        // Scores of all windows at once, in the same order of summation as one by one.
        std::vector<Pos> all;
        for (ovra::ImageSlider<2>::iterator it = slider.begin(); it.validFlag; ++it)
            all.push_back(*it);
        std::vector<double> scores(all.size());
        d.dot(all.data(), static_cast<int>(all.size()), w.data(), scores.data());
        for (ovra::ImageSlider<2>::iterator it = slider.begin(); it.validFlag; ++it, ++windows) {
            const blitz::Array<float, 1> v = d(*it);
            const std::vector<float> ref = uncached(p, infos, *it);
            ASSERT_EQ(v.extent(0), static_cast<int>(ref.size()));
            ASSERT_EQ(v.lbound(0), 0);
            double s = 0;
            for (int i = 0; i < d.length; ++i) {
                ASSERT_EQ(v(i), ref[i])
                    << "window (" << (*it)[0] << "," << (*it)[1] << ") value " << i;
                s += static_cast<double>(v(i)) * w[i];
            }
            EXPECT_EQ(d.dot(*it, w.data()), s);
            EXPECT_EQ(scores[windows], s);
        }
        EXPECT_EQ(windows, 5 * 5);
    }
}

TEST(WinDescriptor, BatchedScoresSurviveEvictionsWithinAGroup) {
    // Rings smaller than a column of windows needs: blocks are evicted while a group of
    // windows is looked up, so a block hit early in a group may be overwritten by a later miss.
    Pipeline p(true);
    const Image im = noiseImage(160, 200, 5);
    for (int slots : {9, 12, 20, 40, 100}) {
        SCOPED_TRACE(slots);
        WinDesc d(p.window, p.hists, p.grids, 1);
        for (auto& c : d.caches) c.slots = slots;
        d.preprocess(im);
        ovra::ImageSlider<2> slider(Pos(160, 200), p.window, Pos(8, 8));
        std::vector<Pos> all;
        for (ovra::ImageSlider<2>::iterator it = slider.begin(); it.validFlag; ++it)
            all.push_back(*it);
        std::vector<double> w(d.length);
        for (int i = 0; i < d.length; ++i) w[i] = 0.001 * ((i * 37) % 101) - 0.05;
        std::vector<double> scores(all.size());
        d.dot(all.data(), static_cast<int>(all.size()), w.data(), scores.data());
        for (std::size_t k = 0; k < all.size(); ++k)
            ASSERT_EQ(scores[k], d.dot(all[k], w.data())) << "window " << k;
    }
}

TEST(WinDescriptor, LatticeWindowsFromBlockMapsMatchTheSequentialLoop) {
    // The windows of a level's lattice, described and scored from the block maps, against the
    // plain voting loop block by block and the sequential double dot product, on a real
    // photograph: several descriptors per window, odd cell sizes and counts, 77 and 163 bins,
    // window strides that block strides do not divide (and the reverse). Windows off the
    // lattice in the same batch take the cache and are exact.
    struct Geo {
        Pos cell, cells, step;
        int bins;
        bool semicircle;
    };
    struct Case {
        std::vector<Geo> geos;
        Pos window, stride;
    };
    const Geo standard{Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, true};
    const Case cases[] = {
        {{standard}, Pos(48, 64), Pos(8, 8)},
        {{standard, {Pos(6, 6), Pos(3, 3), Pos(10, 12), 18, false}}, Pos(48, 64), Pos(4, 6)},
        {{standard}, Pos(48, 64), Pos(12, 12)},
        {{{Pos(5, 5), Pos(3, 1), Pos(5, 5), 77, true},
          {Pos(4, 4), Pos(2, 3), Pos(4, 8), 163, false}},
         Pos(35, 41),
         Pos(5, 3)},
    };
    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), photo);
    const ovra::L2HysNormalizer<float> hys(1.0f, 0.2f);
    const ovra::L1SqrtNormalizer<float> sq(8.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window stride " << c.stride);
        std::vector<std::unique_ptr<ovra::DescProcessor<float>>> procs;
        std::list<Hist> hists;
        std::list<Grid> grids;
        for (const Geo& g : c.geos) {
            procs.emplace_back(makePreprocessor(0, 0.0f, g.semicircle, "RGB_Sqrt_Grad"));
            hists.push_back(
                Hist(g.cell, g.cells, g.step, g.bins, 2.0f, g.semicircle, procs.back().get(),
                     hists.empty() ? static_cast<const ovra::DescNormalizer<float>*>(&hys) : &sq));
            grids.push_back(ovra::DenseGrid<2>::get(c.window, hists.back().extent(), g.step));
        }
        WinDesc d(c.window, hists, grids, 16);
        d.setWindowStride(c.stride);
        const std::list<ovra::DescProcessor<float>::InfoType>& infos = d.preprocess(photo);
        std::vector<Pos> all;
        ovra::ImageSlider<2> slider(photo.extent(), c.window, c.stride);
        for (ovra::ImageSlider<2>::iterator it = slider.begin(); it.validFlag; ++it)
            all.push_back(*it);
        const size_t onLattice = all.size();
        all.push_back(Pos(all[0][0] + 1, all[0][1]));
        all.push_back(Pos(2, 3));
        ASSERT_FALSE(d.onLattice(all.back()));
        const int n = static_cast<int>(all.size());

        std::vector<double> w(d.length);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        for (double& v : w) v = uni(rng);
        const std::vector<float> wf(w.begin(), w.end());
        std::vector<float> vectors(static_cast<size_t>(n) * d.length);
        d.describe(all.data(), n, vectors.data());
        std::vector<double> scores(n);
        d.score(all.data(), n, wf.data(), w.data(), scores.data());

        for (int k = 0; k < n; ++k) {
            // The reference vector block by block through hist.reference, in window order.
            std::vector<float> ref;
            std::list<Grid>::const_iterator g = grids.begin();
            std::list<ovra::DescProcessor<float>::InfoType>::const_iterator info = infos.begin();
            for (const Hist& h : hists) {
                for (Grid::const_iterator it = g->begin(); it != g->end(); ++it) {
                    const blitz::Array<float, 3>& v =
                        h.reference(Pos(all[k][0] + (*it)[0], all[k][1] + (*it)[1]), *info);
                    ref.insert(ref.end(), v.dataFirst(), v.dataFirst() + h.length);
                }
                ++g;
                ++info;
            }
            ASSERT_EQ(static_cast<int>(ref.size()), d.length);
            const float* v = vectors.data() + static_cast<size_t>(k) * d.length;
            double dot = 0, size = 0;
            for (int i = 0; i < d.length; ++i) {
                if (k < static_cast<int>(onLattice))
                    ASSERT_NEAR(v[i], ref[i], 1e-5) << "window " << all[k] << " value " << i;
                else
                    ASSERT_EQ(v[i], ref[i]) << "window " << all[k] << " value " << i;
                dot += static_cast<double>(ref[i]) * w[i];
                size += std::fabs(static_cast<double>(ref[i]) * w[i]);
            }
            if (k < static_cast<int>(onLattice))
                EXPECT_NEAR(scores[k], dot, 1e-5 * size) << "window " << all[k];
            else
                EXPECT_EQ(scores[k], dot) << "window " << all[k];
        }

        // Any order of windows and any band of window rows give the same bits.
        std::vector<Pos> band;
        for (size_t k = onLattice; k-- > 0;)
            if (all[k][1] > all[0][1] && all[k][1] <= all[0][1] + 2 * c.stride[1])
                band.push_back(all[k]);
        ASSERT_FALSE(band.empty());
        std::vector<float> bandVectors(band.size() * d.length);
        std::vector<double> bandScores(band.size());
        d.describe(band.data(), static_cast<int>(band.size()), bandVectors.data());
        d.score(band.data(), static_cast<int>(band.size()), wf.data(), w.data(), bandScores.data());
        for (size_t b = 0; b < band.size(); ++b) {
            size_t k = 0;
            while (all[k][0] != band[b][0] || all[k][1] != band[b][1]) ++k;
            EXPECT_EQ(bandScores[b], scores[k]) << band[b];
            EXPECT_TRUE(std::equal(vectors.begin() + k * d.length,
                                   vectors.begin() + (k + 1) * d.length,
                                   bandVectors.begin() + b * d.length))
                << band[b];
        }
    }
}

TEST(WinDescriptor, PreprocessPadsSmallImagesToTheFullWindow) {
    struct Case {
        Pos window, image, used;
    };
    const Case cases[] = {
        {Pos(64, 128), Pos(40, 100), Pos(64, 128)},
        {Pos(64, 128), Pos(40, 200), Pos(40, 200)},
        {Pos(65, 129), Pos(40, 100), Pos(65, 129)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.window[0] << "x" << c.window[1]);
        Pipeline p(false);
        p.grids.front().reference(ovra::DenseGrid<2>::get(c.window, Pos(16, 16), Pos(8, 8)));
        WinDesc d(c.window, p.hists, p.grids, 4);
        Image im = noiseImage(c.image[0], c.image[1], 3);
        const ovra::DescProcessor<float>::InfoType& info = d.preprocess(im).front();
        EXPECT_EQ(info.extent[0], c.used[0]);
        EXPECT_EQ(info.extent[1], c.used[1]);
        if (c.used[0] == c.window[0]) {
            // The image sits centred: (before - centre) = (31 - 20, 63 - 50) for 64 x 128.
            const Pos shift(c.window[0] - 1 - c.window[0] / 2 - c.image[0] / 2,
                            c.window[1] - 1 - c.window[1] / 2 - c.image[1] / 2);
            EXPECT_EQ(info.magnitude(shift[0] + 5, shift[1] + 7), im(5, 7)[0]);
            EXPECT_EQ(info.magnitude(0, 0), im(0, 0)[0]);
            EXPECT_EQ(d(Pos(0, 0)).extent(0), d.length);
        }
    }
}

// A padded image of more than 1 GiB (9460 x 9460 colour pixels and up) is refused, naming the
// window, before the padding or the processor runs.
TEST(WinDescriptor, PaddingBeyondOneGibibyteIsRefused) {
    for (const Pos& window : {Pos(9460, 9460), Pos(2147483647, 2147483647)}) {
        Pipeline p(false);
        p.grids.front().reference(ovra::DenseGrid<2>::get(window, Pos(16, 16), window));
        WinDesc d(window, p.hists, p.grids, 4);
        const std::string what =
            testutil::exceptionWhere([&] { d.preprocess(noiseImage(40, 100, 3)); });
        const std::string w = std::to_string(window[0]);
        EXPECT_NE(what.find("Padding an image of 40x100 to the window " + w + "x" + w + " takes "),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("more than the limit of 1073741824 @ WinDescriptor::preprocess()"),
                  std::string::npos)
            << what;
        EXPECT_EQ(p.proc.calls, 0);
    }
}

TEST(WinDescriptor, MisuseThrowsInsteadOfReadingOutside) {
    Pipeline p(false);
    WinDesc d(p.window, p.hists, p.grids, 4);
    EXPECT_THROW(d(Pos(0, 0)), ovra::Exception);  // nothing preprocessed yet
    d.preprocess(noiseImage(70, 130, 5));
    EXPECT_NO_THROW(d(Pos(6, 2)));
    EXPECT_THROW(d(Pos(7, 0)), ovra::Exception);
    EXPECT_THROW(d(Pos(0, 3)), ovra::Exception);
    EXPECT_THROW(d(Pos(-1, 0)), ovra::Exception);
    // The processor runs once per preprocess, never per window.
    EXPECT_EQ(p.proc.calls, 1);
}

TEST(CacheDesc, FifoEvictionRecomputesEvictedBlocks) {
    // 1 MiB of blocks of 131072 floats: exactly two slots.
    ovra::CacheDesc<float, 2> cache(131072, 1);
    ASSERT_EQ(cache.slots, 2);
    cache.clear(Pos(10, 10));
    std::vector<Pos> computed;
    auto op = [&computed](const Pos& p) {
        computed.push_back(p);
        blitz::Array<float, 1> v(131072);
        v = static_cast<float>(p[0] * 100 + p[1]);
        return v;
    };
    const Pos a(1, 2), b(3, 4), c(5, 6);
    EXPECT_EQ(cache(a, op)(131071), 102.0f);
    EXPECT_EQ(cache(b, op)(0), 304.0f);
    EXPECT_EQ(cache(a, op)(7), 102.0f);  // hit
    EXPECT_EQ(computed.size(), 2u);
    EXPECT_EQ(cache(c, op)(0), 506.0f);  // evicts a, the oldest, although a was just used
    EXPECT_EQ(cache.slotmap(1, 2), -1);
    EXPECT_EQ(cache.slotmap(5, 6), 0);
    EXPECT_EQ(cache(b, op)(0), 304.0f);  // still cached
    EXPECT_EQ(computed.size(), 3u);
    EXPECT_EQ(cache(a, op)(0), 102.0f);  // recomputed, evicting b
    EXPECT_EQ(computed.size(), 4u);
    EXPECT_EQ(cache.slotmap(3, 4), -1);
    EXPECT_THROW(cache(Pos(10, 0), op), ovra::Exception);

    // clear keeps the map's storage for the same extent, reallocates it for a new one.
    const int* before = cache.slotmap.dataFirst();
    cache.clear(Pos(10, 10));
    EXPECT_EQ(cache.slotmap.dataFirst(), before);
    EXPECT_EQ(cache.slotmap(5, 6), -1);
    EXPECT_EQ(cache.next, 0);
    cache(c, op);
    EXPECT_EQ(computed.size(), 5u);
    cache.clear(Pos(20, 7));
    EXPECT_EQ(cache.slotmap.extent(0), 20);
    EXPECT_EQ(cache.slotmap.extent(1), 7);
    EXPECT_EQ(blitz::max(cache.slotmap), -1);
}

TEST(CacheDesc, SlotCountNeverZero) {
    // One slot when the budget is smaller than a block, or zero.
    typedef ovra::CacheDesc<float, 2> Cache;
    EXPECT_EQ(Cache(1000, 0).slots, 1);
    EXPECT_EQ(Cache(300000, 1).slots, 1);
    EXPECT_EQ(Cache(36, 4).slots, 4 * 1048576 / 144);
    EXPECT_EQ(Cache(0, 1).slots, 262144);
    // The byte budget is computed in 64 bits; the count stops at the largest int.
    EXPECT_EQ(Cache(36, 4096).slots, 29826161);
    EXPECT_EQ(Cache(1, 10000).slots, 2147483647);
    // A huge budget only allocates what a level can use: one row per block position.
    Cache big(36, 100000);
    big.clear(Pos(10, 10));
    EXPECT_EQ(big.data.extent(0), 100);
    int calls = 0;
    auto op = [&calls](const Pos& p) {
        ++calls;
        blitz::Array<float, 1> v(36);
        v = static_cast<float>(p[0] + p[1]);
        return v;
    };
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y) EXPECT_EQ(big(Pos(x, y), op)(35), x + y);
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y) big(Pos(x, y), op);
    EXPECT_EQ(calls, 100);
}

TEST(WinDescriptor, TextAndWindowProcessor) {
    Pipeline p(false);
    WinDesc d(p.window, p.hists, p.grids, 16);
    std::ostringstream os;
    os << d;
    EXPECT_EQ(os.str(),
              "Win Descriptor ::          Grids Count       1 |\n"
              "  | Length         3780    Extent      64x128  |\n"
              "  | Grid Num          1    Size            105 |\n"
              "  |____________________________________________|\n");
    EXPECT_EQ(d.header().tag(), "WinDesc");
    EXPECT_EQ(d.header().version(), 100);

    ovra::WinProcessor<float> wp(d.length);
    std::ostringstream ws;
    ws << wp;
    EXPECT_EQ(ws.str(), "No Post Processor, feature length  3780\n");
    testutil::TempDir dir;
    const std::string f = dir.file("wp.bin");
    {
        ovra::BiOStream out(f.c_str(), std::ios_base::binary, 512);
        wp.print(out);
    }
    EXPECT_EQ(testutil::readFile(f), std::string("\0\xC4\x0E\0\0", 5));
}

TEST(WinDescriptor, ABandGivenTheLevelsLatticeScoresItsWindowsAsTheWholeLevel) {
    // A band of window columns cut out of a level with the preprocessor's reach either side
    // and given the level's lattice scores its windows with the bits of the whole level's, for
    // plain and smoothed gradients and window strides the block stride does not divide, on every
    // vector unit.
    struct Case {
        float gscale;
        Pos stride;
    };
    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), photo);
    const Pos window(48, 64);
    const ovra::L2HysNormalizer<float> hys(1.0f, 0.2f);
    for (int l = static_cast<int>(ovra::simd::Level::Scalar);
         l <= static_cast<int>(ovra::simd::supported()); ++l) {
        const ovra::simd::ScopedLimit limit(static_cast<ovra::simd::Level>(l));
        SCOPED_TRACE(ovra::simd::name(ovra::simd::active()));
        for (const Case& c :
             {Case{0.0f, Pos(8, 8)}, Case{1.3f, Pos(4, 6)}, Case{0.6f, Pos(5, 8)}}) {
            SCOPED_TRACE(testing::Message() << "gscale " << c.gscale << ", stride " << c.stride);
            std::unique_ptr<ovra::DescProcessor<float>> proc(
                makePreprocessor(0, c.gscale, true, "RGB_Sqrt_Grad"));
            std::list<Hist> hists{
                Hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, 2.0f, true, proc.get(), &hys)};
            std::list<Grid> grids{
                ovra::DenseGrid<2>::get(window, hists.back().extent(), Pos(8, 8))};
            WinDesc d(window, hists, grids, 16);
            d.setWindowStride(c.stride);
            const int reach = static_cast<int>(ovra::numericutil::gaussRadius(c.gscale, 3)) + 2;
            std::vector<double> w(d.length);
            std::mt19937 rng(3);
            std::uniform_real_distribution<double> uni(-1.0, 1.0);
            for (double& v : w) v = uni(rng);
            const std::vector<float> wf(w.begin(), w.end());

            d.preprocess(photo);
            const ovra::ImageSlider<2> slider(photo.extent(), window, c.stride);
            const int columns = slider.positions.extent(0), rows = slider.positions.extent(1);
            ASSERT_GT(columns, 6);
            std::vector<Pos> all;
            for (int ix = 0; ix < columns; ++ix)
                for (int iy = 0; iy < rows; ++iy) all.push_back(slider.positions(ix, iy));
            std::vector<double> whole(all.size());
            d.score(all.data(), static_cast<int>(all.size()), wf.data(), w.data(), whole.data());

            for (const Pos& cut : {Pos(0, 3), Pos(3, columns - 2), Pos(columns - 2, columns),
                                   Pos(0, columns), Pos(2, 3)}) {
                const int left = std::max(0, slider.positions(cut[0], 0)[0] - reach);
                const int right = std::min(photo.extent(0),
                                           slider.positions(cut[1] - 1, 0)[0] + window[0] + reach);
                ovra::ColorImage band(right - left, photo.extent(1));
                band = photo(blitz::Range(left, right - 1), blitz::Range::all());
                d.setNextLattice(
                    Pos(slider.positions(cut[0], 0)[0] - left, slider.positions(0, 0)[1]),
                    Pos(cut[1] - cut[0], rows));
                d.preprocess(band);
                std::vector<Pos> mine;
                for (int ix = cut[0]; ix < cut[1]; ++ix)
                    for (int iy = 0; iy < rows; ++iy)
                        mine.push_back(slider.positions(ix, iy) - Pos(left, 0));
                ASSERT_TRUE(d.onLattice(mine.front()));
                std::vector<double> scores(mine.size());
                d.score(mine.data(), static_cast<int>(mine.size()), wf.data(), w.data(),
                        scores.data());
                for (std::size_t k = 0; k < mine.size(); ++k)
                    ASSERT_EQ(scores[k], whole[static_cast<std::size_t>(cut[0]) * rows + k])
                        << "columns " << cut << ", window " << k;
            }
            // A lattice whose windows leave the image puts no window on it; the next image has its
            // own centred lattice again.
            d.setNextLattice(Pos(1, 0), Pos(columns, rows));
            d.preprocess(photo);
            EXPECT_FALSE(d.onLattice(Pos(1, 0)));
            d.preprocess(photo);
            EXPECT_TRUE(d.onLattice(all.front()));
        }
    }
}

TEST(WinDescriptor, AnImageGivenInStripsScoresAndDescribesItsWindowsAsTheWholeImage) {
    // Two geometries with streamed processors (square-root and Lab gradients), a band with the
    // level's lattice and a whole image with its own, strips of 1, 7 and 32 columns: the same
    // window vectors and scores as preprocess of the whole image. One smoothed processor among
    // the geometries: nothing done, and the lattice waits for the next preprocess.
    if (ovra::simd::active() == ovra::simd::Level::Scalar) GTEST_SKIP() << "no vector unit";
    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), photo);
    const Pos window(48, 64), stride(8, 8);
    const ovra::L2HysNormalizer<float> hys(1.0f, 0.2f);
    std::unique_ptr<ovra::DescProcessor<float>> sqrtGrad(
        makePreprocessor(0, 0.0f, true, "RGB_Sqrt_Grad"));
    std::unique_ptr<ovra::DescProcessor<float>> labGrad(
        makePreprocessor(2, 0.0f, false, "Lab_Grad"));
    std::list<Hist> hists{
        Hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, 2.0f, true, sqrtGrad.get(), &hys),
        Hist(Pos(6, 6), Pos(3, 3), Pos(12, 12), 18, 2.0f, false, labGrad.get(), &hys)};
    std::list<Grid> grids;
    for (const Hist& h : hists)
        grids.push_back(ovra::DenseGrid<2>::get(window, h.extent(), stride));
    WinDesc d(window, hists, grids, 16);
    d.setWindowStride(stride);
    std::vector<double> w(d.length);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    for (double& v : w) v = uni(rng);
    const std::vector<float> wf(w.begin(), w.end());

    // Vectors and scores of windows first + (ix, iy) * stride of image (its own lattice when
    // count is 0), from preprocess or from strips of the given width.
    const auto describe = [&](const ovra::ColorImage& image, Pos first, Pos count, int width) {
        if (count[0] > 0)
            d.setNextLattice(first, count);
        else {
            const ovra::ImageSlider<2> slider(image.extent(), window, stride);
            first = slider.positions(0, 0);
            count = Pos(slider.positions.extent(0), slider.positions.extent(1));
        }
        if (width == 0) {
            d.preprocess(image);
        } else {
            int next = 0;
            EXPECT_TRUE(
                d.preprocessStrips(Pos(image.extent(0), image.extent(1)), width, [&](int x, int n) {
                    EXPECT_EQ(x, next);
                    next = x + n;
                    ovra::ColorImage strip(n, image.extent(1));
                    strip = image(blitz::Range(x, x + n - 1), blitz::Range::all());
                    return strip;
                }));
            EXPECT_EQ(next, image.extent(0));
        }
        std::vector<Pos> at;
        for (int ix = 0; ix < count[0]; ++ix)
            for (int iy = 0; iy < count[1]; ++iy) at.push_back(first + Pos(ix, iy) * stride);
        EXPECT_TRUE(d.onLattice(at.front()));
        std::vector<float> v(at.size() * d.length);
        d.describe(at.data(), static_cast<int>(at.size()), v.data());
        std::vector<double> s(at.size());
        d.score(at.data(), static_cast<int>(at.size()), wf.data(), w.data(), s.data());
        for (double x : s) v.push_back(static_cast<float>(x));
        return std::make_pair(v, s);
    };
    ovra::ColorImage band(70, photo.extent(1));
    band = photo(blitz::Range(35, 104), blitz::Range::all());
    band.reindexSelf(Pos(0, 0));
    for (int width : {1, 7, 32}) {
        SCOPED_TRACE(testing::Message() << "strips of " << width);
        EXPECT_EQ(describe(photo, Pos(0, 0), Pos(0, 0), width),
                  describe(photo, Pos(0, 0), Pos(0, 0), 0));
        EXPECT_EQ(describe(band, Pos(5, 16), Pos(2, 3), width),
                  describe(band, Pos(5, 16), Pos(2, 3), 0));
    }

    std::unique_ptr<ovra::DescProcessor<float>> smoothed(
        makePreprocessor(0, 1.0f, true, "RGB_Sqrt_Grad"));
    std::list<Hist> mixed{
        hists.front(), Hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, 2.0f, true, smoothed.get(), &hys)};
    std::list<Grid> mixedGrids{grids.front(), grids.front()};
    WinDesc m(window, mixed, mixedGrids, 16);
    m.setWindowStride(stride);
    m.setNextLattice(Pos(1, 0), Pos(1, 1));
    int asked = 0;
    EXPECT_FALSE(m.preprocessStrips(Pos(band.extent(0), band.extent(1)), 8, [&](int, int) {
        ++asked;
        return band;
    }));
    EXPECT_EQ(asked, 0);
    m.preprocess(band);
    EXPECT_TRUE(m.onLattice(Pos(1, 0)));
}

namespace {

// One case of images read column by column: the window and its stride, the geometries (cell,
// cells, block step, bins, half circle), the processor (makePreprocessor's code), the
// normaliser, the image (a crop of the photograph) and the band's window lattice (count 0: the
// whole image's), the strip width.
struct RingCase {
    std::string name;
    Pos window, stride;
    struct Geo {
        Pos cell, cells, step;
        int bins;
        bool half;
    };
    std::vector<Geo> geos;
    int proc;
    int norm;  // 0 L2-Hys, 1 L2, 2 L1-sqrt
    Pos size;
    Pos first, count;
    int width;
};

}  // namespace

TEST(WinDescriptor, ImagesReadColumnByColumnScoreAndDescribeWithTheWholeImagesBits) {
    // The rings (preprocessStrips with ring): the strips are asked for only while the windows
    // are scored, and every score and window vector has the bits of the same windows after
    // preprocess of the whole image, over bin counts (few-bin dense votes and many-bin
    // scattered ones), cell and block sizes, block steps and window strides whose lattices
    // differ, the three colour processors and both circles, the normalisers, odd image sizes,
    // images narrower than a strip or a ring, bands at both edges and two geometries at once.
    // A kernel model's calls (window vectors, one column at a time) too.
    if (ovra::simd::active() == ovra::simd::Level::Scalar) GTEST_SKIP() << "no vector unit";
    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), photo);
    typedef RingCase::Geo Geo;
    const Geo hog{Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, true};
    const RingCase cases[] = {
        {"default geometry, whole image",
         Pos(32, 64),
         Pos(8, 8),
         {hog},
         0,
         0,
         Pos(128, 96),
         Pos(0, 0),
         Pos(0, 0),
         32},
        {"few bins, window stride 16, blocks 4 apart",
         Pos(48, 48),
         Pos(16, 8),
         {{Pos(6, 6), Pos(2, 2), Pos(4, 4), 4, false}},
         1,
         1,
         Pos(127, 93),
         Pos(0, 0),
         Pos(0, 0),
         7},
        {"30 bins, 3 x 3 cells, stride 12",
         Pos(36, 42),
         Pos(12, 6),
         {{Pos(6, 6), Pos(3, 3), Pos(6, 6), 30, true}},
         2,
         2,
         Pos(121, 95),
         Pos(0, 0),
         Pos(0, 0),
         32},
        {"window step 8 and block step 12 (lattice of 4)",
         Pos(48, 48),
         Pos(8, 8),
         {{Pos(6, 6), Pos(2, 2), Pos(12, 12), 9, false}},
         0,
         1,
         Pos(128, 96),
         Pos(0, 0),
         Pos(0, 0),
         5},
        {"odd cells, one bin",
         Pos(30, 35),
         Pos(5, 7),
         {{Pos(5, 7), Pos(3, 1), Pos(5, 7), 1, true}},
         1,
         0,
         Pos(101, 77),
         Pos(0, 0),
         Pos(0, 0),
         32},
        {"narrower than a strip",
         Pos(16, 32),
         Pos(4, 8),
         {hog},
         0,
         0,
         Pos(29, 60),
         Pos(0, 0),
         Pos(0, 0),
         32},
        {"band at the left edge",
         Pos(32, 64),
         Pos(8, 8),
         {hog},
         2,
         0,
         Pos(75, 96),
         Pos(0, 8),
         Pos(4, 2),
         32},
        {"band at the right edge",
         Pos(32, 64),
         Pos(8, 8),
         {hog},
         0,
         2,
         Pos(128, 96),
         Pos(64, 0),
         Pos(5, 5),
         8},
        {"two geometries",
         Pos(48, 64),
         Pos(8, 8),
         {hog, {Pos(6, 6), Pos(3, 3), Pos(12, 12), 18, false}},
         0,
         0,
         Pos(128, 96),
         Pos(0, 0),
         Pos(0, 0),
         32},
        {"two geometries, a band",
         Pos(48, 64),
         Pos(8, 4),
         {{Pos(4, 4), Pos(2, 2), Pos(4, 4), 12, true}, hog},
         2,
         1,
         Pos(119, 90),
         Pos(3, 1),
         Pos(8, 6),
         16},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ovra::DescProcessor<float>> procs[2] = {
            std::unique_ptr<ovra::DescProcessor<float>>(
                makePreprocessor(c.proc, 0.0f, true, "RGB_Sqrt_Grad")),
            std::unique_ptr<ovra::DescProcessor<float>>(
                makePreprocessor(c.proc, 0.0f, false, "RGB_Sqrt_Grad"))};
        std::unique_ptr<ovra::DescNormalizer<float>> norm(
            c.norm == 0 ? static_cast<ovra::DescNormalizer<float>*>(
                              new ovra::L2HysNormalizer<float>(1.0f, 0.2f))
            : c.norm == 1
                ? static_cast<ovra::DescNormalizer<float>*>(new ovra::L2Normalizer<float>(0.5f))
                : new ovra::L1SqrtNormalizer<float>(1.0f));
        std::list<Hist> hists;
        std::list<Grid> grids;
        for (const Geo& g : c.geos) {
            hists.push_back(Hist(g.cell, g.cells, g.step, g.bins, 2.0f, g.half,
                                 procs[g.half ? 0 : 1].get(), norm.get()));
            grids.push_back(ovra::DenseGrid<2>::get(c.window, hists.back().extent(), g.step));
        }
        WinDesc d(c.window, hists, grids, 16);
        d.setWindowStride(c.stride);
        std::vector<double> w(d.length);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        for (double& v : w) v = uni(rng);
        const std::vector<float> wf(w.begin(), w.end());
        ovra::ColorImage image(c.size[0], c.size[1]);
        image = photo(blitz::Range(0, c.size[0] - 1), blitz::Range(0, c.size[1] - 1));
        const Pos extent(c.size[0], c.size[1]);
        Pos first = c.first, count = c.count;
        if (count[0] == 0) {
            const ovra::ImageSlider<2> slider(extent, c.window, c.stride);
            first = slider.positions(0, 0);
            count = Pos(slider.positions.extent(0), slider.positions.extent(1));
        }
        std::vector<Pos> at;
        for (int ix = 0; ix < count[0]; ++ix)
            for (int iy = 0; iy < count[1]; ++iy) at.push_back(first + Pos(ix, iy) * c.stride);
        const int n = static_cast<int>(at.size());
        // The whole image's scores and vectors.
        if (c.count[0] > 0) d.setNextLattice(c.first, c.count);
        d.preprocess(image);
        std::vector<double> scores(n);
        d.score(at.data(), n, wf.data(), w.data(), scores.data());
        std::vector<float> vectors(static_cast<std::size_t>(n) * d.length);
        d.describe(at.data(), n, vectors.data());
        // Read column by column: the scores, then the vectors column after column.
        int asked = 0, next = 0;
        const auto strips = [&](int x, int m) {
            ++asked;
            EXPECT_EQ(x, next);
            next = x + m;
            ovra::ColorImage strip(m, extent[1]);
            strip = image(blitz::Range(x, x + m - 1), blitz::Range::all());
            return strip;
        };
        for (int pass = 0; pass < 2; ++pass) {
            if (c.count[0] > 0) d.setNextLattice(c.first, c.count);
            asked = next = 0;
            ASSERT_TRUE(d.preprocessStrips(extent, c.width, strips, true));
            EXPECT_EQ(asked, 0);
            if (pass == 0) {
                std::vector<double> s(n);
                d.score(at.data(), n, wf.data(), w.data(), s.data());
                EXPECT_EQ(0, std::memcmp(s.data(), scores.data(), n * sizeof(double)));
            } else {
                std::vector<float> v(vectors.size());
                for (int k = 0; k < n; k += count[1])
                    d.describe(at.data() + k, count[1],
                               v.data() + static_cast<std::size_t>(k) * d.length);
                EXPECT_EQ(0, std::memcmp(v.data(), vectors.data(), v.size() * sizeof(float)));
            }
            EXPECT_GT(asked, 0);
            d.endStrips();
        }
    }
}

TEST(WinDescriptor,
     ImagesReadColumnByColumnThrowRatherThanReadColumnsGoneAndFallBackBeforeAnyStrip) {
    if (ovra::simd::active() == ovra::simd::Level::Scalar) GTEST_SKIP() << "no vector unit";
    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), photo);
    const Pos extent(photo.extent(0), photo.extent(1));
    const Pos window(32, 64), stride(8, 8);
    const ovra::L2HysNormalizer<float> hys(1.0f, 0.2f);
    std::unique_ptr<ovra::DescProcessor<float>> grad(
        makePreprocessor(0, 0.0f, true, "RGB_Sqrt_Grad"));
    std::unique_ptr<ovra::DescProcessor<float>> smoothed(
        makePreprocessor(0, 1.0f, true, "RGB_Sqrt_Grad"));
    const auto make = [&](const ovra::DescProcessor<float>* p) {
        std::list<Hist> hists{Hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, 2.0f, true, p, &hys)};
        return hists;
    };
    std::list<Hist> hists = make(grad.get());
    std::list<Grid> grids{ovra::DenseGrid<2>::get(window, Pos(16, 16), Pos(8, 8))};
    WinDesc d(window, hists, grids, 16);
    d.setWindowStride(stride);
    EXPECT_TRUE(d.stripsInRings());
    const std::vector<double> w(d.length, 0.25);
    const std::vector<float> wf(w.begin(), w.end());
    int asked = 0;
    const auto strips = [&](int x, int m) {
        ++asked;
        ovra::ColorImage strip(m, extent[1]);
        strip = photo(blitz::Range(x, x + m - 1), blitz::Range::all());
        return strip;
    };
    const ovra::ImageSlider<2> slider(extent, window, stride);
    std::vector<Pos> all(slider.positions.begin(), slider.positions.end());
    std::sort(all.begin(), all.end(),
              [](const Pos& a, const Pos& b) { return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1]; });
    const int n = static_cast<int>(all.size());
    std::vector<double> s(n);
    ASSERT_TRUE(d.preprocessStrips(extent, 32, strips, true));
    // A window off the lattice, and the single-window calls: no whole gradients to read.
    const Pos off = all.front() + Pos(1, 0);
    EXPECT_THROW(d.score(&off, 1, wf.data(), w.data(), s.data()), std::logic_error);
    EXPECT_THROW(d(all.front()), std::logic_error);
    EXPECT_THROW(d.dot(all.front(), w.data()), std::logic_error);
    // The windows scored once; again from the first column, whose gradients are gone.
    d.score(all.data(), n, wf.data(), w.data(), s.data());
    EXPECT_THROW(d.score(all.data(), n, wf.data(), w.data(), s.data()), std::logic_error);
    // A last column asked for, then an earlier one of the map (rows of another call).
    ASSERT_TRUE(d.preprocessStrips(extent, 32, strips, true));
    d.score(&all.back(), 1, wf.data(), w.data(), s.data());
    EXPECT_THROW(d.score(all.data(), 1, wf.data(), w.data(), s.data()), std::logic_error);
    d.endStrips();
    EXPECT_THROW(d.score(&all.back(), 1, wf.data(), w.data(), s.data()), std::logic_error);

    // Where a block of the band's lattice falls outside the band, the band is preprocessed
    // whole, at once, and scores its windows as preprocess does (every window off the maps).
    asked = 0;
    d.setNextLattice(Pos(100, 0), Pos(2, 2));
    ASSERT_TRUE(d.preprocessStrips(extent, 32, strips, true));
    EXPECT_EQ(asked, 4);
    EXPECT_FALSE(d.onLattice(Pos(100, 0)));
    const double viaStrips = d.dot(Pos(8, 8), w.data());
    d.preprocess(photo);
    EXPECT_EQ(viaStrips, d.dot(Pos(8, 8), w.data()));
    // A smoothed processor: nothing done, no strip asked for.
    std::list<Hist> smooth = make(smoothed.get());
    WinDesc m(window, smooth, grids, 16);
    m.setWindowStride(stride);
    asked = 0;
    EXPECT_FALSE(m.stripsInRings());
    EXPECT_FALSE(m.preprocessStrips(extent, 32, strips, true));
    EXPECT_EQ(asked, 0);
}

TEST(WinDescriptor, BlocksSharedBetweenThreadsGiveEachDescriptorsOwnVectors) {
    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), photo);
    const Pos extent(photo.extent(0), photo.extent(1));
    const Pos window(32, 64);
    // Everything a thread owns: its processors, normalisers, geometries and descriptor. Two
    // geometries: the default block, and odd cells of a smoothed gradient with 13 bins over the
    // full circle.
    struct Own {
        std::unique_ptr<ovra::DescProcessor<float>> grad{
            makePreprocessor(0, 0.0f, true, "RGB_Sqrt_Grad")};
        std::unique_ptr<ovra::DescProcessor<float>> smooth{
            makePreprocessor(2, 1.0f, false, "Lab_Grad")};
        ovra::L2HysNormalizer<float> hys{1.0f, 0.2f};
        ovra::L2Normalizer<float> l2{0.5f};
        std::list<Hist> hists;
        std::list<Grid> grids;
        std::unique_ptr<WinDesc> d;
        explicit Own(const Pos& window, int cacheMiB = 16) {
            hists.push_back(Hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, 2.0f, true, grad.get(), &hys));
            hists.push_back(
                Hist(Pos(5, 5), Pos(3, 3), Pos(7, 9), 13, 1.0f, false, smooth.get(), &l2));
            for (const Hist& h : hists)
                grids.push_back(ovra::DenseGrid<2>::get(window, h.extent(), h.stride()));
            d.reset(new WinDesc(window, hists, grids, cacheMiB));
        }
    };
    std::vector<Pos> corners;
    std::mt19937 rng(7);
    for (int k = 0; k < 300; ++k)
        corners.push_back(Pos(static_cast<int>(rng() % (extent[0] - window[0] + 1)),
                              static_cast<int>(rng() % (extent[1] - window[1] + 1))));
    Own plain(window);
    plain.d->preprocess(photo);
    const int length = plain.d->length;
    std::vector<float> want(corners.size() * length);
    for (std::size_t k = 0; k < corners.size(); ++k)
        plain.d->describe(corners[k], want.data() + k * length);

    std::vector<std::unique_ptr<Own>> owners;
    for (int t = 0; t < 4; ++t) owners.emplace_back(new Own(window, t % 2 ? 0 : 16));
    const long long positions = static_cast<long long>(extent[0]) * extent[1];
    long long room = 0;
    for (const Hist& h : plain.hists) room += ovra::SharedBlocks::bytesFor(extent, h.length);
    std::vector<std::unique_ptr<ovra::SharedBlocks>> stores;
    // Room for every block, each descriptor preprocessing the photograph; and room for a few
    // blocks, every descriptor taking the gradients one of them made (the threads make the
    // other blocks in their caches, with a cache of a single block (0 MiB) too).
    std::vector<ovra::DescProcessor<float>::InfoType> outputs;
    for (const long long given : {room, room / 5}) {
        SCOPED_TRACE(given);
        if (given == room) {
            for (auto& o : owners) o->d->preprocess(photo);
        } else {
            outputs = owners[3]->d->preprocessOutputs(photo);
            for (auto& o : owners) o->d->takePreprocessed(extent, Pos(0, 0), outputs);
        }
        stores = owners[0]->d->makeSharedBlocks(given);
        ASSERT_EQ(stores.size(), 2u);
        EXPECT_EQ(stores[0]->complete(), given == room);
        EXPECT_LE(stores[0]->bytes() + stores[1]->bytes(), given);
        std::vector<ovra::SharedBlocks*> view{stores[0].get(), stores[1].get()};
        for (auto& o : owners) o->d->shareBlocks(view);
        std::vector<std::vector<float>> got(owners.size(), std::vector<float>(want.size()));
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < owners.size(); ++t)
            threads.emplace_back([&, t]() {
                // Each thread its own order (steps prime to the 300 windows).
                const std::size_t steps[] = {1, 7, 11, 13};
                for (std::size_t i = 0; i < corners.size(); ++i) {
                    const std::size_t k = (i * steps[t] + 31 * t) % corners.size();
                    owners[t]->d->describe(corners[k], got[t].data() + k * length);
                }
            });
        for (std::thread& t : threads) t.join();
        for (std::size_t t = 0; t < owners.size(); ++t)
            EXPECT_TRUE(got[t] == want) << "thread " << t;
        const std::vector<double> w(length, 0.125);
        EXPECT_EQ(owners[1]->d->dot(corners[3], w.data()), plain.d->dot(corners[3], w.data()));
    }
    // No room for the slots and a row: no stores, and each thread keeps its caches.
    EXPECT_TRUE(owners[0]->d->makeSharedBlocks(2 * 4 * positions).empty());
    // The room that makes every store complete, shared equally: the longer blocks decide it.
    const long long complete = owners[0]->d->completeSharedBlocksBytes();
    EXPECT_EQ(complete, 2 * std::max(ovra::SharedBlocks::bytesFor(extent, 36),
                                      ovra::SharedBlocks::bytesFor(extent, 117)));
    for (const long long given : {complete, complete - 2}) {
        const auto made = owners[0]->d->makeSharedBlocks(given);
        ASSERT_EQ(made.size(), 2u);
        EXPECT_TRUE(made[0]->complete());
        EXPECT_EQ(made[1]->complete(), given == complete);
    }
    EXPECT_EQ(Own(window).d->completeSharedBlocksBytes(), 0);  // nothing preprocessed
    // Gradients of an image to pad, or of other geometries, are refused.
    EXPECT_THROW(owners[0]->d->preprocessOutputs(ovra::ColorImage(window[0] - 1, window[1] - 1)),
                 std::invalid_argument);
    EXPECT_THROW(owners[0]->d->takePreprocessed(extent, Pos(0, 0), {outputs[0]}),
                 std::invalid_argument);
    std::vector<ovra::SharedBlocks*> view{stores[0].get(), stores[1].get()};

    // Stores of another image are refused; the next preprocess ends the sharing.
    ovra::ColorImage cut(extent[0] - 1, extent[1]);
    cut = photo(blitz::Range(1, extent[0] - 1), blitz::Range::all());
    Own other(window);
    other.d->preprocess(cut);
    EXPECT_THROW(other.d->shareBlocks(view), std::invalid_argument);
    EXPECT_THROW(other.d->shareBlocks({view[0]}), std::invalid_argument);
    owners[2]->d->preprocess(cut);
    std::vector<float> a(length), b(length);
    owners[2]->d->describe(corners[0], a.data());
    other.d->describe(corners[0], b.data());
    EXPECT_TRUE(a == b);
}
