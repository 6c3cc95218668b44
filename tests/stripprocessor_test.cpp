// Tests of ovra/stripprocessor.h: strip preprocessors.

#include "ovra/stripprocessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "infocheck.h"
#include "ovra/imageio.h"
#include "testutil.h"

namespace {

typedef blitz::TinyVector<float, 3> Rgb;
typedef blitz::Array<Rgb, 2> ColorImage;
typedef blitz::Array<float, 2> GreyImage;
typedef blitz::TinyVector<int, 2> Pos;
// Info is what every processor returns: a magnitude array and an integer orientation array over
// the input's index range, plus the extent the tests read.
typedef ovra::DescProcessor<float>::InfoType Info;

using testutil::expectSameInfo;
using testutil::photoCrop;

// Each row gives the three second derivatives, the expected angle in degrees, the magnitude and
// the folded orientation. For example, row (-5, -5, -5) has an angle of -45 degrees, and folding
// maps it to 135.
TEST(StripProcessor, PerPixelAngleMagnitudeAndOrientation) {
    struct Case {
        float dxx, dyy, dxy, degrees, mag;
        int orientation;
    } cases[] = {
        {-10, 0, 0, 0, 10, 0},
        {0, -10, 0, 90, 10, 90},
        {-8, -2, 3, 22.5f, 9.24264f, 22},
        {-2, -8, 3, 67.5f, 9.24264f, 67},
        {-5, -5, 5, 45, 10, 45},
        {-5, -5, -5, -45, 10, 135},
        {1, 1, 0, 0, 1, 0},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dxx << "," << c.dyy << "," << c.dxy);
        float theta, mag;
        ovra::detail::stripPixel(c.dxx, c.dyy, c.dxy, theta, mag);
        // stripPixel gives the angle in radians, so it is converted here, compared to a tolerance
        // of 1e-4.
        EXPECT_NEAR(theta * 180.0 / M_PI, c.degrees, 1e-4);
        EXPECT_NEAR(mag, c.mag, 1e-4);
        // orientationOf then foldOrientation turn the angle into whole degrees in [0, 180). The
        // table expects 22.5 to give 22 and 67.5 to give 67.
        EXPECT_EQ(ovra::foldOrientation(ovra::orientationOf(theta)), c.orientation);
        // The smaller eigenvalue of [[dxx, dxy], [dxy, dyy]], in absolute value.
        const double h = (c.dxx - c.dyy) / 2.0;
        // Worked example for row (-8, -2, 3): the mean is -5 and h is -3. The square root of 9 + 9
        // is 4.24264, so the magnitude is |-5 - 4.24264| = 9.24264.
        EXPECT_NEAR(mag, std::fabs((c.dxx + c.dyy) / 2.0 - std::sqrt(h * h + c.dxy * c.dxy)), 1e-4);
    }
    // A bend along x only, with Dxx > 0: theta = pi/2, magnitude ~0 but not exactly 0.
    float theta, mag;
    // The eigenvalue formula gives 1.5 - 1.5 here, so the test only bounds the magnitude rather
    // than requiring it to be exactly zero.
    ovra::detail::stripPixel(3.0f, 0.0f, 0.0f, theta, mag);
    // The angle must equal the float value of pi halved exactly, not merely come close.
    EXPECT_EQ(theta, 3.14159274f / 2.0f);
    EXPECT_EQ(ovra::foldOrientation(ovra::orientationOf(theta)), 90);
    EXPECT_LT(mag, 1e-13);
}

// White one-pixel diagonal and anti-diagonal lines on black. At the centre (7,7) they must give
// orientations 45 and 135 with the same magnitude.
TEST(StripProcessor, DiagonalLinesWorkedExample) {
    ColorImage diag(15, 15), anti(15, 15);
    diag = Rgb(0, 0, 0);
    anti = Rgb(0, 0, 0);
    for (int i = 0; i < 15; ++i) {
        diag(i, i) = Rgb(255, 255, 255);
        anti(i, 14 - i) = Rgb(255, 255, 255);
    }
    ovra::RGBStripProcessor p(1.0f);
    // strip returns per-channel (magnitude, angle) images, and element [0] is the red channel.
    std::pair<ColorImage, ColorImage> mt = ovra::strip(diag, p.getKernel());
    EXPECT_NEAR(mt.second(7, 7)[0] * 180.0 / M_PI, 45.0, 1e-4);
    Info info = p(diag);
    EXPECT_NEAR(info.magnitude(7, 7), 263.16f, 0.01);
    EXPECT_EQ(info.orientation(7, 7), 45);
    EXPECT_NEAR(info.magnitude(6, 7), 64.16f, 0.01);
    EXPECT_EQ(info.orientation(6, 7), 45);
    // Two pixels off the line the orientation flips from 45 to 135, while one pixel off it stays
    // 45.
    EXPECT_NEAR(info.magnitude(5, 7), 41.29f, 0.01);
    EXPECT_EQ(info.orientation(5, 7), 135);
    Info ia = p(anti);
    EXPECT_EQ(ia.orientation(7, 7), 135);
    EXPECT_NEAR(ia.magnitude(7, 7), 263.16f, 0.01);
}

TEST(StripProcessor, BrightAndDarkStrips) {
    // Dark vertical line on white: flanks at orientation 0, centre ~0 at orientation 90.
    ColorImage dark(15, 15);
    dark = Rgb(255, 255, 255);
    dark(7, blitz::Range::all()) = Rgb(0, 0, 0);
    // The line is row 7 of the first index for every y. Only the two flanks, 6 and 8, get the
    // large magnitude.
    Info d = ovra::RGBStripProcessor(1.0f)(dark);
    for (int y = 0; y < 15; ++y) {
        EXPECT_EQ(d.orientation(7, y), 90);
        EXPECT_LT(d.magnitude(7, y), 1e-3);
        EXPECT_EQ(d.orientation(6, y), 0);
        EXPECT_EQ(d.orientation(8, y), 0);
        EXPECT_NEAR(d.magnitude(6, y), 40.65f, 0.01);
        EXPECT_NEAR(d.magnitude(8, y), 40.65f, 0.01);
    }
    // A bright horizontal strip, constant along x: orientation 90, magnitude |Dyy|.
    ColorImage bright(11, 11);
    bright = Rgb(0, 0, 0);
    bright(blitz::Range::all(), 5) = Rgb(100, 100, 100);
    ovra::RGBStripProcessor p(1.0f);
    std::pair<ColorImage, ColorImage> mt = ovra::strip(bright, p.getKernel());
    Info b = p(bright);
    // The strip is constant along x, so Dxx is 0 there and the orientation is 90.
    EXPECT_EQ(b.orientation(5, 5), 90);
    EXPECT_GT(b.magnitude(5, 5), 10.0f);
}

TEST(StripProcessor, UniformImageAndIndexRange) {
    // This image has lower bounds (5, 7) and extents (6, 4). The output must keep the same base
    // indices and shape.
    ColorImage im(Pos(5, 7), Pos(6, 4));
    im = Rgb(40, 50, 60);
    Info info = ovra::SqrtStripProcessor(1.0f)(im);
    EXPECT_EQ(info.magnitude.lbound(0), 5);
    EXPECT_EQ(info.magnitude.lbound(1), 7);
    EXPECT_EQ(info.orientation.lbound(1), 7);
    EXPECT_EQ(info.extent(0), 6);
    // A uniform image has all second differences at 0, which gives magnitude 0 and orientation 0,
    // as in the all-zero row of the first table.
    EXPECT_TRUE(blitz::all(info.magnitude == 0.0f));
    EXPECT_TRUE(blitz::all(info.orientation == 0));
}

TEST(StripProcessor, BordersCopyInnerNeighbours) {
    ColorImage photo = photoCrop();
    // Take the second differences out of a tiny kernel run: scale 0.001 leaves the image as is.
    ovra::RGBStripProcessor p(0.001f);
    ColorImage s(photo.shape());
    blitz::ConvolveExact<blitz::CPolicy_Stretch> conv;
    ColorImage tmp(photo.shape());
    conv.dim1(photo, p.getKernel(), tmp);
    conv.dim2(tmp, p.getKernel(), s);
    const int w = photo.extent(0), h = photo.extent(1);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(s(x, y)[c], photo(x, y)[c]);
    // Column x = 0: Dxx and the x difference inside Dxy come from column 1; Dyy is its own.
    std::pair<ColorImage, ColorImage> mt = ovra::strip(photo, p.getKernel());
    // y starts at 1 and stops at h - 2 so that both y neighbours exist. The operands are grouped
    // as (next + prev) - 2 here, matching the colour diff2, because equality is exact.
    for (int y = 1; y < h - 1; ++y) {
        for (int c = 0; c < 3; ++c) {
            const float dxx = (photo(2, y)[c] + photo(0, y)[c]) - 2.0f * photo(1, y)[c];
            const float dyy = (photo(0, y + 1)[c] + photo(0, y - 1)[c]) - 2.0f * photo(0, y)[c];
            const float dxy = (photo(2, y + 1)[c] - photo(0, y + 1)[c]) -
                              (photo(2, y - 1)[c] - photo(0, y - 1)[c]);
            float theta, mag;
            ovra::detail::stripPixel(dxx, dyy, dxy, theta, mag);
            EXPECT_EQ(mt.first(0, y)[c], mag) << y;
            EXPECT_EQ(mt.second(0, y)[c], theta) << y;
        }
    }
}

TEST(StripProcessor, OrientationsStayOnTheHalfCircle) {
    ColorImage photo = photoCrop();
    // Scales from 0.001 to 2 all keep orientation in [0, 180) and magnitude non-negative.
    for (float scale : {0.001f, 0.5f, 1.0f, 2.0f}) {
        Info info = ovra::LabStripProcessor(scale)(photo);
        EXPECT_TRUE(blitz::all(info.orientation >= 0 && info.orientation < 180));
        EXPECT_TRUE(blitz::all(info.magnitude >= 0.0f));
    }
}

TEST(StripProcessor, RemapsAndGreyOverload) {
    ColorImage photo = photoCrop();
    // The Sqrt and Lab processors must match the RGB processor run on the remapped image exactly.
    expectSameInfo(ovra::SqrtStripProcessor(1.0f)(photo),
                   ovra::RGBStripProcessor(1.0f)(ovra::ImageSqrtRemap()(photo)));
    expectSameInfo(ovra::LabStripProcessor(0.5f)(photo),
                   ovra::RGBStripProcessor(0.5f)(ovra::ImageLab()(photo)));
    GreyImage g(12, 9);
    // The grey image is the green channel of the photo's 12 x 9 corner.
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 9; ++y) g(x, y) = photo(x, y)[1];
    // On a grey image, the Lab and RGB processors must agree exactly.
    expectSameInfo(ovra::LabStripProcessor(1.0f)(g), ovra::RGBStripProcessor(1.0f)(g));
    // The grey overload agrees with the colour overload on a grey colour image.
    ColorImage gc(g.shape());
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 9; ++y) gc(x, y) = Rgb(g(x, y), g(x, y), g(x, y));
    Info fromGrey = ovra::RGBStripProcessor(1.0f)(g);
    Info fromColour = ovra::RGBStripProcessor(1.0f)(gc);
    // bad counts the pixels whose magnitudes differ by more than 1e-3.
    int bad = 0;
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 9; ++y) {
            // Grey and colour group the second difference differently: allow rounding.
            if (std::fabs(fromGrey.magnitude(x, y) - fromColour.magnitude(x, y)) > 1e-3f) ++bad;
        }
    EXPECT_EQ(bad, 0);
}

TEST(StripProcessor, ImagesBelowThreePixelsStayInsideTheArrays) {
    struct Case {
        int w, h;
    } cases[] = {{1, 1}, {2, 2}, {1, 6}, {2, 6}, {6, 1}, {6, 2}, {0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ColorImage im(c.w, c.h);
        for (int x = 0; x < c.w; ++x)
            for (int y = 0; y < c.h; ++y) im(x, y) = Rgb(200 + x * 7 - y * y * 3, x * x, y * 5);
        Info info = ovra::RGBStripProcessor(0.001f)(im);
        EXPECT_EQ(info.extent(0), c.w);
        EXPECT_EQ(info.extent(1), c.h);
        for (int x = 0; x < c.w; ++x)
            for (int y = 0; y < c.h; ++y) {
                EXPECT_TRUE(std::isfinite(info.magnitude(x, y)));
                // Red bends along y only (Dyy = -6 when h >= 3): orientation 90.
                if (c.h >= 3) {
                    EXPECT_EQ(info.orientation(x, y), 90);
                } else if (c.w < 3) {
                    EXPECT_EQ(info.magnitude(x, y), 0.0f);
                }
            }
    }
}

TEST(StripProcessor, NamesCodesDescriptionsAndRecords) {
    struct Case {
        // Each case gives the processor, its method code, the text printed by operator<<, and the
        // exact bytes that print writes.
        std::shared_ptr<ovra::DescProcessor<float>> p;
        int code;
        std::string text;
        std::string record;
    } cases[] = {
        {std::make_shared<ovra::RGBStripProcessor>(1.0f), 0x01000003, "' Strip, ChMax ', scale   1",
         std::string("\x03\x00\x00\x01\x00\x00\x80\x3f", 8)},
        {std::make_shared<ovra::SqrtStripProcessor>(0.001f), 0x01010003,
         "'Sqrt Strip, ChMax ', scale 0.001", std::string("\x03\x00\x01\x01\x6f\x12\x83\x3a", 8)},
        {std::make_shared<ovra::LabStripProcessor>(0.5f), 0x01030003,
         "'Lab Strip, ChMax ', scale 0.5", std::string("\x03\x00\x03\x01\x00\x00\x00\x3f", 8)},
        {std::make_shared<ovra::LabStripProcessor>(12.0f), 0x01030003,
         "'Lab Strip, ChMax ', scale 1e+01", std::string("\x03\x00\x03\x01\x00\x00\x40\x41", 8)},
        // Same code and record as the smoothed gradient with the same remap and scale.
        {std::make_shared<ovra::LabGradProcessor>(0.5f, true), 0x01030003,
         "'Lab Grad, ChMax ', scale 0.5", std::string("\x03\x00\x03\x01\x00\x00\x00\x3f", 8)},
    };
    testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.p->toMethod(), c.code);
        std::ostringstream os;
        os << *c.p;
        EXPECT_EQ(os.str(), c.text);
        // Every case rewrites the same file in one temporary folder.
        const std::string file = dir.file("r.bin");
        {
            // The braces end out's life before the file is read back at the record check below.
            ovra::BiOStream out(file.c_str(), std::ios_base::binary, 512);
            c.p->print(out);
        }
        EXPECT_EQ(testutil::readFile(file), c.record);
    }
    // name() gives only the processor kind, without the remap prefix that the printed text
    // carries.
    EXPECT_EQ(ovra::RGBStripProcessor(1.0f).name(), "Strip");
}

TEST(StripProcessor, SecondDifferenceStencilGroupsPerElementType) {
    // The stencil works along dimension 0, reaching one element either side there and none along
    // dimension 1.
    blitz::CentralDerv2Order2 s(0);
    Pos lo, hi;
    s.getExtent(lo, hi);
    EXPECT_EQ(lo(0), -1);
    EXPECT_EQ(hi(0), 1);
    EXPECT_EQ(lo(1), 0);
    GreyImage in(4, 2), out(4, 2);
    in = blitz::tensor::i * blitz::tensor::i * blitz::tensor::i;
    out = -1;
    blitz::applyStencil(s, out, in);
    // applyStencil writes only where the stencil fits, so both end rows keep their -1.
    EXPECT_EQ(out(0, 0), -1.0f);
    EXPECT_EQ(out(1, 1), 6.0f);   // 8 - 2 + 0
    EXPECT_EQ(out(2, 1), 12.0f);  // 27 - 16 + 1
    EXPECT_EQ(out(3, 0), -1.0f);
    // Floats: (next - 2 here) + prev; colour: (next + prev) - 2 here.
    EXPECT_EQ(ovra::detail::diff2(1e8f, 1.0f, -1e8f), 1e8f - 2.0f + -1e8f);
    // The colour grouping cancels the two large values first, leaving exactly -2.
    EXPECT_EQ(ovra::detail::diff2(Rgb(1e8f, 0, 0), Rgb(1.0f, 0, 0), Rgb(-1e8f, 0, 0))[0], -2.0f);
}

}  // namespace
