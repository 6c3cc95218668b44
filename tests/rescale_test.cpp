// Tests of ovra/rescale.h: separable resampling filters and image rescaling.

#include "ovra/rescale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ovra/compactimage.h"
#include "ovra/cpudispatch.h"
#include "ovra/exception.h"
#include "ovra/imageio.h"
#include "testutil.h"
#include "vectorunits.h"

namespace {

using ovra::Color;
using ovra::ColorImage;
using ovra::FilterType;
using Size = blitz::TinyVector<int, 2>;

// Component-wise equality (the vectors' own == is element-wise).
template <typename T, int N>
bool same(const blitz::TinyVector<T, N>& a, const blitz::TinyVector<T, N>& b) {
    for (int c = 0; c < N; ++c)
        if (!(a[c] == b[c])) return false;
    return true;
}

std::unique_ptr<ovra::GenericFilter<float>> kernel(FilterType type) {
    switch (type) {
        case FilterType::Box:
            return std::make_unique<ovra::BoxFilter<float>>();
        case FilterType::Bilinear:
            return std::make_unique<ovra::BilinearFilter<float>>();
        case FilterType::Bicubic:
            return std::make_unique<ovra::BicubicFilter<float>>(1.0f / 3.0f, 1.0f / 3.0f);
        case FilterType::BSpline:
            return std::make_unique<ovra::BSplineFilter<float>>();
        case FilterType::CatmullRom:
            return std::make_unique<ovra::CatmullRomFilter<float>>();
        case FilterType::Lanczos3:
            return std::make_unique<ovra::Lanczos3Filter<float>>();
    }
    return nullptr;
}

// A row image (width n, height 1) of grey values.
ColorImage row(std::initializer_list<float> values) {
    ColorImage image(static_cast<int>(values.size()), 1);
    int x = 0;
    for (float v : values) image(x++, 0) = Color(v, v, v);
    return image;
}

struct KernelCase {
    FilterType type;
    float x;
    float expected;
};

// Kernel values worked out by hand from the kernels' formulas.
const KernelCase kKernelCases[] = {
    {FilterType::Box, 0.0f, 1.0f},
    {FilterType::Box, 0.5f, 1.0f},  // the box is closed at +-0.5
    {FilterType::Box, -0.5f, 1.0f},
    {FilterType::Box, 0.51f, 0.0f},
    {FilterType::Bilinear, 0.0f, 1.0f},
    {FilterType::Bilinear, 0.25f, 0.75f},
    {FilterType::Bilinear, -0.5f, 0.5f},
    {FilterType::Bilinear, 1.0f, 0.0f},  // open at +-1
    {FilterType::Bicubic, 0.0f, 8.0f / 9.0f},
    {FilterType::Bicubic, 0.5f, 77.0f / 144.0f},
    {FilterType::Bicubic, 1.0f, 1.0f / 18.0f},
    {FilterType::Bicubic, -1.5f, -5.0f / 144.0f},
    {FilterType::Bicubic, 2.0f, 0.0f},
    {FilterType::BSpline, 0.0f, 2.0f / 3.0f},
    {FilterType::BSpline, 0.5f, 2.875f / 6.0f},
    {FilterType::BSpline, -1.0f, 1.0f / 6.0f},
    {FilterType::BSpline, 1.5f, 0.125f / 6.0f},
    {FilterType::BSpline, 2.0f, 0.0f},
    {FilterType::CatmullRom, 0.0f, 1.0f},
    {FilterType::CatmullRom, 0.5f, 0.5625f},
    {FilterType::CatmullRom, -0.5f, 0.5625f},
    {FilterType::CatmullRom, 1.0f, 0.0f},
    {FilterType::CatmullRom, -1.0f, 0.0f},
    {FilterType::CatmullRom, 1.5f, -0.0625f},
    {FilterType::CatmullRom, -1.5f, -0.0625f},
    {FilterType::CatmullRom, -2.0f, 0.0f},
    {FilterType::Lanczos3, 0.0f, 1.0f},
    {FilterType::Lanczos3, 0.5f, float(6.0 / (M_PI * M_PI))},
    {FilterType::Lanczos3, -1.5f, float(-4.0 / (3.0 * M_PI * M_PI))},
    {FilterType::Lanczos3, 1.0f, 0.0f},
    {FilterType::Lanczos3, 3.0f, 0.0f},
    {FilterType::Lanczos3, 3.5f, 0.0f},
};

TEST(ResamplingKernels, ValuesAtSeveralOffsets) {
    for (const KernelCase& c : kKernelCases) {
        const auto k = kernel(c.type);
        EXPECT_NEAR(k->apply(c.x), c.expected, 1e-6f)
            << "filter " << static_cast<int>(c.type) << " at " << c.x;
    }
    EXPECT_EQ(kernel(FilterType::Lanczos3)->apply(3.0001f), 0.0f);
    EXPECT_EQ(kernel(FilterType::Box)->support, 0.5f);
    EXPECT_EQ(kernel(FilterType::Bilinear)->support, 1.0f);
    EXPECT_EQ(kernel(FilterType::Lanczos3)->support, 3.0f);
}

TEST(ResamplingKernels, BicubicCoefficients) {
    const ovra::BicubicFilter<float> f(1.0f / 3.0f, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(f.P0, 8.0f / 9.0f);
    EXPECT_FLOAT_EQ(f.P2, -2.0f);
    EXPECT_FLOAT_EQ(f.P3, 7.0f / 6.0f);
    EXPECT_FLOAT_EQ(f.Q0, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(f.Q1, -10.0f / 3.0f);
    EXPECT_FLOAT_EQ(f.Q2, 2.0f);
    EXPECT_FLOAT_EQ(f.Q3, -7.0f / 18.0f);
}

TEST(WeightTable, BilinearHalvingStretchesAndRenormalises) {
    const ovra::BilinearFilter<float> f;
    const ovra::detail::WeightTable<float> t(f, 2, 4);
    EXPECT_EQ(t.scale, 0.5f);
    EXPECT_EQ(t.width, 2.0f);
    EXPECT_EQ(t.taps, 5);
    ASSERT_EQ(t.weights.extent(0), 2);
    ASSERT_EQ(t.weights.extent(1), 5);
    // Pixel 0 (centre 0): raw weights 0.5, 0.25, 0 over source 0..2, renormalised by 0.75.
    EXPECT_TRUE(same(t.ranges(0), Size(0, 2)));
    EXPECT_FLOAT_EQ(t.weights(0, 0), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(t.weights(0, 1), 1.0f / 3.0f);
    EXPECT_EQ(t.weights(0, 2), 0.0f);
    // Pixel 1 (centre 2): 0, 0.25, 0.5, 0.25 over source 0..3; the last slot stays 0.
    EXPECT_TRUE(same(t.ranges(1), Size(0, 3)));
    EXPECT_EQ(t.weights(1, 0), 0.0f);
    EXPECT_EQ(t.weights(1, 1), 0.25f);
    EXPECT_EQ(t.weights(1, 2), 0.5f);
    EXPECT_EQ(t.weights(1, 3), 0.25f);
    EXPECT_EQ(t.weights(1, 4), 0.0f);
}

TEST(WeightTable, EmptyIntervalLeavesRowZero) {
    // Box enlarging 1 -> 4: pixel 3 is centred on 0.75, its interval [0.25, 1.25] holds no
    // source pixel.
    const ovra::BoxFilter<float> f;
    const ovra::detail::WeightTable<float> t(f, 4, 1);
    EXPECT_TRUE(same(t.ranges(2), Size(0, 0)));
    EXPECT_TRUE(same(t.ranges(3), Size(1, 0)));
    EXPECT_EQ(t.weights(3, 0), 0.0f);
}

struct RowCase {
    const char* name;
    FilterType type;
    std::initializer_list<float> source;
    int width;
    std::initializer_list<float> expected;
};

const RowCase kRowCases[] = {
    // Centres 0, 0.5, 1, 1.5: no half-pixel offset, the last pixel repeats b.
    {"bilinear enlarge", FilterType::Bilinear, {10, 30}, 4, {10, 20, 30, 30}},
    {"box enlarge", FilterType::Box, {10, 30}, 4, {10, 20, 30, 30}},
    // Scale 0.5, width 2: (2a + b) / 3 and 0.25 b + 0.5 c + 0.25 d.
    {"bilinear halve", FilterType::Bilinear, {30, 60, 90, 120}, 2, {40, 90}},
    {"box one pixel", FilterType::Box, {77}, 4, {77, 77, 77, 0}},
    {"bilinear one pixel", FilterType::Bilinear, {77}, 4, {77, 77, 77, 77}},
};

TEST(Rescale, OneDimensionalRows) {
    for (const RowCase& c : kRowCases) {
        const ColorImage out = ovra::rescale(row(c.source), Size(c.width, 1), c.type);
        ASSERT_EQ(out.extent(0), c.width) << c.name;
        ASSERT_EQ(out.extent(1), 1) << c.name;
        int x = 0;
        for (float want : c.expected) {
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_FLOAT_EQ(out(x, 0)[ch], want) << c.name << " pixel " << x;
            ++x;
        }
    }
}

TEST(Rescale, ShrinkingOneDimensionIsNotClampedButAFinalFilterPassIs) {
    // Catmull-Rom halving 8 -> 4, pixel 1 (centre 2): raw weights 0, 0.28125, 0.5, 0.28125,
    // 0, -0.03125, 0 over source 0..6 (sum 1.03125); only source 5 is bright.
    const ColorImage source = row({0, 0, 0, 0, 0, 255, 0, 0});
    const float expected = -0.03125f / 1.03125f * 255.0f;
    // Only x changes: the x pass runs first and the final y pass is a plain copy.
    const ColorImage unclamped = ovra::rescale(source, Size(4, 1), FilterType::CatmullRom);
    EXPECT_NEAR(unclamped(1, 0)[0], expected, 1e-3f);
    // Also enlarging y: the y pass runs last and clamps to 0..255.
    const ColorImage clamped = ovra::rescale(source, Size(4, 2), FilterType::CatmullRom);
    EXPECT_EQ(clamped(1, 0)[0], 0.0f);
    EXPECT_EQ(clamped(1, 1)[0], 0.0f);
    EXPECT_GT(clamped(2, 0)[0], 0.0f);
}

TEST(Rescale, TwoDimensionalBilinearEnlargement) {
    ColorImage image(2, 2);
    image(0, 0) = Color(0, 1, 2);
    image(1, 0) = Color(100, 1, 2);
    image(0, 1) = Color(200, 1, 2);
    image(1, 1) = Color(40, 1, 2);
    const ColorImage out = ovra::rescale(image, Size(4, 4), FilterType::Bilinear);
    const float expected[4][4] = {// [y][x]
                                  {0, 50, 100, 100},
                                  {100, 85, 70, 70},
                                  {200, 120, 40, 40},
                                  {200, 120, 40, 40}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_FLOAT_EQ(out(x, y)[0], expected[y][x]) << x << "," << y;
            EXPECT_FLOAT_EQ(out(x, y)[1], 1.0f);
            EXPECT_FLOAT_EQ(out(x, y)[2], 2.0f);
        }
}

TEST(Rescale, SameSizeIsAnUnclampedCopyWithItsOwnStorage) {
    ColorImage image(3, 2);
    image = Color(300, -5, 12);
    const ColorImage out = ovra::rescale(image, Size(3, 2), FilterType::Bilinear);
    EXPECT_NE(out.data(), image.data());
    EXPECT_TRUE(same(out(2, 1), Color(300, -5, 12)));
    image(0, 0) = Color(1, 1, 1);
    EXPECT_TRUE(same(out(0, 0), Color(300, -5, 12)));

    // Whole images, windows of one and swapped axes: every pixel lands where it belongs.
    ColorImage big(7, 5);
    for (int x = 0; x < 7; ++x)
        for (int y = 0; y < 5; ++y) big(x, y) = Color(x, y, 10 * x + y);
    const ColorImage views[] = {big, big(blitz::Range(2, 5), blitz::Range(1, 3)),
                                big.transpose(1, 0)};
    for (const ColorImage& view : views) {
        const ColorImage copy = ovra::rescale(view, view.extent(), FilterType::Bilinear);
        for (int x = 0; x < view.extent(0); ++x)
            for (int y = 0; y < view.extent(1); ++y)
                EXPECT_TRUE(same(copy(x, y), view(view.lbound(0) + x, view.lbound(1) + y)));
    }
}

TEST(Rescale, RejectsEmptyTargetsAfterTheSameSizeTest) {
    ColorImage image(3, 2);
    image = Color(1, 2, 3);
    for (const Size& size : {Size(0, 2), Size(0, 5), Size(3, 0), Size(-1, -1)}) {
        try {
            ovra::rescale(image, size, FilterType::Bilinear);
            ADD_FAILURE() << "no exception for " << size;
        } catch (const ovra::Exception& e) {
            EXPECT_STREQ(e.what(),
                         "Exception: Destination width or height is <= 0\t[ in rescale ]");
        }
    }
    const ColorImage empty(0, 2);
    EXPECT_EQ(ovra::rescale(empty, Size(0, 2), FilterType::Bilinear).extent(0), 0);
    EXPECT_THROW(ovra::rescale(image, Size(4, 4), FilterType(9)), ovra::Exception);
}

TEST(Rescale, PassOrderProductDoesNotOverflow) {
    // 50000 x 1 against 1 x 50000: the products are 2.5e9. Filtering y first keeps the
    // intermediate at 1 x 1; the other order would need a 50000 x 50000 intermediate.
    ColorImage column(1, 50000);
    column = Color(77, 77, 77);
    const ColorImage out = ovra::rescale(column, Size(50000, 1), FilterType::Bilinear);
    ASSERT_EQ(out.extent(0), 50000);
    ASSERT_EQ(out.extent(1), 1);
    EXPECT_NEAR(out(0, 0)[0], 77.0f, 1e-3f);
    EXPECT_NEAR(out(49999, 0)[2], 77.0f, 1e-3f);
}

// The passes written out slowly from their definition: weights recomputed for every pixel,
// loops in the documented order.
ColorImage slowPass(const ovra::GenericFilter<float>& f, const ColorImage& src, int dstSize,
                    bool alongY, bool bounded) {
    const int srcSize = alongY ? src.extent(1) : src.extent(0);
    const int other = alongY ? src.extent(0) : src.extent(1);
    ColorImage dst(alongY ? other : dstSize, alongY ? dstSize : other);
    if (srcSize == dstSize) {
        dst = src;
        return dst;
    }
    const float scale = float(dstSize) / float(srcSize);
    const float width = scale >= 1.0f ? f.support : f.support / scale;
    const float fs = std::min(1.0f, scale);
    for (int o = 0; o < other; ++o) {
        for (int i = 0; i < dstSize; ++i) {
            const float centre = float(i) / scale;
            const int left = std::max(0, int(std::ceil(centre - width)));
            const int right = std::min(srcSize - 1, int(std::floor(centre + width)));
            std::vector<float> w;
            float sum = 0.0f;
            for (int k = left; k <= right; ++k) {
                w.push_back(f.apply((centre - float(k)) * fs) * fs);
                sum += w.back();
            }
            if (sum > 0.0f)
                for (float& v : w) v = v / sum;
            Color acc(0.0f, 0.0f, 0.0f);
            float b = 0.0f;
            for (int k = left; k <= right; ++k) {
                const Color& s = alongY ? src(o, k) : src(k, o);
                for (int c = 0; c < 3; ++c) acc[c] += w[k - left] * s[c];
                b += w[k - left];
            }
            Color out(0.0f, 0.0f, 0.0f);
            if (b != 0.0f)
                for (int c = 0; c < 3; ++c) {
                    out[c] = acc[c] / b;
                    if (bounded) out[c] = std::min(std::max(0.0f, out[c]), 255.0f);
                }
            (alongY ? dst(o, i) : dst(i, o)) = out;
        }
    }
    return dst;
}

ColorImage slowRescale(const ColorImage& image, int w, int h, FilterType type) {
    const auto f = kernel(type);
    const int sw = image.extent(0), sh = image.extent(1);
    if (std::int64_t(w) * sh > std::int64_t(h) * sw)
        return slowPass(*f, slowPass(*f, image, h, true, false), w, false, true);
    return slowPass(*f, slowPass(*f, image, w, false, false), h, true, true);
}

TEST(Rescale, MatchesTheSlowDefinitionOnAPhotograph) {
    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_48x36.png"), photo);
    const Size sizes[] = {Size(20, 15), Size(97, 50), Size(30, 36), Size(48, 80), Size(7, 100)};
    for (int t = 0; t <= 5; ++t) {
        const FilterType type = FilterType(t);
        for (const Size& size : sizes) {
            const ColorImage fast = ovra::rescale(photo, size, type);
            const ColorImage slow = slowRescale(photo, size[0], size[1], type);
            ASSERT_EQ(fast.extent(0), size[0]);
            ASSERT_EQ(fast.extent(1), size[1]);
            int mismatches = 0;
            for (int x = 0; x < size[0]; ++x)
                for (int y = 0; y < size[1]; ++y)
                    if (!same(fast(x, y), slow(x, y))) ++mismatches;
            EXPECT_EQ(mismatches, 0) << "filter " << t << " size " << size;
        }
    }
}

// Equal extents and every component equal bit for bit.
int bitMismatches(const ColorImage& a, const ColorImage& b) {
    if (a.extent(0) != b.extent(0) || a.extent(1) != b.extent(1)) return -1;
    int bad = 0;
    for (int x = 0; x < a.extent(0); ++x)
        for (int y = 0; y < a.extent(1); ++y)
            if (std::memcmp(&a(x, y)[0], &b(x, y)[0], 3 * sizeof(float)) != 0) ++bad;
    return bad;
}

TEST(Rescale, EveryVectorUnitGivesTheSlowDefinitionsBitsOnPhotosAndOddSizes) {
    struct Case {
        std::string name;
        ColorImage image;
        Size size;
        FilterType type;
        ColorImage expected;
    };
    std::vector<Case> cases;
    ColorImage photo;
    ovra::ImageIO::read(testutil::sourcePath("bench/data/basketball1_640x480.png"), photo);
    // Pyramid levels (both pass orders occur; along y, source windows of two, three and four
    // vectors of sixteen floats serving all of a destination vector's taps or a few at a time,
    // wider ones, and columns left over from groups of four), an enlargement and a
    // one-pixel-wide level.
    for (const Size& size : {Size(609, 457), Size(412, 309), Size(387, 290), Size(256, 192),
                             Size(257, 192), Size(200, 150), Size(199, 150), Size(130, 97),
                             Size(97, 130), Size(701, 500), Size(1, 33)})
        cases.push_back({"photo", photo, size, FilterType::Bilinear, ColorImage()});
    ColorImage small;
    ovra::ImageIO::read(testutil::dataPath("chelsea_48x36.png"), small);
    // Infinities (whose products with a weight of 0 are not numbers) next to every pixel's
    // range along y: a tap a pixel does not have must not be added.
    ColorImage infinite(small.copy());
    for (int y = 2; y < 36; y += 5) infinite(7 + y % 11, y) = Color(INFINITY, -INFINITY, 3.0f);
    for (int t = 0; t <= 5; ++t)
        for (const Size& size : {Size(20, 15), Size(47, 35), Size(5, 36), Size(48, 3), Size(1, 1),
                                 Size(3, 2), Size(97, 50), Size(17, 71), Size(41, 32)}) {
            cases.push_back({"chelsea", small, size, FilterType(t), ColorImage()});
            cases.push_back({"infinities", infinite, size, FilterType(t), ColorImage()});
        }
    // Boxes enlarging along y leave some pixels without a source pixel (a weight sum of 0).
    ColorImage low(small(blitz::Range::all(), blitz::Range(0, 1)));
    for (const Size& size : {Size(48, 7), Size(48, 8), Size(13, 9)})
        cases.push_back({"two rows", low, size, FilterType::Box, ColorImage()});
    // A source whose pixels are not packed along y (the passes' general form).
    ColorImage transposed = small.transpose(1, 0);
    cases.push_back({"transposed", transposed, Size(20, 31), FilterType::Bilinear, ColorImage()});
    // Sources of 1 to 3 pixels across and the extreme bytes 0 and 255 side by side.
    ColorImage stripes(Size(3, 37));
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 37; ++y)
            stripes(x, y) = (x + y) % 2 ? Color(255, 0, 255) : Color(0, 0, 0);
    for (const Size& size : {Size(2, 19), Size(1, 36), Size(2, 37), Size(3, 20), Size(7, 5)})
        cases.push_back({"stripes", stripes, size, FilterType::Bilinear, ColorImage()});
    cases.push_back({"stripes", stripes(blitz::Range(0, 0), blitz::Range::all()).copy(),
                     Size(1, 18), FilterType::Bilinear, ColorImage()});
    cases.push_back({"stripes", stripes(blitz::Range(0, 1), blitz::Range(0, 2)).copy(), Size(1, 2),
                     FilterType::Lanczos3, ColorImage()});
    // Sums far outside the values of a photograph (infinite, huge, subnormal, negative), on
    // their own and beside ordinary ones in one vector, for the division of the sums.
    ColorImage extreme(small.shape());
    extreme = small;
    const float unusual[] = {3e38f, 1e31f, 1e-39f, 1e-31f, -5.0f, 0.0f, 1e-20f};
    for (int k = 0; k < 7; ++k)
        for (int y = 0; y < 36; y += 5) extreme(7 * k + 3, y)[k % 3] = unusual[k];
    extreme(40, 20)[1] = std::numeric_limits<float>::infinity();
    for (const Size& size : {Size(20, 15), Size(47, 35), Size(45, 36), Size(30, 36)})
        for (const FilterType type : {FilterType::Bilinear, FilterType::Lanczos3})
            cases.push_back({"extreme", extreme, size, type, ColorImage()});
    for (Case& c : cases) c.expected.reference(slowRescale(c.image, c.size[0], c.size[1], c.type));

    ovra::RescaleBuffer buffer;
    ovra::test::forEachUnit([&](ovra::simd::Level) {
        for (const Case& c : cases) {
            const std::string what = std::string(ovra::simd::name(ovra::simd::active())) + ", " +
                                     c.name + " to " + std::to_string(c.size[0]) + " x " +
                                     std::to_string(c.size[1]) + ", filter " +
                                     std::to_string(static_cast<int>(c.type));
            EXPECT_EQ(bitMismatches(ovra::rescale(c.image, c.size, c.type), c.expected), 0) << what;
            // The same from the byte copy (made for every image of integers 0..255; the
            // images with infinities and extremes have none and take the floats).
            const ovra::CompactImage compact(c.image);
            EXPECT_EQ(compact.empty(), c.name == "extreme" || c.name == "infinities") << what;
            EXPECT_EQ(
                bitMismatches(ovra::rescale(c.image, &compact, c.size, c.type, buffer), c.expected),
                0)
                << what << ", byte copy";
        }
    });
}

TEST(Rescale, TheByteCopyGivesTheFloatsBitsOnEveryLevelOfAPyramid) {
    // Every level of the bundled photograph's pyramid at the scan's default ratio (both pass
    // orders, chunks of every width) with and without the byte copy, on every unit.
    ColorImage photo;
    ovra::ImageIO::read(testutil::sourcePath("bench/data/basketball1_640x480.png"), photo);
    const ovra::CompactImage compact(photo);
    ASSERT_FALSE(compact.empty());
    ovra::RescaleBuffer floats, bytes;
    ovra::test::forEachUnit([&](ovra::simd::Level unit) {
        float scale = 1.0f;
        for (int level = 0; level < 28; ++level, scale *= 1.05f) {
            const Size size(static_cast<int>(640 / scale), static_cast<int>(480 / scale));
            const ColorImage a = ovra::rescale(photo, size, FilterType::Bilinear, floats);
            const ColorImage b = ovra::rescale(photo, &compact, size, FilterType::Bilinear, bytes);
            EXPECT_EQ(bitMismatches(a, b), 0)
                << ovra::simd::name(ovra::simd::active()) << ", level " << level;
        }
        // The programs make the copy only for the units that read it.
        EXPECT_EQ(ovra::rescaleReadsCompact(), unit >= ovra::simd::Level::AVX2)
            << ovra::simd::name(ovra::simd::active());
    });
    // A copy of another image is refused.
    const ovra::CompactImage other(photo(blitz::Range(0, 9), blitz::Range::all()));
    EXPECT_THROW(ovra::rescale(photo, &other, Size(300, 200), FilterType::Bilinear, bytes),
                 ovra::Exception);
}

TEST(Rescale, ABandOfColumnsHasTheWholeLevelsBits) {
    // Bands of a level as the threads of a scan make them (from the floats, from the floats
    // with the byte copy and from the byte copy alone, through one buffer kept from band to
    // band) against the columns of the whole level, on every unit: both pass orders, the
    // image's own size, a level of the image's width (no vectorised passes), bands inside one
    // chunk, across chunks, at either edge, a single column and the whole width.
    ColorImage photo;
    ovra::ImageIO::read(testutil::sourcePath("bench/data/basketball1_640x480.png"), photo);
    const ovra::CompactImage compact(photo);
    struct Band {
        int first, count;
    };
    ovra::test::forEachUnit([&](ovra::simd::Level) {
        ovra::RescaleBuffer buffer;
        for (const Size& size :
             {Size(609, 457), Size(610, 457), Size(387, 290), Size(130, 97), Size(640, 300),
              Size(640, 480)}) {
            const ColorImage level = ovra::rescale(photo, size, FilterType::Bilinear);
            for (const Band& b : {Band{0, size[0]}, Band{0, 70}, Band{3, 1}, Band{37, size[0] / 3},
                                  Band{size[0] - 90, 90}, Band{size[0] / 2, size[0] / 2 - 7}})
                for (const char* source : {"floats", "floats and bytes", "bytes only"}) {
                    const std::string from = source;
                    const ColorImage band =
                        from == "bytes only"
                            ? ovra::rescaleRect(compact, size, b.first, b.count, 0, size[1],
                                                FilterType::Bilinear, buffer)
                            : ovra::rescaleRect(photo, from == "floats" ? nullptr : &compact, size,
                                                b.first, b.count, 0, size[1], FilterType::Bilinear,
                                                buffer);
                    ColorImage expected =
                        level(blitz::Range(b.first, b.first + b.count - 1), blitz::Range::all());
                    expected.reindexSelf(Size(0, 0));
                    EXPECT_EQ(bitMismatches(band, expected), 0)
                        << ovra::simd::name(ovra::simd::active()) << ", level " << size
                        << ", columns " << b.first << " + " << b.count << ", " << from;
                }
        }
    });
    // The image's own size gives its own columns.
    ovra::RescaleBuffer buffer;
    const ColorImage own = ovra::rescaleRect(photo, &compact, photo.extent(), 100, 20, 0, 480,
                                             FilterType::Bilinear, buffer);
    EXPECT_EQ(own.dataFirst(), &photo(100, 0));
    EXPECT_EQ(own.extent(0), 20);
    EXPECT_EQ(own.extent(1), 480);
    // Columns outside the level are refused, and so is an empty byte copy.
    for (const Band& b : {Band{-1, 5}, Band{0, 0}, Band{300, 10}, Band{305, 1}}) {
        EXPECT_THROW(ovra::rescaleRect(photo, nullptr, Size(305, 200), b.first, b.count, 0, 200,
                                       FilterType::Bilinear, buffer),
                     ovra::Exception)
            << b.first << " + " << b.count;
        EXPECT_THROW(ovra::rescaleRect(compact, Size(305, 200), b.first, b.count, 0, 200,
                                       FilterType::Bilinear, buffer),
                     ovra::Exception)
            << b.first << " + " << b.count;
    }
    EXPECT_THROW(ovra::rescaleRect(ovra::CompactImage(), Size(30, 20), 0, 5, 0, 20,
                                   FilterType::Bilinear, buffer),
                 ovra::Exception);
}

// A 400 x 2400 source: five copies of the photograph's rows, each shifted and mirrored
// differently.
ColorImage tallSource(const ColorImage& photo) {
    ColorImage tall(Size(400, 2400));
    for (int x = 0; x < 400; ++x)
        for (int y = 0; y < 2400; ++y) {
            const int copy = y / 480, row = copy % 2 ? 479 - y % 480 : y % 480;
            const Color& p = photo((x + 53 * copy) % 640, row);
            tall(x, y) = Color(p[0], copy % 3 ? p[1] : 255.0f - p[1], p[2]);
        }
    return tall;
}

TEST(Rescale, ARectangleOfALevelHasTheWholeLevelsBits) {
    // Rectangles of levels as the tiles of a scan make them (from the floats, from the floats
    // with the byte copy and from the byte copy alone, through one buffer kept from rectangle to
    // rectangle) against the whole level's pixels, on every unit: both pass orders, enlarged
    // levels, the image's own size, a level of the image's width (no vectorised passes), a tall
    // source whose small levels go along y from the bytes in bands of rows, and boxes enlarging
    // two rows (rows that take no source pixel).
    ColorImage photo;
    ovra::ImageIO::read(testutil::sourcePath("bench/data/basketball1_640x480.png"), photo);
    const ColorImage tall = tallSource(photo);
    ColorImage chelsea;
    ovra::ImageIO::read(testutil::dataPath("chelsea_48x36.png"), chelsea);
    const ColorImage twoRows = chelsea(blitz::Range::all(), blitz::Range(0, 1)).copy();
    struct Level {
        const ColorImage* image;
        Size size;
        FilterType type;
    };
    const Level levels[] = {
        {&photo, Size(609, 457), FilterType::Bilinear},  // along x first
        {&photo, Size(610, 457), FilterType::Bilinear},  // along y first
        {&photo, Size(130, 97), FilterType::Bilinear},   // along y first
        {&photo, Size(701, 500), FilterType::Bilinear},  // enlarged, along y first
        {&photo, Size(700, 560), FilterType::Bilinear},  // enlarged, along x first
        {&photo, Size(640, 300), FilterType::Bilinear},  // the image's width
        {&photo, Size(640, 480), FilterType::Bilinear},  // the image's size
        {&tall, Size(27, 160), FilterType::Bilinear},    // along y first, bands of rows
        {&tall, Size(40, 237), FilterType::Lanczos3},    // along y first, bands of rows
        {&tall, Size(100, 700), FilterType::Bilinear},   // along x first
        {&twoRows, Size(30, 7), FilterType::Box},        // along x first, row 6 empty
        {&twoRows, Size(200, 7), FilterType::Box}};      // along y first, row 6 empty
    struct Rect {
        int first, count, top, rows;
    };
    for (const Level& l : levels) {
        const ovra::CompactImage compact(*l.image);
        ASSERT_FALSE(compact.empty());
        const ColorImage whole = ovra::rescale(*l.image, l.size, l.type);
        const int w = l.size[0], h = l.size[1];
        const Rect rects[] = {
            {0, std::min(w, 70), 0, 1},             // the top row
            {w / 3, std::max(1, w / 3), h - 1, 1},  // the bottom row
            // the bottom rows at the right edge
            {w - std::min(w, 90), std::min(w, 90), h - std::min(h, 13), std::min(h, 13)},
            {3, 1, h / 3, std::max(1, h / 3)},  // a middle band of one column
            // the middle half across the whole width (on the tall source, across several
            // bands of rows)
            {0, w, h / 4, h / 2},
            {w / 2, w - w / 2, 1, h - 1},    // all rows but the first
            {0, std::min(w, 32), 0, h - 1},  // all rows but the last
            {5, w - 5, 0, h}};               // every row
        ovra::RescaleBuffer buffer;
        ovra::test::forEachUnit([&](ovra::simd::Level) {
            for (const Rect& r : rects)
                for (const char* source : {"floats", "floats and bytes", "bytes only"}) {
                    const std::string from = source;
                    const ColorImage rect =
                        from == "bytes only"
                            ? ovra::rescaleRect(compact, l.size, r.first, r.count, r.top, r.rows,
                                                l.type, buffer)
                            : ovra::rescaleRect(*l.image, from == "floats" ? nullptr : &compact,
                                                l.size, r.first, r.count, r.top, r.rows, l.type,
                                                buffer);
                    const std::string what =
                        std::string(ovra::simd::name(ovra::simd::active())) + ", level " +
                        std::to_string(w) + " x " + std::to_string(h) + ", columns " +
                        std::to_string(r.first) + " + " + std::to_string(r.count) + ", rows " +
                        std::to_string(r.top) + " + " + std::to_string(r.rows) + ", " + from;
                    // Packed: column x at rows pixels from column x - 1.
                    EXPECT_EQ(rect.stride(1), 1) << what;
                    EXPECT_EQ(rect.stride(0), r.rows) << what;
                    ColorImage expected = whole(blitz::Range(r.first, r.first + r.count - 1),
                                                blitz::Range(r.top, r.top + r.rows - 1));
                    expected.reindexSelf(Size(0, 0));
                    EXPECT_EQ(bitMismatches(rect, expected), 0) << what;
                }
        });
    }
    // Rectangles outside the level are refused, also at the image's own size (no filtering).
    ovra::RescaleBuffer buffer;
    const ovra::CompactImage compact(photo);
    for (const Size& size : {Size(305, 200), photo.extent()})
        for (const Rect& r :
             {Rect{0, 5, -1, 5}, Rect{0, 5, 0, 0}, Rect{0, 5, size[1] - 4, 5},
              Rect{0, 5, size[1], 1}, Rect{0, 5, 0, size[1] + 1}, Rect{size[0] - 4, 5, 0, 5}}) {
            const std::string what =
                "level " + std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                ", columns " + std::to_string(r.first) + " + " + std::to_string(r.count) +
                ", rows " + std::to_string(r.top) + " + " + std::to_string(r.rows);
            EXPECT_THROW(ovra::rescaleRect(photo, &compact, size, r.first, r.count, r.top, r.rows,
                                           FilterType::Bilinear, buffer),
                         ovra::Exception)
                << what;
            EXPECT_THROW(ovra::rescaleRect(compact, size, r.first, r.count, r.top, r.rows,
                                           FilterType::Bilinear, buffer),
                         ovra::Exception)
                << what;
        }
}

TEST(Rescale, SmallLevelsOfATallSourceFromBytesAloneKeepTheSlowDefinitionsBits) {
    // Levels a fifteenth and a tenth of a 400 x 2400 source, from its byte copy alone, along y
    // first: each chunk of 16 destination columns takes 180 to 270 source columns of 2400
    // pixels, more than rescale widens to floats at once, so the pass along y goes in bands of
    // rows (of a few destination rows each with the longer filters). Whole levels and bands of
    // columns as a scan asks for them, on every unit, against the slow definition.
    ColorImage photo;
    ovra::ImageIO::read(testutil::sourcePath("bench/data/basketball1_640x480.png"), photo);
    const ColorImage tall = tallSource(photo);
    const ovra::CompactImage compact(tall);
    ASSERT_FALSE(compact.empty());
    struct Band {
        int first, count;
    };
    for (const Size& size : {Size(27, 160), Size(40, 237), Size(13, 77)})
        for (const FilterType type :
             {FilterType::Bilinear, FilterType::Lanczos3, FilterType::Box}) {
            // (Along y first: the level is relatively wider than the source.)
            ASSERT_GT(std::int64_t(size[0]) * 2400, std::int64_t(size[1]) * 400);
            const ColorImage expected = slowRescale(tall, size[0], size[1], type);
            ovra::test::forEachUnit([&](ovra::simd::Level) {
                ovra::RescaleBuffer buffer;
                for (const Band& b :
                     {Band{0, size[0]}, Band{0, 9}, Band{5, size[0] - 7}, Band{size[0] - 1, 1}}) {
                    const ColorImage band = ovra::rescaleRect(compact, size, b.first, b.count, 0,
                                                              size[1], type, buffer);
                    ColorImage columns =
                        expected(blitz::Range(b.first, b.first + b.count - 1), blitz::Range::all());
                    columns.reindexSelf(Size(0, 0));
                    EXPECT_EQ(bitMismatches(band, columns), 0)
                        << ovra::simd::name(ovra::simd::active()) << ", level " << size
                        << ", filter " << static_cast<int>(type) << ", columns " << b.first << " + "
                        << b.count;
                }
            });
        }
}

TEST(Rescale, BuffersOnSeveralThreadsSharingTheirTablesGiveTheSameBits) {
    // Four threads make the bands of the same levels at once through buffers sharing one set
    // of weight tables (each table made by whichever thread asks first, some evicted on the way
    // by a run of other sizes), against the levels made alone.
    ColorImage photo;
    ovra::ImageIO::read(testutil::sourcePath("bench/data/basketball1_640x480.png"), photo);
    const ovra::CompactImage compact(photo);
    std::vector<Size> sizes;
    float scale = 1.05f;
    for (int level = 1; level < 28; ++level, scale *= 1.05f)
        sizes.push_back(Size(static_cast<int>(640 / scale), static_cast<int>(480 / scale)));
    std::vector<ColorImage> levels;
    for (const Size& size : sizes)
        levels.push_back(ovra::rescale(photo, size, FilterType::Bilinear));
    const auto tables = std::make_shared<ovra::RescaleTables>();
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t]() {
            ovra::RescaleBuffer buffer(tables);
            for (int round = 0; round < 3; ++round)
                for (std::size_t k = 0; k < sizes.size(); ++k) {
                    const Size& size = sizes[k];
                    const int first = (t * size[0]) / 4, count = size[0] / 4;
                    const ColorImage band =
                        ovra::rescaleRect(photo, t % 2 ? &compact : nullptr, size, first, count, 0,
                                          size[1], FilterType::Bilinear, buffer);
                    // A view that leaves the shared level's reference count alone (slicing it
                    // would change the count from several threads at once).
                    const ColorImage& level = levels[k];
                    const ColorImage expected(const_cast<ovra::Color*>(&level(first, 0)),
                                              Size(count, size[1]), level.stride(),
                                              blitz::neverDeleteData);
                    mismatches[t] += bitMismatches(band, expected);
                    // More than the kept geometries at once, now and then.
                    if (t == 0 && round == 1 && k == 5)
                        for (int w = 300; w < 600; ++w)
                            ovra::rescale(photo, Size(w, 17), FilterType::Bilinear, buffer);
                }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Rescale, ABufferKeptFromLevelToLevelGivesTheSameBits) {
    ColorImage photo;
    ovra::ImageIO::read(testutil::sourcePath("bench/data/basketball1_640x480.png"), photo);
    ovra::RescaleBuffer buffer;
    // Shrinking, growing again and both pass orders through one buffer, twice (the second
    // time with the weight tables it kept), and another filter on the same sizes.
    for (const FilterType type : {FilterType::Bilinear, FilterType::Bilinear, FilterType::Lanczos3})
        for (const Size& size : {Size(609, 457), Size(130, 97), Size(97, 130), Size(387, 290),
                                 Size(701, 500), Size(2, 1)}) {
            const ColorImage level = ovra::rescale(photo, size, type, buffer);
            EXPECT_EQ(bitMismatches(level, ovra::rescale(photo, size, type)), 0)
                << size << ", filter " << static_cast<int>(type);
        }
    // Each filter right after another on one size: the buffer's last tables are of the same
    // sizes, but not of the same kernel.
    for (const FilterType type :
         {FilterType::Bilinear, FilterType::Lanczos3, FilterType::Box, FilterType::Bilinear}) {
        const ColorImage level = ovra::rescale(photo, Size(387, 290), type, buffer);
        EXPECT_EQ(bitMismatches(level, ovra::rescale(photo, Size(387, 290), type)), 0)
            << "filter " << static_cast<int>(type) << " after another";
    }
    // The image's own size gives the image itself, unbounded as the copy rescale makes.
    ColorImage bright(photo.extent());
    bright = photo * 2.0f;
    const ColorImage same = ovra::rescale(bright, bright.extent(), FilterType::Bilinear, buffer);
    EXPECT_EQ(same.dataFirst(), bright.dataFirst());
    EXPECT_THROW(ovra::rescale(photo, Size(0, 5), FilterType::Bilinear, buffer), ovra::Exception);
}

TEST(Rescale, HonoursTheSourceIndexRange) {
    // A source that does not start at (0, 0) is read from its own first element.
    ColorImage based(Size(3, 4), Size(2, 1));
    based(3, 4) = Color(10, 10, 10);
    based(4, 4) = Color(30, 30, 30);
    const ColorImage out = ovra::rescale(based, Size(4, 1), FilterType::Bilinear);
    EXPECT_EQ(out.lbound(0), 0);
    EXPECT_FLOAT_EQ(out(1, 0)[0], 20.0f);
    EXPECT_FLOAT_EQ(out(3, 0)[0], 30.0f);
}

}  // namespace
