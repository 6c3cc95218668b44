// Tests of ovra/fastmeanshift.h: the fast mean shift against the plain Meanshift loop, on scans
// of real and synthetic window sets, on every vector unit and thread count.

#include "ovra/fastmeanshift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ovra/cpudispatch.h"
#include "ovra/densegrid.h"
#include "ovra/ms_processresult.h"
#include "testutil.h"
#include "vectorunits.h"

using Point = ovra::FastMeanshift::Point;

namespace {

struct WindowSet {
    std::string name;
    std::vector<Point> points;
    std::vector<float> weights;
};

// Window centres of a scan (stride 8, scale ratio 1.05, window 64 x 128) of a width x height
// image, in scan order, kept where a score field of a few blobs is above zero; the weight is the
// score (a hard clip with A = 1, threshold 0). Every keep-th kept window is taken.
WindowSet scanSet(const std::string& name, int width, int height, int blobs, unsigned seed,
                  int keep = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<float> bx, by, bz;
    for (int b = 0; b < blobs; ++b) {
        bx.push_back(width * (0.15f + 0.7f * u(rng)));
        by.push_back(height * (0.3f + 0.4f * u(rng)));
        bz.push_back(0.8f * u(rng));
    }
    WindowSet set{name, {}, {}};
    int kept = 0;
    for (double s = 1; 64 * s <= width && 128 * s <= height; s *= 1.05) {
        const int lw = static_cast<int>(width / s), lh = static_cast<int>(height / s);
        for (int y = 0; y + 128 <= lh; y += 8)
            for (int x = 0; x + 64 <= lw; x += 8) {
                const int X = static_cast<int>(x * s), Y = static_cast<int>(y * s);
                const int W = static_cast<int>(64 * s), H = static_cast<int>(128 * s);
                const float cx = static_cast<float>(X + W / 2.0);
                const float cy = static_cast<float>(Y + H / 2.0);
                float score = -1;
                for (int b = 0; b < blobs; ++b) {
                    const float d = ((cx - bx[b]) * (cx - bx[b]) + (cy - by[b]) * (cy - by[b])) /
                                        (900.0f * static_cast<float>(s * s)) +
                                    std::pow(std::log(static_cast<float>(s)) - bz[b], 2.0f) / 0.05f;
                    score = std::max(score, 2.0f * std::exp(-d) - 0.3f + 0.2f * u(rng));
                }
                if (score <= 0 || kept++ % keep != 0) continue;
                set.points.push_back(Point(cx, cy, std::log(static_cast<float>(s))));
                set.weights.push_back(score);
            }
    }
    return set;
}

// n windows at random places and scales (not in scan order), random weights, some zero.
WindowSet randomSet(const std::string& name, int n, float extent, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    WindowSet set{name, {}, {}};
    for (int i = 0; i < n; ++i) {
        set.points.push_back(Point(extent * u(rng), extent * 0.75f * u(rng), 1.5f * u(rng) - 0.3f));
        set.weights.push_back(u(rng) < 0.1f ? 0.0f : 3 * u(rng));
    }
    return set;
}

// The best-scoring windows of a large scan crowding around a dozen objects, in the order of a
// scan by columns (as the fusion benchmark's), weights the score above the threshold.
WindowSet crowdSet(const std::string& name, std::size_t n, unsigned seed) {
    const int width = 2400, height = 1600;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<float> ox, oy, oz;
    for (int k = 0; k < 12; ++k) {
        ox.push_back(width * (0.1f + 0.8f * u(rng)));
        oy.push_back(height * (0.2f + 0.6f * u(rng)));
        oz.push_back(1.2f * u(rng));
    }
    std::vector<Point> all;
    std::vector<float> score;
    for (double s = 1; 64 * s <= width && 128 * s <= height; s *= 1.05) {
        const int lw = static_cast<int>(width / s), lh = static_cast<int>(height / s);
        for (int x = 0; x + 64 <= lw; x += 8)
            for (int y = 0; y + 128 <= lh; y += 8) {
                const float cx = static_cast<float>(static_cast<int>(x * s) + 32 * s);
                const float cy = static_cast<float>(static_cast<int>(y * s) + 64 * s);
                const float z = std::log(static_cast<float>(s));
                float best = 0;
                for (int k = 0; k < 12; ++k) {
                    const float d = ((cx - ox[k]) * (cx - ox[k]) + (cy - oy[k]) * (cy - oy[k])) /
                                        (2500.0f * static_cast<float>(s * s)) +
                                    (z - oz[k]) * (z - oz[k]) / 0.08f;
                    best = std::max(best, std::exp(-d));
                }
                all.push_back(Point(cx, cy, z));
                score.push_back(best + 0.05f * u(rng));
            }
    }
    std::vector<float> sorted = score;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n - 1),
                     sorted.end(), std::greater<float>());
    const float threshold = sorted[n - 1];
    WindowSet set{name, {}, {}};
    for (std::size_t i = 0; i < all.size() && set.points.size() < n; ++i)
        if (score[i] >= threshold) {
            set.points.push_back(all[i]);
            set.weights.push_back(score[i] - threshold + 0.01f);
        }
    return set;
}

// Every window of a width x height image at the detector's default geometry (64 x 128 window,
// stride 8, scale ratio 1.2), all of weight 0.5: what a model that scores every window alike
// gives the fusion. A flat density: most windows take all 100 steps, and the first level's log
// scale is zero at every window (its sums of z terms stay zero).
WindowSet uniformSet(const std::string& name, int width, int height) {
    const blitz::TinyVector<int, 2> win(64, 128), step(8, 8);
    const ovra::ScalePyramid<2> pyramid(blitz::TinyVector<int, 2>(width, height), win, 1.2f, 0.0f,
                                        1.0f);
    WindowSet set{name, {}, {}};
    for (int level = 0; level < pyramid.levelCount; ++level) {
        const float s = pyramid.scales(level);
        const blitz::TinyVector<int, 2> size = pyramid.sizes(level);
        if (size[0] < win[0] || size[1] < win[1]) continue;
        const ovra::ImageSlider<2> slider(size, win, step);
        for (auto it = slider.begin(); it.validFlag; ++it) {
            const blitz::TinyVector<int, 2> p = *it;
            const float x = std::ceil(s * static_cast<float>(p[0] + 32) - 32 * s);
            const float y = std::ceil(s * static_cast<float>(p[1] + 64) - 64 * s);
            set.points.push_back(Point(static_cast<float>(x + std::floor(64 * s) / 2.0),
                                       static_cast<float>(y + std::floor(128 * s) / 2.0),
                                       std::log(s)));
            set.weights.push_back(0.5f);
        }
    }
    return set;
}

const Point kSigma(12, 24, std::log(1.2f));

using Reference = ovra::Meanshift<DensityKernel<float, 3>, std::vector<Point>, std::vector<float>>;

// Positions within 1e-4 of the plain sum's (ref) and, once first holds the first vector unit's,
// the same bits as those; first then holds them.
void expectPlainAndFirstPositions(const std::vector<Point>& got, const std::vector<Point>& ref,
                                  std::vector<Point>& first) {
    ASSERT_EQ(got.size(), ref.size());
    std::size_t far = 0, differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            if (!(std::fabs(got[i][k] - ref[i][k]) <= 1e-4f)) ++far;
            if (!first.empty() && !(got[i][k] == first[i][k])) ++differ;
        }
    EXPECT_EQ(far, 0u);
    EXPECT_EQ(differ, 0u);
    if (first.empty()) first = got;
}

// On every vector unit: the fast engine's positions within 1e-4 of the plain sum's over every
// window (the kernel's own loops), and the same bits as the first unit's.
void expectPlainPositionsOnEveryUnit(const WindowSet& set, const Point& sigma, float epsilon,
                                     int maxIter) {
    const DensityKernel<float, 3> kernel(sigma);
    const Reference ref(set.weights, set.points, kernel, epsilon, maxIter);
    std::vector<Point> first;
    ovra::test::forEachUnit([&](ovra::simd::Level) {
        const ovra::FastMeanshift fast(set.weights, set.points, sigma, epsilon, maxIter);
        ASSERT_EQ(fast.positions().size(), set.points.size());
        expectPlainAndFirstPositions(fast.positions(), ref.positions(), first);
    });
}

}  // namespace

// The fast engine against the plain sum over every window (the kernel's own loops): converged
// positions, modes and mode densities, on scan-like and random window sets, including sets
// spread wide enough for far windows to be skipped and weights of zero and below zero. (The
// vector unit chosen here is the widest; the next test shows that every other one gives the
// same positions.)
TEST(FastMeanshift, MatchesThePlainSumOnScanAndRandomSets) {
    std::vector<WindowSet> sets = {
        scanSet("photo 640x480, 3 objects", 640, 480, 3, 1, 3),
        scanSet("photo 2400x1600, 8 objects", 2400, 1600, 8, 2, 8),
        scanSet("photo 1280x960, 1 object", 1280, 960, 1, 3, 2),
        randomSet("random, narrow", 300, 300, 4),
        randomSet("random, wide", 500, 5000, 5),
        crowdSet("crowded scan, 1000 best windows", 1000, 3),
        uniformSet("every window of a 256 x 224 image alike", 256, 224),
    };
    WindowSet negative = randomSet("random, weights of both signs", 200, 800, 6);
    for (float& w : negative.weights) w -= 1.0f;
    sets.push_back(negative);
    const DensityKernel<float, 3> kernel(kSigma);
    for (const WindowSet& set : sets) {
        SCOPED_TRACE(set.name + ", " + std::to_string(set.points.size()) + " windows");
        ASSERT_GT(set.points.size(), 50u);
        const Reference ref(set.weights, set.points, kernel, 1e-5f, 100);
        const ovra::FastMeanshift fast(set.weights, set.points, kSigma, 1e-5f, 100);
        ASSERT_EQ(fast.positions().size(), set.points.size());
        int differ = 0;
        for (std::size_t i = 0; i < set.points.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (!(std::fabs(fast.positions()[i][k] - ref.positions()[i][k]) <= 1e-4f)) ++differ;
        EXPECT_EQ(differ, 0);

        std::vector<Point> rm, fm;
        std::vector<float> rw, fw;
        ref.getModes(rm, rw, 1.0f);
        fast.getModes(fm, fw, 1.0f);
        ASSERT_EQ(fm.size(), rm.size());
        for (std::size_t j = 0; j < rm.size(); ++j) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(fm[j][k], rm[j][k], 1e-4f) << "mode " << j;
            EXPECT_NEAR(fw[j], rw[j], 1e-6f * std::fabs(rw[j])) << "mode " << j;
        }
        // Single steps and densities away from the windows' own positions.
        for (const Point& y : {set.points.front(), Point(-500, -500, 2), Point(150, 90, 0.2f)}) {
            Point a(0, 0, 0), b(0, 0, 0);
            EXPECT_EQ(fast.nvalue(y, a), kernel.nvalue(y, set.points.begin(), set.points.end(),
                                                       set.weights.begin(), b));
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-4f);
            const float f =
                kernel.fvalue(y, set.points.begin(), set.points.end(), set.weights.begin());
            EXPECT_NEAR(fast.fvalue(y), f, 1e-6f * std::fabs(f));
        }
    }
}

// The detector's own windows (those of the bundled benchmark photograph above a threshold of
// -1.8, weighted as the hard clip does): every vector unit against the plain sum, positions
// within 1e-4 and the same bits on every unit, modes and mode densities as required.
TEST(FastMeanshift, MatchesThePlainSumOnDetectorWindows) {
    std::ifstream in(std::string(OVRA_TEST_DATA) + "/basketball1_windows.txt");
    ASSERT_TRUE(in) << "tests/data/basketball1_windows.txt";
    WindowSet set{"detector windows", {}, {}};
    float x, y, w, h, scale, score, count;
    while (in >> x >> y >> w >> h >> scale >> score >> count) {
        if (w == 0) continue;  // the image's header line
        set.points.push_back(Point(static_cast<float>(x + w / 2.0), static_cast<float>(y + h / 2.0),
                                   std::log(scale)));
        set.weights.push_back(score + 1.8f);
    }
    ASSERT_GT(set.points.size(), 900u);
    const DensityKernel<float, 3> kernel(kSigma);
    const Reference ref(set.weights, set.points, kernel, 1e-5f, 100);
    std::vector<Point> rm;
    std::vector<float> rw;
    ref.getModes(rm, rw, 1.0f);
    std::vector<Point> first;
    ovra::test::forEachUnit([&](ovra::simd::Level) {
        const ovra::FastMeanshift fast(set.weights, set.points, kSigma, 1e-5f, 100);
        expectPlainAndFirstPositions(fast.positions(), ref.positions(), first);
        std::vector<Point> fm;
        std::vector<float> fw;
        fast.getModes(fm, fw, 1.0f);
        ASSERT_EQ(fm.size(), rm.size());
        for (std::size_t j = 0; j < rm.size(); ++j) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(fm[j][k], rm[j][k], 1e-4f) << "mode " << j;
            EXPECT_NEAR(fw[j], rw[j], 1e-6f * std::fabs(rw[j])) << "mode " << j;
        }
    });
}

// The thread count changes neither a position nor a mode; progress reaches the total.
TEST(FastMeanshift, ThreadCountDoesNotChangeTheResult) {
    const WindowSet set = scanSet("photo", 1280, 960, 4, 7, 4);
    const ovra::FastMeanshift one(set.weights, set.points, kSigma, 1e-5f, 100, 1);
    std::size_t lastDone = 0, calls = 0;
    const ovra::FastMeanshift many(set.weights, set.points, kSigma, 1e-5f, 100, 4,
                                   [&](std::size_t done, std::size_t total) {
                                       EXPECT_EQ(total, set.points.size());
                                       EXPECT_GE(done, lastDone);
                                       lastDone = done;
                                       ++calls;
                                   });
    ASSERT_EQ(one.positions().size(), many.positions().size());
    for (std::size_t i = 0; i < one.positions().size(); ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(one.positions()[i][k], many.positions()[i][k]);
    EXPECT_GT(calls, 0u);
    EXPECT_EQ(lastDone, set.points.size());
}

// Where no thread can be started the caller shifts every point: the same positions, and the
// progress still ends at the total.
TEST(FastMeanshift, ShiftsEveryPointWhenNoThreadCanBeStarted) {
    const WindowSet set = scanSet("photo", 640, 480, 4, 7, 4);
    const ovra::FastMeanshift one(set.weights, set.points, kSigma, 1e-5f, 100, 1);
    for (bool withProgress : {false, true}) {
        std::size_t lastDone = 0;
        ovra::FastMeanshift::Progress progress;
        if (withProgress)
            progress = [&lastDone](std::size_t done, std::size_t) { lastDone = done; };
        testutil::ThreadsRefused refused;
        ASSERT_TRUE(refused.refusing());
        const ovra::FastMeanshift many(set.weights, set.points, kSigma, 1e-5f, 100, 4, progress);
        ASSERT_EQ(one.positions().size(), many.positions().size());
        for (std::size_t i = 0; i < one.positions().size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(one.positions()[i][k], many.positions()[i][k]);
            }
        }
        if (withProgress) {
            EXPECT_EQ(lastDone, set.points.size());
        }
    }
}

// A window whose weight or position is not a number makes every step through it undefined, as
// in the plain sum, however far away it lies.
TEST(FastMeanshift, WindowsThatAreNotNumbersAreNeverSkipped) {
    const DensityKernel<float, 3> kernel(kSigma);
    for (int bad = 0; bad < 2; ++bad) {
        WindowSet set = scanSet("photo", 1280, 960, 2, 9, 2);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        Point far(5000, 5000, 0);
        if (bad == 0)
            set.points.push_back(Point(nan, 10, 0));
        else
            set.points.push_back(far);
        set.weights.push_back(bad == 0 ? 1.0f : nan);
        const ovra::FastMeanshift fast(set.weights, set.points, kSigma, 1e-5f, 100);
        for (const Point& y : {set.points.front(), set.points[set.points.size() / 2]}) {
            Point a(0, 0, 0), b(0, 0, 0);
            EXPECT_EQ(fast.nvalue(y, a), kernel.nvalue(y, set.points.begin(), set.points.end(),
                                                       set.weights.begin(), b));
        }
    }
}

// Every vector unit gives the same converged positions, bit for bit, on sets that take every
// path of the lanes: crowded scans, scattered windows, weights of both signs and of zero,
// windows far outside the usual ranges of coordinates and weights (tiny, huge, subnormal), and
// windows whose terms underflow.
TEST(FastMeanshift, EveryVectorUnitGivesTheSamePositions) {
    std::vector<WindowSet> sets = {
        scanSet("photo 1280x960", 1280, 960, 3, 12, 3),
        crowdSet("crowded scan, 1500 best windows", 1500, 4),
        randomSet("random, narrow", 400, 200, 8),
        randomSet("random, wide", 300, 20000, 9),
        uniformSet("every window of a 256 x 224 image alike", 256, 224),
    };
    WindowSet mixed = randomSet("weights of both signs", 300, 600, 10);
    for (std::size_t i = 0; i < mixed.weights.size(); ++i) mixed.weights[i] -= 1.5f;
    sets.push_back(mixed);
    WindowSet odd = scanSet("odd values", 640, 480, 2, 13, 4);
    const float odds[][4] = {
        {1e-30f, 1e-30f, 0.0f, 1.0f},    // coordinates below the lanes' range
        {3e7f, 100.0f, 0.1f, 1.0f},      // far beyond it
        {200.0f, 200.0f, 0.1f, 1e-40f},  // subnormal weight
        {210.0f, 205.0f, 0.2f, 1e30f},   // huge weight
        {220.0f, 190.0f, -30.0f, 1.0f},  // tiny bandwidths
        {230.0f, 180.0f, 0.0f, 0.0f},    // zero weight
        {240.0f, 170.0f, 12.0f, 2.0f},   // huge bandwidths
        {250.0f, 160.0f, 0.3f, -0.5f},   // negative weight
    };
    for (int k = 0; k < 3; ++k)
        for (const auto& o : odds) {
            const std::size_t at = (odd.points.size() * (2 * k + 1)) / 7;
            odd.points.insert(odd.points.begin() + static_cast<std::ptrdiff_t>(at),
                              Point(o[0] + 3 * k, o[1], o[2]));
            odd.weights.insert(odd.weights.begin() + static_cast<std::ptrdiff_t>(at), o[3]);
        }
    sets.push_back(odd);
    // Faint weights: terms near and below the smallest normal floats; fainter still: weights
    // outside the lanes' range.
    for (float scale : {1e-24f, 1e-33f}) {
        WindowSet faint = scanSet("weights times " + std::to_string(scale), 640, 480, 2, 14, 4);
        for (std::size_t i = 0; i < faint.weights.size(); ++i) faint.weights[i] *= scale;
        sets.push_back(faint);
    }
    for (const WindowSet& set : sets) {
        SCOPED_TRACE(set.name + ", " + std::to_string(set.points.size()) + " windows");
        std::vector<std::vector<Point>> results;
        ovra::test::forEachUnit([&](ovra::simd::Level) {
            results.push_back(
                ovra::FastMeanshift(set.weights, set.points, kSigma, 1e-5f, 100).positions());
        });
        for (std::size_t r = 1; r < results.size(); ++r) {
            std::size_t differ = 0;
            for (std::size_t i = 0; i < results[0].size(); ++i)
                for (int k = 0; k < 3; ++k) {
                    const float a = results[r][i][k], b = results[0][i][k];
                    if (!(a == b || (std::isnan(a) && std::isnan(b)))) ++differ;
                }
            EXPECT_EQ(differ, 0u) << "unit " << r;
        }
    }
}

// Window counts that leave lanes of the last vector empty (on eight and sixteen lanes), a single
// window, and stops at different steps (a step limit of one to three, a coarse stop rule, windows
// that stop at once beside windows that take many steps): every vector unit gives the plain sum's
// positions, the same bits on every unit.
TEST(FastMeanshift, PartlyFilledLanesAndEarlyStopsGiveThePlainSumsPositions) {
    struct Case {
        int windows;
        float epsilon;
        int maxIter;
    };
    const Case cases[] = {{1, 1e-5f, 100},  {2, 1e-5f, 100}, {7, 1e-5f, 100}, {9, 1e-5f, 100},
                          {17, 1e-5f, 100}, {31, 1e-5f, 1},  {33, 1e-5f, 2},  {45, 0.05f, 100},
                          {61, 1e-5f, 3},   {100, 1e-8f, 7}};
    const WindowSet all = scanSet("photo", 1280, 960, 3, 15, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.windows) + " windows, epsilon " + std::to_string(c.epsilon) +
                     ", at most " + std::to_string(c.maxIter) + " steps");
        // Every k-th window: some alone, some in crowds (they stop after different numbers of
        // steps).
        WindowSet set{"part", {}, {}};
        const std::size_t stride = all.points.size() / static_cast<std::size_t>(c.windows);
        for (int i = 0; i < c.windows; ++i) {
            set.points.push_back(all.points[static_cast<std::size_t>(i) * stride]);
            set.weights.push_back(all.weights[static_cast<std::size_t>(i) * stride]);
        }
        expectPlainPositionsOnEveryUnit(set, kSigma, c.epsilon, c.maxIter);
    }
}

// Windows in runs that share their x (a column of a level) or their log scale (a level), runs
// broken by a window of the same x at another scale (another bandwidth) and resumed, and
// bandwidths in y twice those in x and not: every vector unit gives the plain sum's positions, the
// same bits on every unit.
TEST(FastMeanshift, RunsOfSharedColumnsAndLevelsGiveThePlainSumsPositions) {
    std::vector<WindowSet> sets = {uniformSet("every window of a 224 x 192 image alike", 224, 192)};
    // Columns of windows at a few scales, where a column's run is cut by a window of the same x
    // at another scale (in the middle of a block and at its edge), then continues.
    WindowSet cut{"columns cut by other scales", {}, {}};
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(0, 1);
    const float xs[] = {40, 48, 56, 64, 72};
    const float zs[] = {0.0f, std::log(1.2f), std::log(1.44f)};
    for (int i = 0; i < 260; ++i) {
        const int column = (i / 23) % 5;
        const int level = i % 29 == 7 || i % 16 == 15 ? (i / 7) % 3 : (i / 97) % 3;
        cut.points.push_back(Point(xs[column], 60 + 8.0f * static_cast<float>(i % 23), zs[level]));
        cut.weights.push_back(0.2f + u(rng));
    }
    sets.push_back(cut);
    const Point sigmas[] = {kSigma, Point(10, 27, 0.2f)};
    for (const Point& sigma : sigmas)
        for (const WindowSet& set : sets) {
            SCOPED_TRACE(set.name + ", sigma (" + std::to_string(sigma[0]) + ", " +
                         std::to_string(sigma[1]) + ", " + std::to_string(sigma[2]) + ")");
            expectPlainPositionsOnEveryUnit(set, sigma, 1e-5f, 100);
        }
}

// A set large enough (at least 4,096 windows) for the divisions by the bandwidths of its large
// levels and by sigma z in three steps (in the distances of blocks of one weight, the careful and
// the quick loop's terms), where the first level's sums of z are taken with those of x and y; at
// the default bandwidths (hy = 2 hx: the halved terms of y, every block's divisions in three
// steps) and at others (most blocks' divisions in three steps, the rest in four): every vector
// unit gives the plain sum's positions after a few steps, the same bits on every unit.
TEST(FastMeanshift, LargeSetsWithThreeStepDivisionsGiveThePlainSumsPositions) {
    const WindowSet set = uniformSet("every window of a 480 x 400 image alike", 480, 400);
    SCOPED_TRACE(std::to_string(set.points.size()) + " windows");
    ASSERT_GE(set.points.size(), 4096u);
    for (const Point& sigma : {kSigma, Point(10, 27, 0.2f)}) {
        SCOPED_TRACE("sigma (" + std::to_string(sigma[0]) + ", " + std::to_string(sigma[1]) + ", " +
                     std::to_string(sigma[2]) + ")");
        expectPlainPositionsOnEveryUnit(set, sigma, 1e-5f, 2);
    }
}

// Blocks of windows whose first windows lie so far from the rest that their terms are tiny but
// not zero (110 to 165 pixels: weight factors of 2^-65 down to subnormal ones): every window
// near the others starts each step with sums that stay pending over those first windows, in the
// careful loop, and settles part way through the block, where the quick loop takes over (blocks
// of one weight, taken a few points at a time while careful), or not (blocks of many weights).
// Heads of a few windows to almost a whole block: every vector unit gives the plain sum's
// positions, the same bits on every unit.
TEST(FastMeanshift, BlocksWhoseSumsSettlePartWayGiveThePlainSumsPositions) {
    for (bool oneWeight : {true, false})
        for (int head : {3, 9, 17, 30}) {
            SCOPED_TRACE(std::to_string(head) + " far windows at the head of each block, " +
                         (oneWeight ? "one weight" : "many weights"));
            WindowSet set{"far heads", {}, {}};
            std::mt19937 rng(static_cast<unsigned>(head));
            std::uniform_real_distribution<float> u(0, 1);
            for (int b = 0; b < 5; ++b)
                for (int i = 0; i < 32; ++i) {
                    const bool far = i < head;
                    const float x = far ? 215.0f + 10.0f * static_cast<float>(i % 3) + 8.0f * u(rng)
                                        : 80.0f + 8.0f * static_cast<float>(i % 4);
                    const float y = 100.0f + 8.0f * static_cast<float>((i + 3 * b) % 9) + u(rng);
                    set.points.push_back(Point(x, y, 0.0f));
                    set.weights.push_back(oneWeight ? 0.5f : 0.1f + u(rng));
                }
            expectPlainPositionsOnEveryUnit(set, kSigma, 1e-5f, 100);
        }
}

// No windows: no positions and no modes.
TEST(FastMeanshift, EmptySetHasNoModes) {
    const ovra::FastMeanshift ms({}, {}, kSigma, 1e-5f, 100, 3);
    std::vector<Point> modes;
    std::vector<float> weights;
    ms.getModes(modes, weights, 1.0f);
    EXPECT_TRUE(ms.positions().empty());
    EXPECT_TRUE(modes.empty());
}
