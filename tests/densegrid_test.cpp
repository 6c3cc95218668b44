// Tests of ovra/densegrid.h: where descriptors are computed: centred grids of box positions and the
// scale pyramid.

#include "ovra/densegrid.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ovra/exception.h"

using ovra::DenseGrid;
using ovra::ImageSlider;
using ovra::ScalePyramid;
// Pos holds two ints in the order (x, y) and is used here for image extents, box sizes, strides
// and grid positions alike.
typedef blitz::TinyVector<int, 2> Pos;
typedef std::pair<int, int> XY;

namespace {
// Turns a Pos into a pair so that EXPECT_EQ can compare positions with == and print both sides
// when a check fails.
XY xy(const Pos& p) {
    return XY(p[0], p[1]);
}
}  // namespace

// Each row is one axis: count = (extent - size) / stride + 1 when the box fits, and the leftover
// extent - size - (count - 1) * stride is split with the smaller half first. For example 533, 64,
// 8 gives 469 / 8 = 58, so 59 positions; 5 is left over, so the grid starts at 2 and ends at 2 +
// 58 * 8 = 466.
TEST(DenseGrid, OneDimensionIsCentred) {
    struct Case {
        int extent, size, stride;
        int count, first, last;
    };
    const Case cases[] = {
        {64, 16, 8, 7, 0, 48},    {70, 16, 8, 7, 3, 51}, {16, 16, 8, 1, 0, 0},
        {533, 64, 8, 59, 2, 466}, {17, 16, 8, 1, 0, 0},  {18, 16, 8, 1, 1, 1},
        {15, 16, 8, 0, 0, 0},     {0, 16, 8, 0, 0, 0},   {64, 64, 100, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // The table rows have no names, so the inputs label any failure.
        SCOPED_TRACE(::testing::Message() << c.extent << "," << c.size << "," << c.stride);
        blitz::Array<int, 1> g = DenseGrid<1>::get(c.extent, c.size, c.stride);
        ASSERT_EQ(g.extent(0), c.count);
        // The grid is zero-based whatever the extent, including an empty grid.
        ASSERT_EQ(g.lbound(0), 0);
        // An empty grid has no first or last element to check.
        if (c.count == 0) continue;
        EXPECT_EQ(g(0), c.first);
        EXPECT_EQ(g(c.count - 1), c.last);
        // Every position is an exact stride step from the first, and the box placed there stays
        // inside [0, extent].
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(g(i), c.first + i * c.stride);
            EXPECT_GE(g(i), 0);
            EXPECT_LE(g(i) + c.size, c.extent);
        }
    }
}

// A zero or negative stride or size is refused; in two dimensions one bad component is enough.
TEST(DenseGrid, StrideOrSizeBelowOneThrows) {
    EXPECT_THROW(DenseGrid<1>::get(64, 16, 0), ovra::Exception);
    EXPECT_THROW(DenseGrid<1>::get(64, 16, -8), ovra::Exception);
    EXPECT_THROW(DenseGrid<1>::get(64, 0, 8), ovra::Exception);
    EXPECT_THROW(DenseGrid<2>::get(Pos(64, 128), Pos(16, 16), Pos(8, 0)), ovra::Exception);
}

// For 64 by 128 with a 16 box and stride 8 the axes give (64 - 16) / 8 + 1 = 7 and (128 - 16) / 8
// + 1 = 15 positions, and g(i, j) = (8i, 8j).
TEST(DenseGrid, TwoDimensionsYFastest) {
    blitz::Array<Pos, 2> g = DenseGrid<2>::get(Pos(64, 128), Pos(16, 16), Pos(8, 8));
    ASSERT_EQ(g.extent(0), 7);
    ASSERT_EQ(g.extent(1), 15);
    EXPECT_EQ(xy(g(1, 2)), XY(8, 16));
    // Storage order: second index fastest.
    EXPECT_EQ(xy(g.data()[1]), XY(0, 8));
    // Each row holds 15 entries, so storage element 15 is the first entry of row 1.
    EXPECT_EQ(xy(g.data()[15]), XY(8, 0));
    // The last box ends exactly at 64 and 128, so nothing is left over and there is no centring
    // shift.
    EXPECT_EQ(xy(g(6, 14)), XY(48, 112));
    // Centred in both dimensions.
    blitz::Array<Pos, 2> c = DenseGrid<2>::get(Pos(70, 20), Pos(16, 16), Pos(8, 8));
    // x behaves as in the 70-wide one-dimensional case; y has 20 - 16 = 4 left over, which is
    // below one stride, so there is one position shifted by 4 / 2 = 2.
    ASSERT_EQ(c.extent(0), 7);
    ASSERT_EQ(c.extent(1), 1);
    EXPECT_EQ(xy(c(0, 0)), XY(3, 2));
    // Empty when the box does not fit in one dimension.
    blitz::Array<Pos, 2> e = DenseGrid<2>::get(Pos(64, 10), Pos(16, 16), Pos(8, 8));
    // The y axis has no position, so the whole grid is empty even though x alone would give 7.
    EXPECT_EQ(e.numElements(), 0);
}

// Each level is the 640 by 480 photograph divided by the scale and truncated. 1.2f lies slightly
// above 1.2, so 480 / 1.2f falls just short of 400 and truncates to 399. The last listed level,
// 178 by 133, still holds the 64 by 128 window. An end of 0 keeps every level, an end of 5 is cut
// back with a warning, and an end of 2 stops after 1.728 because 2.0736 is above it.
TEST(ScalePyramid, DefaultPhotographLevels) {
    struct Case {
        float end, start;
        bool warns;
        std::vector<float> scales;
        std::vector<Pos> sizes;
    };
    const std::vector<float> all = {1.0f,    1.2f,     1.44f,     1.728f,
                                    2.0736f, 2.48832f, 2.985984f, 3.583181f};
    const std::vector<Pos> allSizes = {Pos(640, 480), Pos(533, 399), Pos(444, 333), Pos(370, 277),
                                       Pos(308, 231), Pos(257, 192), Pos(214, 160), Pos(178, 133)};
    const Case cases[] = {
        {0.0f, 1.0f, false, all, allSizes},
        {5.0f, 1.0f, true, all, allSizes},
        {2.0f, 1.0f, false, std::vector<float>(all.begin(), all.begin() + 4),
         std::vector<Pos>(allSizes.begin(), allSizes.begin() + 4)},
        {0.0f,
         2.0f,
         false,
         {2.0f, 2.4f, 2.88f, 3.456f},
         {Pos(320, 240), Pos(266, 199), Pos(222, 166), Pos(185, 138)}},
        {0.5f, 1.0f, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "end " << c.end << " start " << c.start);
        ::testing::internal::CaptureStdout();
        ScalePyramid<2> p(Pos(640, 480), Pos(64, 128), 1.2f, c.end, c.start);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.warns ? " Scaling using end scale will create too small image. "
                                 "Changing\n to appropiate end scale\n"
                               : "");
        // A caller whose messages go out in turn takes the warning's text instead.
        std::string warning = "stale";
        ::testing::internal::CaptureStdout();
        // With a string pointer the same text goes into the string and nothing is printed. "stale"
        // must be overwritten, with an empty text when there is no warning.
        const ScalePyramid<2> q(Pos(640, 480), Pos(64, 128), 1.2f, c.end, c.start, &warning);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(warning, out);
        // Both routes give the same levels.
        EXPECT_EQ(q.levelCount, p.levelCount);
        ASSERT_EQ(p.levelCount, static_cast<int>(c.scales.size()));
        int i = 0;
        for (ScalePyramid<2>::iterator it = p.begin(); it != p.end(); ++it, ++i) {
            // The arithmetic is fixed: start * 1.2^i, the power by repeated single-precision
            // multiplication. The value must be that float exactly; the decimal list above is
            // what it is close to.
            float power = 1.0f;
            for (int k = 0; k < i; ++k) power *= 1.2f;
            EXPECT_EQ(it.scale(), c.start * power);
            // The looser check ties the exact float to the readable decimal list.
            EXPECT_FLOAT_EQ(it.scale(), c.scales[i]);
            EXPECT_EQ(xy(*it), xy(c.sizes[i]));
        }
        // The iterator visits exactly levelCount levels, no more.
        EXPECT_EQ(i, p.levelCount);
    }
}

TEST(ScalePyramid, SmallImagesAndBadRatios) {
    // An image the size of the window gives one level at scale 1. A width of 63 is one short of
    // the window, so it gives none even though its height of 200 fits.
    ScalePyramid<2> same(Pos(64, 128), Pos(64, 128), 1.05f, 0.0f, 1.0f);
    ASSERT_EQ(same.levelCount, 1);
    EXPECT_EQ(same.scales(0), 1.0f);
    EXPECT_EQ(xy(same.sizes(0)), XY(64, 128));
    EXPECT_EQ(ScalePyramid<2>(Pos(63, 200), Pos(64, 128), 1.05f, 0.0f, 1.0f).levelCount, 0);
    // The ratio check comes before the end-scale check: end 5 would warn, yet nothing is printed
    // before the throw.
    for (float ratio : {1.0f, 0.9f}) {
        ::testing::internal::CaptureStdout();
        try {
            ScalePyramid<2>(Pos(640, 480), Pos(64, 128), ratio, 5.0f, 1.0f);
            ADD_FAILURE() << "no throw";
        } catch (const ovra::Exception& e) {
            // what() is "Exception: ", then the message, then "\t[ in ", then the location, then "
            // ]".
            EXPECT_STREQ(e.what(),
                         "Exception: Scale ratio must be greater than 1\t[ in "
                         "ScalePyramid::constructor() ]");
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    // A start scale of 0 would give endless levels; a negative one gives none.
    EXPECT_THROW(ScalePyramid<2>(Pos(640, 480), Pos(64, 128), 1.2f, 0.0f, 0.0f), ovra::Exception);
    EXPECT_EQ(ScalePyramid<2>(Pos(640, 480), Pos(64, 128), 1.2f, 0.0f, -1.0f).levelCount, 0);
    // The iterator stops at the end.
    ScalePyramid<2>::iterator it = same.end();
    ++it;
    EXPECT_TRUE(it == same.end());
}

TEST(ImageSlider, VisitsColumnByColumn) {
    // x gives (80 - 64) / 8 + 1 = 3 positions and y gives (137 - 128) / 8 + 1 = 2, so there are 3
    // * 2 = 6.
    ImageSlider<2> s(Pos(80, 137), Pos(64, 128), Pos(8, 8));
    EXPECT_EQ(s.positionCount, 6);
    std::vector<XY> seen;
    // The loop ends on the iterator's validFlag, not on a comparison with an end iterator.
    for (ImageSlider<2>::iterator it = s.begin(); it.validFlag; ++it) seen.push_back(xy(*it));
    // x: 0, 8, 16; y: leftover 9 - 8 = 1 splits as 0 before, so 0 and 8.
    const std::vector<XY> expect = {XY(0, 0), XY(0, 8), XY(8, 0), XY(8, 8), XY(16, 0), XY(16, 8)};
    EXPECT_EQ(seen, expect);

    // When the image equals the window the stride never comes into play: there is one position at
    // the origin.
    ImageSlider<2> one(Pos(64, 128), Pos(64, 128), Pos(5, 7));
    ImageSlider<2>::iterator it = one.begin();
    ASSERT_TRUE(it.validFlag);
    EXPECT_EQ(xy(*it), XY(0, 0));
    ++it;
    EXPECT_FALSE(it.validFlag);

    // A width one short of the window leaves begin() invalid at once.
    ImageSlider<2> none(Pos(63, 200), Pos(64, 128), Pos(8, 8));
    EXPECT_EQ(none.positionCount, 0);
    EXPECT_FALSE(none.begin().validFlag);
    // Odd leftover: centred with the smaller half first.
    ImageSlider<2> centred(Pos(70, 131), Pos(64, 128), Pos(8, 8));
    // x has 70 - 64 = 6 left over, so it starts at 3; y has 131 - 128 = 3 left over, so it starts
    // at 1.
    EXPECT_EQ(xy(*centred.begin()), XY(3, 1));
}
