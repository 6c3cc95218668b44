// Tests of ovra/lab.h: CIE Lab colour remapping of RGB images.

#include "ovra/lab.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ovra/imageio.h"

namespace {

using ovra::Color;
using ovra::ColorImage;

struct LabCase {
    Color rgb;
    Color expected;  // (L', a', b') after rescaling to roughly 0..255
};

// Worked out from the BT.709/D65 matrix, pow(., 1/3) and the channel rescaling.
// Grey pixels all get a' = 87 * 255/186 and b' = 108 * 255/203.
// Mixed (200, 100, 50): X = 0.525113, Y = 0.461406, Z = 0.227990, so L = 73.6367,
// a = 17.0211, b = 32.3655.
const LabCase kLabCases[] = {
    {Color(0, 0, 0), Color(0.0f, 119.27419f, 135.66502f)},  // Y = 0: linear branch
    {Color(255, 255, 255), Color(255.0f, 119.27419f, 135.66502f)},
    {Color(2, 2, 2), Color(18.066f, 119.27419f, 135.66502f)},     // Y < 0.008856: 903.3 Y
    {Color(3, 3, 3), Color(26.475746f, 119.27419f, 135.66502f)},  // cube-root branch
    {Color(128, 128, 128), Color(194.28311f, 119.27419f, 135.66502f)},
    {Color(255, 0, 0), Color(135.7635f, 229.08073f, 220.08075f)},
    {Color(0, 255, 0), Color(223.7245f, 1.1224673f, 240.149f)},
    {Color(0, 0, 255), Color(82.35397f, 227.837f, 0.17366663f)},
    {Color(255, 0, 255), Color(153.8249f, 253.95142f, 59.25862f)},
    {Color(255, 255, 0), Color(247.7057f, 89.72656f, 254.34151f)},
    {Color(200, 100, 50), Color(187.7736f, 142.6095f, 176.3212f)},
};

TEST(ImageLab, ConvertsPrimariesGreysAndMixedColours) {
    ColorImage image(static_cast<int>(std::size(kLabCases)), 1);
    for (int i = 0; i < image.extent(0); ++i) image(i, 0) = kLabCases[i].rgb;
    const ColorImage lab = ovra::ImageLab()(image);
    for (int i = 0; i < image.extent(0); ++i) {
        for (int c = 0; c < 3; ++c) {
            const float want = kLabCases[i].expected[c];
            EXPECT_NEAR(lab(i, 0)[c], want, 2e-5f * std::max(1.0f, std::fabs(want)))
                << "pixel " << i << " channel " << c;
        }
    }
    // The input is left alone.
    EXPECT_EQ(image(10, 0)[0], 200.0f);
}

TEST(ImageLab, KeepsTheInputsIndexRangeAndDoesNotClamp) {
    ColorImage image(blitz::TinyVector<int, 2>(5, 7), blitz::TinyVector<int, 2>(1, 2));
    image(5, 7) = Color(510, 0, 0);
    image(5, 8) = Color(0, 0, 0);
    const ColorImage lab = ovra::ImageLab()(image);
    EXPECT_EQ(lab.lbound(0), 5);
    EXPECT_EQ(lab.lbound(1), 7);
    EXPECT_EQ(lab.extent(0), 1);
    EXPECT_EQ(lab.extent(1), 2);
    EXPECT_GT(lab(5, 7)[1], 255.0f);  // twice full red: a' beyond 255, not clamped
    EXPECT_EQ(lab(5, 8)[0], 0.0f);
}

TEST(ImageLab, PassesGreyImagesThroughAndNamesItself) {
    blitz::Array<float, 2> grey(2, 2);
    grey = 7.0f;
    EXPECT_EQ(ovra::ImageLab()(grey).data(), grey.data());
    EXPECT_STREQ(ovra::ImageLab().toString(), "Lab");
}

TEST(RGB2LabFunctor, LinearSegmentOnlyForLightness) {
    // Below Y = 0.008856 only L switches to the linear law; a and b keep the cube root.
    const ovra::RGB2LabFunctor<float> toLab(255.0, 1.0 / 3.0);
    const blitz::TinyVector<float, 3> lab = toLab(blitz::TinyVector<float, 3>(2, 0, 0));
    const double R = 2.0 / 255.0;
    const double X = 0.412453 * R / 0.950456, Y = 0.212671 * R, Z = 0.019334 * R / 1.088754;
    EXPECT_FLOAT_EQ(lab[0], float(903.3 * Y));
    EXPECT_FLOAT_EQ(lab[1], float((std::cbrt(X) - std::cbrt(Y)) * 500.0));
    EXPECT_FLOAT_EQ(lab[2], float((std::cbrt(Y) - std::cbrt(Z)) * 200.0));
}

}  // namespace
