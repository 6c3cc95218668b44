// Tests of ovra/gradprocessor.h: gradient preprocessors (per-pixel magnitude and orientation).

#include "ovra/gradprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "infocheck.h"
#include "ovra/cpudispatch.h"
#include "ovra/exception.h"
#include "ovra/imageio.h"
#include "testutil.h"
#include "vectorunits.h"

namespace {

typedef blitz::TinyVector<float, 3> Rgb;
typedef blitz::Array<Rgb, 2> ColorImage;
typedef blitz::Array<float, 2> GreyImage;
typedef blitz::TinyVector<int, 2> Pos;
typedef ovra::DescProcessor<float>::InfoType Info;

using testutil::expectSameInfo;
using testutil::photoCrop;

// The three unsmoothed colour processors (RGB, square root, Lab) on one circle.
std::vector<std::shared_ptr<ovra::DescProcessor<float>>> colourProcessors(bool semi) {
    return {std::make_shared<ovra::RGBGradNoSmoothProcessor>(semi),
            std::make_shared<ovra::SqrtGradNoSmoothProcessor>(semi),
            std::make_shared<ovra::LabGradNoSmoothProcessor>(semi)};
}

ColorImage greyToColor(const GreyImage& g) {
    ColorImage c(g.lbound(), g.extent());
    for (int x = g.lbound(0); x <= g.ubound(0); ++x)
        for (int y = g.lbound(1); y <= g.ubound(1); ++y) c(x, y) = Rgb(g(x, y), g(x, y), g(x, y));
    return c;
}

ColorImage randomImage(int w, int h, unsigned seed) {
    std::srand(seed);
    ColorImage im(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            im(x, y) = Rgb(std::rand() % 256, std::rand() % 256, std::rand() % 256);
    return im;
}

// The plain per-pixel recipe, written out directly: central differences with copied borders,
// every channel's magnitude and angle, the first strongest channel, conversion and fold.
Info referenceNoSmooth(const ColorImage& im, bool semicirc) {
    const int lx = im.lbound(0), ly = im.lbound(1), ux = im.ubound(0), uy = im.ubound(1);
    Info info(GreyImage(im.lbound(), im.extent()), blitz::Array<int, 2>(im.lbound(), im.extent()));
    GreyImage& mag = info.magnitude;
    blitz::Array<int, 2>& ori = info.orientation;
    for (int x = lx; x <= ux; ++x)
        for (int y = ly; y <= uy; ++y) {
            const int cx = x == lx ? lx + 1 : (x == ux ? ux - 1 : x);
            const int cy = y == ly ? ly + 1 : (y == uy ? uy - 1 : y);
            float best = -1, bestAngle = 0;
            for (int c = 0; c < 3; ++c) {
                const float dx = im(cx + 1, y)[c] - im(cx - 1, y)[c];
                const float dy = im(x, cy + 1)[c] - im(x, cy - 1)[c];
                const float m = std::sqrt(dx * dx + dy * dy);
                const float a = (float)std::atan2((double)dy, (double)dx);
                if (m > best) best = m, bestAngle = a;
            }
            mag(x, y) = best;
            const int o = (int)(((bestAngle * 180.0f) / 3.14159274f) + 180.0f);
            ori(x, y) = semicirc ? o % 180 : o;
        }
    return info;
}

TEST(GradProcessorNoSmooth, OrientationConversionWorkedValues) {
    struct Case {
        float dx, dy, mag;
        int full, folded;
    } cases[] = {
        {1, 0, 1, 180, 0},          {-8, +0.0f, 8, 360, 0},
        {-8, -0.0f, 8, 0, 0},       {0, 2, 2, 270, 90},
        {0, -8, 8, 90, 90},         {3, 4, 5, 233, 53},
        {-4, 3, 5, 323, 143},       {5, -5, 7.0710678f, 135, 135},
        {4, 8, 8.944272f, 243, 63}, {0, 0, 0, 180, 0},
    };
    for (const Case& c : cases) {
        ColorImage a(1, 1), b(1, 1);
        a = Rgb(c.dx, 0, 0);
        b = Rgb(c.dy, 0, 0);
        std::pair<GreyImage, GreyImage> r = ovra::ChannelMax()(a, b);
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        EXPECT_FLOAT_EQ(r.first(0, 0), c.mag);
        EXPECT_EQ(ovra::toOrientation(r.second, false)(0, 0), c.full);
        EXPECT_EQ(ovra::toOrientation(r.second, true)(0, 0), c.folded);
    }
}

TEST(GradProcessorNoSmooth, FastOrientationEqualsExactConversion) {
    auto exact = [](float dy, float dx) {
        return ovra::orientationOf(ovra::detail::atan2f_d(dy, dx));
    };
    int mismatches = 0;
    // Every difference of two 8-bit values (undivided), and of two square roots of them.
    for (int dx = -255; dx <= 255; ++dx)
        for (int dy = -255; dy <= 255; ++dy) {
            if (ovra::detail::orientationOfGradient(dy, dx) != exact(dy, dx)) ++mismatches;
            const float sx = std::sqrt(float(std::abs(dx))) - std::sqrt(float(dx & 7));
            const float sy = std::sqrt(float(std::abs(dy))) - std::sqrt(float(dy & 5));
            if (ovra::detail::orientationOfGradient(sy, sx) != exact(sy, sx)) ++mismatches;
        }
    std::srand(11);
    for (int i = 0; i < 200000; ++i) {
        const float dx = (std::rand() / float(RAND_MAX) - 0.5f) * std::pow(10.0f, i % 9 - 4);
        const float dy = (std::rand() / float(RAND_MAX) - 0.5f) * std::pow(10.0f, i % 7 - 3);
        if (ovra::detail::orientationOfGradient(dy, dx) != exact(dy, dx)) ++mismatches;
    }
    // Signed zeros, infinities and NaN go through the exact conversion.
    const float inf = INFINITY;
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, NAN, 1e-40f, -1e-40f};
    for (float dx : special)
        for (float dy : special)
            if (ovra::detail::orientationOfGradient(dy, dx) != exact(dy, dx)) ++mismatches;
    EXPECT_EQ(mismatches, 0);
}

TEST(GradProcessorNoSmooth, ChannelChoiceKeepsFirstOfEqualMagnitudes) {
    ColorImage a(1, 2), b(1, 2);
    a(0, 0) = Rgb(3, 0, -4);  // magnitudes 5, 5, 5: R wins
    b(0, 0) = Rgb(4, 5, 3);
    a(0, 1) = Rgb(3, 0, -4);  // G (0, 6) is strictly larger
    b(0, 1) = Rgb(4, 6, 3);
    std::pair<GreyImage, GreyImage> r = ovra::ChannelMax()(a, b);
    blitz::Array<int, 2> o = ovra::toOrientation(r.second, false);
    EXPECT_EQ(o(0, 0), 233);
    EXPECT_EQ(o(0, 1), 270);
    EXPECT_EQ(r.first(0, 1), 6.0f);
}

TEST(GradProcessorNoSmooth, CentralDifferencesWithCopiedBorders) {
    // Ramp 10x: 20 everywhere, borders included.
    GreyImage ramp(5, 4);
    ramp = 10.0f * blitz::tensor::i;
    std::pair<GreyImage, GreyImage> d = ovra::nosmoothgradientXY(ramp);
    EXPECT_TRUE(blitz::all(d.first == 20.0f));
    EXPECT_TRUE(blitz::all(d.second == 0.0f));
    std::pair<GreyImage, GreyImage> g = ovra::nosmoothgradient(ramp, ovra::AnglePolicy_atan2());
    EXPECT_TRUE(blitz::all(g.first == 20.0f));
    EXPECT_TRUE(blitz::all(g.second == 0.0f));

    // x^2 on a 4 x 3 image: 4, 4, 8, 8.
    GreyImage sq(4, 3);
    sq = blitz::tensor::i * blitz::tensor::i;
    std::pair<GreyImage, GreyImage> dsq = ovra::nosmoothgradientXY(sq);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(dsq.first(0, y), 4.0f);
        EXPECT_EQ(dsq.first(1, y), 4.0f);
        EXPECT_EQ(dsq.first(2, y), 8.0f);
        EXPECT_EQ(dsq.first(3, y), 8.0f);
        EXPECT_EQ(dsq.second(1, y), 0.0f);
    }
    // A 3 x 3 image: the three columns of dx are equal, as are the three rows of dy.
    GreyImage s3(3, 3);
    s3 = blitz::tensor::i * 3 + blitz::tensor::j * blitz::tensor::j * 7;
    std::pair<GreyImage, GreyImage> d3 = ovra::nosmoothgradientXY(s3);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(d3.first(k, y), 6.0f);
            EXPECT_EQ(d3.second(y, k), 28.0f);
        }
}

TEST(GradProcessorNoSmooth, UniformImageAndIndexRange) {
    ColorImage im(Pos(5, 7), Pos(6, 4));
    im = Rgb(40, 50, 60);
    for (bool semi : {false, true}) {
        ovra::SqrtGradNoSmoothProcessor p(semi);
        Info info = p(im);
        EXPECT_EQ(info.magnitude.lbound(0), 5);
        EXPECT_EQ(info.magnitude.lbound(1), 7);
        EXPECT_EQ(info.orientation.lbound(0), 5);
        EXPECT_EQ(info.orientation.lbound(1), 7);
        EXPECT_EQ(info.extent(0), 6);
        EXPECT_EQ(info.extent(1), 4);
        EXPECT_TRUE(blitz::all(info.magnitude == 0.0f));
        EXPECT_TRUE(blitz::all(info.orientation == (semi ? 0 : 180)));
    }
}

TEST(GradProcessorNoSmooth, FullCircleKeeps360AndHalfCircleStaysBelow180) {
    // A dark-to-bright step seen from the right: dx < 0 and dy = +0 at the step gives 360.
    ColorImage im(6, 3);
    im = Rgb(200, 200, 200);
    im(blitz::Range(3, 5), blitz::Range::all()) = Rgb(10, 10, 10);
    Info full = ovra::RGBGradNoSmoothProcessor(false)(im);
    EXPECT_EQ(full.orientation(3, 1), 360);
    EXPECT_EQ(full.magnitude(3, 1), 190.0f);
    Info half = ovra::RGBGradNoSmoothProcessor(true)(photoCrop());
    EXPECT_TRUE(blitz::all(half.orientation >= 0 && half.orientation < 180));
    Info fullPhoto = ovra::RGBGradNoSmoothProcessor(false)(photoCrop());
    EXPECT_TRUE(blitz::all(fullPhoto.orientation >= 0 && fullPhoto.orientation <= 360));
}

TEST(GradProcessorNoSmooth, MatchesPerPixelRecipeOnPhotoAndNoise) {
    ColorImage photo = photoCrop();
    ColorImage noise = randomImage(23, 17, 7);
    for (const ColorImage* im : {&photo, &noise})
        for (bool semi : {false, true}) {
            expectSameInfo(ovra::RGBGradNoSmoothProcessor(semi)(*im), referenceNoSmooth(*im, semi));
            expectSameInfo(ovra::SqrtGradNoSmoothProcessor(semi)(*im),
                           referenceNoSmooth(ovra::ImageSqrtRemap()(*im), semi));
            expectSameInfo(ovra::LabGradNoSmoothProcessor(semi)(*im),
                           referenceNoSmooth(ovra::ImageLab()(*im), semi));
        }
}

// A grey image (three channels of the same bits) of w x h random levels, with channel 1 of the
// pixels at `spots` (x, y) changed: by one level, or to the value of the other sign of zero.
ColorImage greyWithSpots(int w, int h, unsigned seed,
                         const std::vector<std::pair<int, int>>& spots) {
    std::srand(seed);
    GreyImage g(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            g(x, y) = static_cast<float>(std::rand() % 4 == 0 ? 0 : std::rand() % 256);
    ColorImage im = greyToColor(g);
    for (const auto& p : spots) {
        float& v = im(p.first, p.second)[1];
        v = v == 0.0f ? -0.0f : v + 1.0f;
    }
    return im;
}

ColorImage fromValues(int w, int h, const std::vector<float>& values, unsigned seed) {
    std::srand(seed);
    ColorImage im(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < 3; ++c) im(x, y)[c] = values[std::rand() % values.size()];
    return im;
}

TEST(ColourGradientPass, EveryVectorUnitGivesThePlainLoopsBitsOnPhotosAndOddSizes) {
    struct Case {
        std::string name;
        ColorImage image;
    };
    std::vector<Case> cases;
    ColorImage photo;
    ovra::ImageIO::read(testutil::sourcePath("bench/data/basketball1_640x480.png"), photo);
    cases.push_back({"photo 640x480", photo});
    for (const char* file : {"chelsea_crop_128x96.png", "chelsea_48x36.png"}) {
        ColorImage im;
        ovra::ImageIO::read(testutil::dataPath(file), im);
        cases.push_back({file, im});
    }
    // Strided and offset views: every second column; x and y swapped (no packed columns).
    ColorImage everySecond = photo(blitz::Range(1, 301, 2), blitz::Range(3, 200));
    everySecond.reindexSelf(Pos(4, 9));
    cases.push_back({"every second column", everySecond});
    cases.push_back(
        {"transposed", photo(blitz::Range(0, 90), blitz::Range(0, 70)).transpose(1, 0)});
    // Widths and heights around the vector widths (4, 8, 16 pixels) and the smallest images.
    const int sizes[][2] = {{3, 3},  {3, 4},  {4, 3},  {3, 17}, {17, 3}, {5, 18},  {6, 19},
                            {7, 20}, {9, 33}, {33, 9}, {2, 40}, {40, 2}, {11, 35}, {1, 1}};
    unsigned seed = 1;
    for (const auto& wh : sizes)
        cases.push_back({std::to_string(wh[0]) + "x" + std::to_string(wh[1]) + " noise",
                         randomImage(wh[0], wh[1], seed++)});
    // Few grey levels whose square roots are whole: many zero, axis and diagonal gradients.
    cases.push_back({"flat levels", fromValues(37, 41, {0, 1, 4, 9}, 5)});
    // Two channels whose squared magnitudes differ (4 and the next float) but whose square
    // roots are both 2, in directions 90 degrees apart: the first channel wins.
    ColorImage tie(3, 40);
    for (int y = 0; y < 40; ++y) {
        tie(0, y) = blitz::TinyVector<float, 3>(0.0f, 0.0f, 0.0f);
        tie(1, y) = blitz::TinyVector<float, 3>(1.0f, static_cast<float>(y), 0.0f);
        tie(2, y) = blitz::TinyVector<float, 3>(2.0f, 0.00069053f, 0.0f);
    }
    cases.push_back({"squares with one root", tie});
    // Grey images (the pass takes channel 0 alone where every column read is grey) and grey ones
    // with spots of colour: a column that stops being grey in its first vector, in the middle, at
    // its last row; colour columns before, after and between grey ones; a zero of the other sign
    // (the same value, other bits); and grey special values, NaNs of one payload included.
    cases.push_back({"grey noise", greyWithSpots(37, 53, 3, {})});
    cases.push_back({"grey, spots of colour",
                     greyWithSpots(41, 67, 4, {{5, 0}, {9, 33}, {12, 66}, {20, 1}, {20, 40},
                                               {21, 17}, {30, 66}, {31, 0}, {40, 20}})});
    cases.push_back({"grey, short columns with spots", greyWithSpots(19, 9, 5, {{3, 8}, {7, 0}})});
    cases.push_back({"grey, a colour column in every third",
                     [] {
                         std::vector<std::pair<int, int>> spots;
                         for (int x = 0; x < 29; x += 3) spots.push_back({x, (x * 7) % 35});
                         return greyWithSpots(29, 35, 6, spots);
                     }()});
    cases.push_back({"grey special values", greyToColor([] {
                         const ColorImage c = fromValues(23, 45,
                                                         {0.0f, -0.0f, 1.0f, 1e-40f, 3e38f,
                                                          INFINITY, -INFINITY, NAN},
                                                         10);
                         GreyImage g(c.extent());
                         for (int x = 0; x < 23; ++x)
                             for (int y = 0; y < 45; ++y) g(x, y) = c(x, y)[0];
                         return g;
                     }())});
    // Signed zeros, subnormals, infinities and NaN.
    const float inf = INFINITY;
    cases.push_back(
        {"special values",
         fromValues(23, 45, {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 1e-40f, 3e38f, inf, -inf, NAN}, 9)});

    ovra::test::forEachUnit([&](ovra::simd::Level) {
        for (const Case& c : cases)
            for (bool sqrtRemap : {false, true})
                for (bool semi : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << ovra::simd::name(ovra::simd::active()) << ", " << c.name
                                 << (sqrtRemap ? ", sqrt" : "") << (semi ? ", half circle" : ""));
                    expectSameInfo(
                        ovra::detail::colourGradientInfo(c.image, semi, sqrtRemap),
                        ovra::detail::colourGradientInfoSequential(c.image, semi, sqrtRemap), true);
                }
    });
}

// Gradients (dy, dx) where the orientation estimate is most likely wrong: for every whole degree
// value 0 .. 360 (the axes and diagonals among them) perDegree directions within 1e-3 degrees of
// it at magnitudes from 2^-12 to 2^9; then as many of the pass's own inputs: differences of 8-bit
// values, of their square roots and of square roots of any level values in [0, 255].
struct Gradients {
    std::vector<float> dy, dx;
};
Gradients hardGradients(long perDegree, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> offset(-1e-3, 1e-3), octave(-12.0, 9.0),
        level(0.0, 255.0);
    std::uniform_int_distribution<int> byte(0, 255);
    Gradients g;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k <= 360; ++k)
        for (long j = 0; j < perDegree; ++j) {
            const double angle = (k - 180 + offset(rng)) * pi / 180.0, r = std::exp2(octave(rng));
            g.dy.push_back(static_cast<float>(r * std::sin(angle)));
            g.dx.push_back(static_cast<float>(r * std::cos(angle)));
        }
    const long n = static_cast<long>(g.dy.size());
    for (long j = 0; j < n; ++j) {
        float v[4];
        for (float& e : v)
            e = j % 3 == 0 ? static_cast<float>(byte(rng))
                           : std::sqrt(j % 3 == 1 ? static_cast<float>(byte(rng))
                                                  : static_cast<float>(level(rng)));
        g.dy.push_back(v[0] - v[1]);
        g.dx.push_back(v[2] - v[3]);
    }
    return g;
}

// The exact conversion of every gradient, folded when semicirc.
std::vector<int> exactOrientations(const Gradients& g, bool semicirc) {
    std::vector<int> exact(g.dy.size());
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const int o = ovra::orientationOf(ovra::detail::atan2f_d(g.dy[i], g.dx[i]));
        exact[i] = semicirc ? o % 180 : o;
    }
    return exact;
}

// How many of the gradients the colour pass's orientation step (on the active unit) turns into
// another orientation than the exact one.
long orientationMismatches(const Gradients& g, bool semicirc, const std::vector<int>& exact) {
    const long n = static_cast<long>(g.dy.size());
    std::vector<int> out(n);
    ovra::detail::colourGradientOrientations(g.dy.data(), g.dx.data(), n, semicirc, out.data());
    long wrong = 0;
    for (long i = 0; i < n; ++i)
        if (out[i] != exact[i]) ++wrong;
    return wrong;
}

// Every unit against the exact conversion on gradient sets of the given seeds, full circle for
// even seeds and half circle for odd ones.
void expectExactOrientationsOnEveryUnit(const std::vector<Gradients>& sets, unsigned seed0) {
    std::vector<long> wrong(4, 0);
    for (std::size_t r = 0; r < sets.size(); ++r) {
        const bool semicirc = (seed0 + r) % 2 == 1;
        const std::vector<int> exact = exactOrientations(sets[r], semicirc);
        ovra::test::forEachUnit([&](ovra::simd::Level unit) {
            wrong[static_cast<int>(unit)] += orientationMismatches(sets[r], semicirc, exact);
        });
    }
    for (ovra::simd::Level unit : ovra::test::supportedUnits())
        EXPECT_EQ(wrong[static_cast<int>(unit)], 0) << ovra::simd::name(unit);
}

TEST(ColourGradientPass, OrientationEstimateAgreesWithTheExactConversionNearEveryDegree) {
    std::vector<Gradients> sets = {hardGradients(4000, 17), hardGradients(4000, 18)};
    // Signed zeros, axes, diagonals, subnormal, tiny, huge, infinite and NaN components.
    const float inf = INFINITY;
    const float special[] = {0.0f,   -0.0f, 1.0f,  -1.0f, 3.0f,   1e-40f, -1e-40f, 1e-30f,
                             2e-30f, 1e30f, 9e29f, 3e38f, -3e38f, inf,    -inf,    NAN};
    Gradients g;
    for (float dy : special)
        for (float dx : special) g.dy.push_back(dy), g.dx.push_back(dx);
    sets.push_back(g);
    sets.push_back(g);
    expectExactOrientationsOnEveryUnit(sets, 17);
}

// The long sweep (300 million gradients per unit, half near whole degrees; minutes):
//   gradprocessor_test --gtest_also_run_disabled_tests --gtest_filter='*LongSweep*'
TEST(ColourGradientPass, DISABLED_OrientationEstimateLongSweep) {
    for (unsigned seed = 100; seed < 200; ++seed)
        expectExactOrientationsOnEveryUnit({hardGradients(4000, seed)}, seed);
}

// The bound the orientation margin relies on: the angle estimate within 1.3e-7 of atan(z) for
// every float z in [0, 1]; here every 251st float, all of them in the disabled test.  Taken in
// chunks of 2^24 values.
void expectAngleEstimateWithinBound(std::uint32_t stride) {
    const float one = 1.0f;
    std::uint32_t last;
    std::memcpy(&last, &one, sizeof last);
    std::vector<double> worst(4, 0.0);
    std::vector<float> z, a;
    for (std::uint64_t from = 0; from <= last; from += std::uint64_t(stride) << 24) {
        z.clear();
        for (std::uint64_t b = from; b <= last && b < from + (std::uint64_t(stride) << 24);
             b += stride) {
            float v;
            const std::uint32_t bits = static_cast<std::uint32_t>(b);
            std::memcpy(&v, &bits, sizeof v);
            z.push_back(v);
        }
        if (from == 0) z.push_back(1.0f);
        a.resize(z.size());
        ovra::test::forEachUnit([&](ovra::simd::Level unit) {
            ovra::detail::colourGradientAtanEstimates(z.data(), static_cast<long>(z.size()),
                                                      a.data());
            for (std::size_t i = 0; i < z.size(); ++i)
                worst[static_cast<int>(unit)] =
                    std::max(worst[static_cast<int>(unit)],
                             std::fabs(a[i] - std::atan(static_cast<double>(z[i]))));
        });
    }
    for (ovra::simd::Level unit : ovra::test::supportedUnits()) {
        SCOPED_TRACE(ovra::simd::name(unit));
        EXPECT_LE(worst[static_cast<int>(unit)], 1.3e-7);
        EXPECT_GT(worst[static_cast<int>(unit)], 1.0e-7);  // the values checked reach the worst
    }
}

TEST(ColourGradientPass, AngleEstimateStaysWithinTheMarginsBound) {
    expectAngleEstimateWithinBound(251);
}

TEST(ColourGradientPass, DISABLED_AngleEstimateOverEveryFloat) {
    expectAngleEstimateWithinBound(1);
}

// Feeds image to a stream in strips of the given widths (repeated; the last strip takes what is
// left), each strip a copy that is overwritten right after the stream took it, or a view of the
// image itself when views is set.
Info streamed(ovra::DescProcessor<float>::ColumnStream& stream, const ColorImage& image,
              const std::vector<int>& widths, bool views) {
    const int nx = image.extent(0);
    for (int x = 0, k = 0; x < nx; ++k) {
        const int n = std::min(widths[k % widths.size()], nx - x);
        ColorImage view = image(blitz::Range(image.lbound(0) + x, image.lbound(0) + x + n - 1),
                                blitz::Range::all());
        if (views) {
            stream.add(view, x);
        } else {
            ColorImage strip(n, image.extent(1));
            strip = view;
            stream.add(strip, x);
            strip = Rgb(-7.0f, 1e9f, NAN);
        }
        x += n;
    }
    return stream.finish();
}

TEST(ColumnStream, UnsmoothedGradientsOfStripsHaveTheWholeImagesBits) {
    // Every strip width (one column upwards, uneven runs, the whole image at once), views and
    // copies, on images from 3 x 3 pixels to a photograph, for the three remaps and both circles,
    // on every vector unit: the bits of the processor's pass over the whole image. Without a
    // vector unit there is no stream.
    std::vector<std::pair<std::string, ColorImage>> images;
    ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), photo);
    images.push_back({"photo 128x96", photo});
    images.push_back(
        {"offset view of the photo", photo(blitz::Range(20, 80), blitz::Range(5, 90)).copy()});
    images.back().second.reindexSelf(Pos(3, -2));
    const int sizes[][2] = {{3, 3}, {4, 3}, {3, 17}, {5, 18}, {33, 9}, {70, 21}};
    unsigned seed = 11;
    for (const auto& wh : sizes)
        images.push_back({std::to_string(wh[0]) + "x" + std::to_string(wh[1]) + " noise",
                          randomImage(wh[0], wh[1], seed++)});
    images.push_back(
        {"special values",
         fromValues(23, 45, {0.0f, -0.0f, 1.0f, 1e-40f, 3e38f, INFINITY, -INFINITY, NAN}, 9)});
    images.push_back({"grey, spots of colour",
                      greyWithSpots(33, 41, 12, {{4, 0}, {9, 20}, {10, 40}, {17, 3}, {32, 9}})});
    const std::vector<std::vector<int>> widths = {{1},       {2},  {3},  {1, 2, 5},
                                                  {2, 1, 1}, {16}, {32}, {1000}};
    ovra::test::forEachUnit([&](ovra::simd::Level unit) {
        for (bool semi : {false, true}) {
            const auto procs = colourProcessors(semi);
            for (const auto& proc : procs)
                for (const auto& im : images) {
                    SCOPED_TRACE(testing::Message() << proc->toString() << ", " << im.first
                                                    << (semi ? ", half circle" : ""));
                    ColorImage image = im.second.copy();
                    image.reindexSelf(Pos(0, 0));
                    const Info whole = (*proc)(image);
                    if (unit == ovra::simd::Level::Scalar) {
                        EXPECT_FALSE(proc->columnStream(image.extent()));
                        continue;
                    }
                    for (const std::vector<int>& w : widths)
                        for (bool views : {false, true}) {
                            SCOPED_TRACE(testing::Message() << "strips of " << w[0] << "..."
                                                            << (views ? ", views" : ""));
                            auto stream = proc->columnStream(image.extent());
                            ASSERT_TRUE(stream);
                            expectSameInfo(streamed(*stream, im.second, w, views), whole, true);
                        }
                }
        }
    });
}

TEST(ColumnStream, RefusesStripsOutOfTurnAndUnfinishedImagesAndIsNotMadeWhereItCannotBe) {
    if (ovra::simd::active() == ovra::simd::Level::Scalar) GTEST_SKIP() << "no vector unit";
    const ovra::SqrtGradNoSmoothProcessor proc(true);
    const ColorImage image = randomImage(10, 6, 3);
    const auto strip = [&](int x, int n) {
        return ColorImage(image(blitz::Range(x, x + n - 1), blitz::Range::all()));
    };
    auto stream = proc.columnStream(Pos(10, 6));
    ASSERT_TRUE(stream);
    EXPECT_THROW(stream->add(strip(1, 2), 1), ovra::Exception);  // not the first column
    stream->add(strip(0, 4), 0);
    EXPECT_THROW(stream->add(strip(4, 2), 3), ovra::Exception);  // first is not the columns given
    EXPECT_THROW(stream->add(ColorImage(2, 7), 4), ovra::Exception);  // another height
    EXPECT_THROW(stream->finish(), ovra::Exception);                  // 6 columns missing
    stream->add(strip(4, 6), 4);
    EXPECT_THROW(stream->add(strip(9, 1), 10), ovra::Exception);  // past the last column
    expectSameInfo(stream->finish(), proc(image), true);
    // Images under 3 pixels along either side, and the smoothed processors: no stream.
    EXPECT_FALSE(proc.columnStream(Pos(2, 40)));
    EXPECT_FALSE(proc.columnStream(Pos(40, 2)));
    EXPECT_FALSE(ovra::SqrtGradProcessor(1.0f, true).columnStream(Pos(40, 40)));
}

TEST(ColumnStream, KeptInARingEveryColumnHasTheWholeImagesBitsOnceMade) {
    // A stream that keeps its last 4, 8 or 64 columns, fed strips of 1, 2, 5 or 32 columns (as
    // wide as the ring allows): after every strip, each column the ring still holds (the last
    // columns made) has the bits of the whole image's pass, for the three remaps and both
    // circles, a photograph, narrow and odd sizes and special values, on every vector unit.
    std::vector<std::pair<std::string, ColorImage>> images;
    images.push_back({"photo 128x96", ColorImage()});
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), images.back().second);
    images.push_back({"3x17 noise", randomImage(3, 17, 5)});
    images.push_back({"70x21 noise", randomImage(70, 21, 6)});
    images.push_back(
        {"special values", fromValues(23, 45, {0.0f, -0.0f, 1.0f, 3e38f, INFINITY, NAN}, 9)});
    images.push_back(
        {"grey, spots of colour", greyWithSpots(33, 41, 13, {{6, 40}, {7, 0}, {20, 19}})});
    const int rings[][2] = {{4, 1}, {4, 2}, {8, 5}, {64, 32}};  // columns kept, strip width
    ovra::test::forEachUnit([&](ovra::simd::Level unit) {
        if (unit == ovra::simd::Level::Scalar) return;
        for (bool semi : {false, true}) {
            const auto procs = colourProcessors(semi);
            for (const auto& proc : procs)
                for (const auto& im : images)
                    for (const auto& r : rings) {
                        SCOPED_TRACE(testing::Message()
                                     << proc->toString() << ", " << im.first << ", ring of " << r[0]
                                     << ", strips of " << r[1] << (semi ? ", half" : ""));
                        const ColorImage& image = im.second;
                        const Info whole = (*proc)(image);
                        const int nx = image.extent(0), ny = image.extent(1);
                        auto stream = proc->columnStream(image.extent());
                        ASSERT_TRUE(stream);
                        std::vector<float> mag(static_cast<std::size_t>(r[0]) * ny, -1.0f);
                        std::vector<int> ori(mag.size(), -1);
                        ASSERT_TRUE(stream->keepLast(r[0], mag.data(), ori.data()));
                        for (int x = 0; x < nx; x += r[1]) {
                            const int n = std::min(r[1], nx - x);
                            ColorImage strip(n, ny);
                            strip = image(blitz::Range(x, x + n - 1), blitz::Range::all());
                            stream->add(strip, x);
                            const int made = stream->made();
                            EXPECT_EQ(made, x + n == nx ? nx : (x + n >= 3 ? x + n - 1 : 0));
                            for (int c = std::max(0, made - r[0]); c < made; ++c) {
                                const std::size_t at = static_cast<std::size_t>(c % r[0]) * ny;
                                for (int y = 0; y < ny; ++y) {
                                    const float want = whole.magnitude(c, y);
                                    ASSERT_EQ(0, std::memcmp(&mag[at + y], &want, sizeof want))
                                        << "column " << c << " row " << y;
                                    ASSERT_EQ(ori[at + y], whole.orientation(c, y))
                                        << "column " << c << " row " << y;
                                }
                            }
                        }
                        EXPECT_THROW(stream->finish(), std::logic_error);
                    }
        }
    });
    // A ring that is no power of two, under four columns or asked for after the first strip.
    const ovra::SqrtGradNoSmoothProcessor proc(true);
    std::vector<float> mag(64 * 6);
    std::vector<int> ori(64 * 6);
    if (ovra::simd::active() == ovra::simd::Level::Scalar) return;
    for (int columns : {0, 2, 6, 12}) {
        auto stream = proc.columnStream(Pos(10, 6));
        EXPECT_FALSE(stream->keepLast(columns, mag.data(), ori.data())) << columns;
    }
    auto stream = proc.columnStream(Pos(10, 6));
    stream->add(randomImage(3, 6, 1), 0);
    EXPECT_FALSE(stream->keepLast(8, mag.data(), ori.data()));
}

TEST(GradProcessorNoSmooth, ImagesBelowThreePixelsGiveZeroDerivativesAlongThatDimension) {
    struct Case {
        int w, h;
    } cases[] = {{1, 1}, {2, 2}, {1, 5}, {2, 5}, {5, 1}, {5, 2}, {0, 0}, {0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ColorImage im(c.w, c.h);
        for (int x = 0; x < c.w; ++x)
            for (int y = 0; y < c.h; ++y) im(x, y) = Rgb(x * 7 + y * 3, x * x, y * y * 5);
        std::pair<ColorImage, ColorImage> d = ovra::nosmoothgradientXY(im);
        for (int x = 0; x < c.w; ++x)
            for (int y = 0; y < c.h; ++y) {
                if (c.w < 3) {
                    EXPECT_EQ(d.first(x, y)[0], 0.0f);
                }
                // 3 per row, undivided; 0 where the stencil does not fit
                EXPECT_EQ(d.second(x, y)[0], c.h < 3 ? 0.0f : 6.0f);
            }
        Info info = ovra::SqrtGradProcessor(1.0f, true)(im);
        EXPECT_EQ(info.extent(0), c.w);
        EXPECT_EQ(info.extent(1), c.h);
        for (int x = 0; x < c.w; ++x)
            for (int y = 0; y < c.h; ++y) EXPECT_TRUE(std::isfinite(info.magnitude(x, y)));
        GreyImage grey(c.w, c.h);
        grey = 1.0f;
        ovra::RGBGradNoSmoothProcessor(false)(grey);
    }
}

TEST(GradProcessor, StepAndRampWorkedExample) {
    GreyImage step(8, 3);
    step = blitz::where(blitz::tensor::i >= 4, 10.0f, 0.0f);
    ovra::RGBGradProcessor p(1.0f, false);
    Info info = p(greyToColor(step));
    const float mags[] = {0.1040f, 0.1040f, 2.1786f, 7.7166f, 7.7166f, 2.1786f, 0.1040f, 0.1040f};
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 3; ++y) {
            EXPECT_NEAR(info.magnitude(x, y), mags[x], 1e-4);
            EXPECT_EQ(info.orientation(x, y), 180);
        }
    Info folded = ovra::RGBGradProcessor(1.0f, true)(greyToColor(step));
    EXPECT_TRUE(blitz::all(folded.orientation == 0));

    GreyImage ramp(10, 3);
    ramp = blitz::tensor::i;
    std::pair<GreyImage, GreyImage> d = ovra::gradientXY(ramp, p.getKernel());
    const float dx[] = {1.7717f, 1.7717f, 1.9895f, 1.9999f, 2,
                        2,       1.9999f, 1.9895f, 1.7717f, 1.7717f};
    for (int x = 0; x < 10; ++x) {
        EXPECT_NEAR(d.first(x, 1), dx[x], 1e-4);
        EXPECT_EQ(d.second(x, 1), 0.0f);
    }
    // The grey overload gives what the colour overload gives on a grey image.
    Info grey = p(step);
    expectSameInfo(grey, info);
}

TEST(GradProcessor, ProcessorsMatchTheirBuildingBlocksOnPhotoAndStridedViews) {
    ColorImage photo = photoCrop();
    // A strided, offset view: every second column, starting at (1, 0), rebased at (4, 9).
    ColorImage strided = photo(blitz::Range(1, photo.ubound(0), 2), blitz::Range::all());
    strided.reindexSelf(Pos(4, 9));
    ColorImage noise = randomImage(9, 31, 3);
    for (const ColorImage* im : {&photo, &strided, &noise})
        for (float scale : {0.5f, 1.0f, 2.0f})
            for (bool semi : {false, true}) {
                SCOPED_TRACE(testing::Message() << "scale " << scale << " semi " << semi);
                ovra::RGBGradProcessor p(scale, semi);
                std::pair<ColorImage, ColorImage> d = ovra::gradientXY(*im, p.getKernel());
                std::pair<GreyImage, GreyImage> ma = ovra::ChannelMax()(d.first, d.second);
                Info expected;
                expected.magnitude.reference(ma.first);
                expected.orientation.reference(ovra::toOrientation(ma.second, semi));
                expectSameInfo(p(*im), expected);
            }
    expectSameInfo(ovra::RGBGradNoSmoothProcessor(false)(strided),
                   referenceNoSmooth(strided, false));
}

TEST(GradProcessor, ConvolutionStretchesTheBorderAndKeepsTheOrder) {
    blitz::Array<float, 1> w(blitz::Range(-2, 2));
    w = 0.05f, 0.2f, 0.5f, 0.2f, 0.05f;
    w(2) = 0.07f;  // asymmetric, to see the mirrored application
    blitz::Array<float, 1> in(blitz::Range(3, 8)), out(blitz::Range(3, 8));
    in = 1.5f, 7.25f, -3.0f, 11.0f, 0.125f, 9.0f;
    blitz::ConvolveExact<blitz::CPolicy_Stretch>()(in, w, out);
    for (int i = 3; i <= 8; ++i) {
        float acc = 0;
        for (int j = i - 2; j <= i + 2; ++j) acc = acc + in(std::min(8, std::max(3, j))) * w(i - j);
        EXPECT_EQ(out(i), acc) << i;
    }
    float first = 0;
    first = first + in(3) * w(2);
    first = first + in(3) * w(1);
    first = first + in(3) * w(0);
    first = first + in(4) * w(-1);
    first = first + in(5) * w(-2);
    EXPECT_EQ(out(3), first);

    // A kernel wider than the image still gives finite values.
    blitz::Array<float, 1> wide = ovra::numericutil::convGauss(4.0f, 3);
    blitz::Array<float, 1> tiny(3), tinyOut(3);
    tiny = 1, 2, 3;
    blitz::ConvolveExact<blitz::CPolicy_Stretch>()(tiny, wide, tinyOut);
    EXPECT_TRUE(blitz::all(tinyOut > 1.0f && tinyOut < 3.0f));
}

TEST(GradProcessor, TinyScaleEqualsUnsmoothedProcessor) {
    ColorImage photo = photoCrop();
    for (bool semi : {false, true}) {
        expectSameInfo(ovra::SqrtGradProcessor(0.001f, semi)(photo),
                       ovra::SqrtGradNoSmoothProcessor(semi)(photo));
        expectSameInfo(ovra::LabGradProcessor(0.001f, semi)(photo),
                       ovra::LabGradNoSmoothProcessor(semi)(photo));
    }
}

TEST(GradProcessor, RemapsBeforeSmoothingAndKeepsIndexRange) {
    ColorImage photo = photoCrop();
    ColorImage shifted(Pos(3, -2), photo.extent());
    shifted = photo;
    Info s = ovra::SqrtGradProcessor(1.0f, true)(shifted);
    EXPECT_EQ(s.magnitude.lbound(0), 3);
    EXPECT_EQ(s.magnitude.lbound(1), -2);
    expectSameInfo(s, ovra::RGBGradProcessor(1.0f, true)(ovra::ImageSqrtRemap()(shifted)));
    expectSameInfo(ovra::LabGradProcessor(0.5f, false)(photo),
                   ovra::RGBGradProcessor(0.5f, false)(ovra::ImageLab()(photo)));
    // A grey image has no Lab form.
    GreyImage g(9, 6);
    g = blitz::tensor::i * blitz::tensor::j;
    expectSameInfo(ovra::LabGradProcessor(1.0f, true)(g), ovra::RGBGradProcessor(1.0f, true)(g));
    expectSameInfo(ovra::LabGradNoSmoothProcessor(true)(g),
                   ovra::RGBGradNoSmoothProcessor(true)(g));
    GreyImage rg(g.shape());
    rg = blitz::sqrt(g);
    expectSameInfo(ovra::SqrtGradNoSmoothProcessor(true)(g),
                   ovra::RGBGradNoSmoothProcessor(true)(rg));
}

TEST(GradProcessor, NamesCodesDescriptionsAndRecords) {
    struct Case {
        std::shared_ptr<ovra::DescProcessor<float>> p;
        int code;
        std::string text;
        std::string record;
    } cases[] = {
        {std::make_shared<ovra::RGBGradNoSmoothProcessor>(true), 0x01000001,
         "' Grad (no smooth) Order 2, ChMax '", std::string("\x01\x00\x00\x01", 4)},
        {std::make_shared<ovra::SqrtGradNoSmoothProcessor>(true), 0x01010001,
         "'Sqrt Grad (no smooth) Order 2, ChMax '", std::string("\x01\x00\x01\x01", 4)},
        {std::make_shared<ovra::LabGradNoSmoothProcessor>(false), 0x01030001,
         "'Lab Grad (no smooth) Order 2, ChMax '", std::string("\x01\x00\x03\x01", 4)},
        {std::make_shared<ovra::RGBGradProcessor>(1.0f, true), 0x01000003,
         "' Grad, ChMax ', scale   1", std::string("\x03\x00\x00\x01\x00\x00\x80\x3f", 8)},
        {std::make_shared<ovra::SqrtGradProcessor>(0.5f, true), 0x01010003,
         "'Sqrt Grad, ChMax ', scale 0.5", std::string("\x03\x00\x01\x01\x00\x00\x00\x3f", 8)},
        {std::make_shared<ovra::SqrtGradProcessor>(1.0f, true), 0x01010003,
         "'Sqrt Grad, ChMax ', scale   1", std::string("\x03\x00\x01\x01\x00\x00\x80\x3f", 8)},
        {std::make_shared<ovra::LabGradProcessor>(2.0f, false), 0x01030003,
         "'Lab Grad, ChMax ', scale   2", std::string("\x03\x00\x03\x01\x00\x00\x00\x40", 8)},
        {std::make_shared<ovra::LabGradProcessor>(12.0f, false), 0x01030003,
         "'Lab Grad, ChMax ', scale 1e+01", std::string("\x03\x00\x03\x01\x00\x00\x40\x41", 8)},
        {std::make_shared<ovra::RGBGradProcessor>(0.001f, false), 0x01000003,
         "' Grad, ChMax ', scale 0.001", ""},
    };
    testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.p->toMethod(), c.code);
        EXPECT_EQ(c.p->toString(), c.text);
        std::ostringstream os;
        os << *c.p;
        EXPECT_EQ(os.str(), c.text);
        if (c.record.empty()) continue;
        const std::string file = dir.file("r.bin");
        {
            ovra::BiOStream out(file.c_str(), std::ios_base::binary, 512);
            c.p->print(out);
        }
        EXPECT_EQ(testutil::readFile(file), c.record);
    }
    EXPECT_EQ(ovra::SqrtGradProcessor(1.0f, true).name(), "Grad");
    EXPECT_EQ(ovra::SqrtGradNoSmoothProcessor(true).name(), "Grad (no smooth) Order 2");
}

TEST(GradProcessor, StencilWorksWithTheArrayLibrarysDriver) {
    blitz::CentralDerv1Order2 s(1);
    Pos lo, hi;
    s.getExtent(lo, hi);
    EXPECT_EQ(lo(0), 0);
    EXPECT_EQ(lo(1), -1);
    EXPECT_EQ(hi(0), 0);
    EXPECT_EQ(hi(1), 1);
    GreyImage in(4, 4), out(4, 4);
    in = blitz::tensor::j * blitz::tensor::j;
    out = -1;
    blitz::applyStencil(s, out, in);
    EXPECT_EQ(out(2, 0), -1.0f);  // not written
    EXPECT_EQ(out(2, 1), 4.0f);
    EXPECT_EQ(out(2, 2), 8.0f);
    EXPECT_EQ(out(2, 3), -1.0f);
}

}  // namespace
