// Tests of ovra/extendborder.h: cutting a window out of an image with edge replication where it
// leaves the image.

#include "ovra/extendborder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "ovra/imageio.h"

namespace {

using ovra::Color;
using ovra::ColorImage;
using Vec = blitz::TinyVector<int, 2>;

const Color kFill(-1.0f, -1.0f, -1.0f);

// Every pixel tells where it came from: (x, y, 0).
ColorImage coordinateImage(const Vec& lbound, const Vec& extent) {
    ColorImage image(lbound, extent);
    for (int x = image.lbound(0); x <= image.ubound(0); ++x)
        for (int y = image.lbound(1); y <= image.ubound(1); ++y) image(x, y) = Color(x, y, 0);
    return image;
}

// Checks element (i, j) = image pixel at (start + (i, j)) clamped to the image.
void expectClampedWindow(const ColorImage& image, const ColorImage& result, const Vec& start) {
    for (int i = 0; i < result.extent(0); ++i)
        for (int j = 0; j < result.extent(1); ++j) {
            const int x = std::clamp(start[0] + i, image.lbound(0), image.ubound(0));
            const int y = std::clamp(start[1] + j, image.lbound(1), image.ubound(1));
            ASSERT_EQ(result(i, j)[0], float(x)) << i << "," << j;
            ASSERT_EQ(result(i, j)[1], float(y)) << i << "," << j;
        }
}

// The callers centre on the image: before = E/2 - 1, after = E/2, centre = extent/2.
ColorImage centred(const ColorImage& image, const Vec& wanted) {
    const Vec centre(image.extent(0) / 2, image.extent(1) / 2);
    return blitz::extendBorder(image, Vec(wanted[0] / 2 - 1, wanted[1] / 2 - 1),
                               Vec(wanted[0] / 2, wanted[1] / 2), centre, kFill);
}

TEST(ExtendBorder, PadsANarrowImageToTheWindow) {
    const ColorImage image = coordinateImage(Vec(0, 0), Vec(63, 100));
    const ColorImage result = centred(image, Vec(64, 128));
    ASSERT_EQ(result.extent(0), 64);
    ASSERT_EQ(result.extent(1), 128);
    EXPECT_EQ(result.lbound(0), 0);
    EXPECT_EQ(result.lbound(1), 0);
    // Columns 0..62 are image columns, 63 repeats 62; rows 0..12 repeat row 0, 13..112 are
    // rows 0..99, 113..127 repeat row 99.
    expectClampedWindow(image, result, Vec(0, -13));
    EXPECT_EQ(result(63, 127)[0], 62.0f);
    EXPECT_EQ(result(63, 127)[1], 99.0f);
}

TEST(ExtendBorder, OddAndEvenWantedSizes) {
    const ColorImage image = coordinateImage(Vec(0, 0), Vec(3, 2));
    struct Case {
        Vec wanted, extent, start;
    };
    const Case cases[] = {
        {Vec(6, 5), Vec(6, 4), Vec(-1, 0)},   // even x keeps 6, odd y gives 5 - 1
        {Vec(7, 8), Vec(6, 8), Vec(-1, -2)},  // odd x gives 6, even y keeps 8
        {Vec(2, 2), Vec(2, 2), Vec(1, 1)},    // smaller than the image: a plain crop
        {Vec(9, 9), Vec(8, 8), Vec(-2, -2)},  // odd both ways
    };
    for (const Case& c : cases) {
        const ColorImage result = centred(image, c.wanted);
        ASSERT_EQ(result.extent(0), c.extent[0]) << c.wanted;
        ASSERT_EQ(result.extent(1), c.extent[1]) << c.wanted;
        expectClampedWindow(image, result, c.start);
    }
}

TEST(ExtendBorder, WindowEqualToTheImageIsAnExactCopy) {
    const ColorImage image = coordinateImage(Vec(0, 0), Vec(5, 4));
    const ColorImage result = blitz::extendBorder(image, Vec(0, 0), Vec(4, 3), Vec(0, 0), kFill);
    ASSERT_EQ(result.extent(0), 5);
    ASSERT_EQ(result.extent(1), 4);
    expectClampedWindow(image, result, Vec(0, 0));
    EXPECT_NE(result.data(), image.data());
}

TEST(ExtendBorder, TinyImagesAndOffsetIndexRanges) {
    // One- and two-pixel images padded to a detection window; and an image whose index range
    // starts at (10, -3): its own bounds are the ones clamped to.
    for (const Vec& extent : {Vec(1, 1), Vec(2, 1), Vec(1, 2)}) {
        const ColorImage image = coordinateImage(Vec(0, 0), extent);
        const ColorImage result = centred(image, Vec(64, 128));
        ASSERT_EQ(result.extent(0), 64);
        ASSERT_EQ(result.extent(1), 128);
        expectClampedWindow(image, result, Vec(extent[0] / 2 - 31, extent[1] / 2 - 63));
    }
    const ColorImage based = coordinateImage(Vec(10, -3), Vec(4, 3));
    const ColorImage result = blitz::extendBorder(based, Vec(3, 3), Vec(3, 3), Vec(12, -2), kFill);
    ASSERT_EQ(result.extent(0), 7);
    expectClampedWindow(based, result, Vec(9, -5));
}

TEST(ExtendBorder, WindowMissingTheImageKeepsTheFill) {
    const ColorImage image = coordinateImage(Vec(0, 0), Vec(3, 3));
    const ColorImage result = blitz::extendBorder(image, Vec(1, 1), Vec(1, 1), Vec(10, 1), kFill);
    ASSERT_EQ(result.extent(0), 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(result(i, j)[0], -1.0f);
}

// A window whose extent no int can hold is refused, not cut down to a wrapped extent.
TEST(ExtendBorder, WindowBeyondTheLargestExtentIsRefused) {
    const ColorImage image = coordinateImage(Vec(0, 0), Vec(3, 3));
    EXPECT_THROW(blitz::extendBorder(image, Vec(INT_MAX, 0), Vec(INT_MAX, 0), Vec(1, 1), kFill),
                 std::length_error);
    EXPECT_THROW(blitz::extendBorder(image, Vec(0, 0), Vec(0, INT_MAX), Vec(1, 1), kFill),
                 std::length_error);
}

// Sizes in 64 bits against the 1 GiB limit of built images: the bound itself passes, products
// that do not fit a long long saturate instead of wrapping, negative extents count as 0.
TEST(ImageBytes, SixtyFourBitSizesAgainstTheLimit) {
    struct Case {
        long long w, h, element, bytes;
    };
    const Case cases[] = {
        {16384, 16384, 4, 1LL << 30},  // exactly the limit
        {9458, 9458, 12, 1073445168},  // the largest square colour image within it
        {9460, 9460, 12, 1073899200},
        {2147483647, 2147483647, 12, LLONG_MAX},
        {4294967296LL, 4294967296LL, 1, LLONG_MAX},
        {-5, 100, 12, 0},
        {0, 2147483647, 12, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ovra::imageBytes(c.w, c.h, c.element), c.bytes) << c.w << "x" << c.h;
        EXPECT_EQ(ovra::imageBytes(c.w, c.h, c.element) > ovra::kMaxBuiltImageBytes,
                  c.bytes > (1LL << 30));
    }
}

}  // namespace
