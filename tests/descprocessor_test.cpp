// Tests of ovra/descprocessor.h: the preprocessor interface of the descriptor engine.

#include "ovra/descprocessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>

#include "testutil.h"

namespace {

typedef blitz::TinyVector<float, 3> Rgb;
typedef blitz::Array<Rgb, 2> ColorImage;
typedef blitz::Array<float, 2> GreyImage;
// Info pairs a magnitude image with an orientation image.
typedef ovra::DescProcessor<float>::InfoType Info;

// A minimal processor: shows what the shared base classes give every preprocessor.
template <class Remap>
class FakeProcessor
    : public ovra::DescPrePostProcessor<float, ovra::ChannelMax, Remap, ovra::ImageNoRemap> {
public:
    // The base gets channel-max, the remap under test, and no remap afterwards.
    FakeProcessor()
        : ovra::DescPrePostProcessor<float, ovra::ChannelMax, Remap, ovra::ImageNoRemap>(
              ovra::ChannelMax(), Remap(), ovra::ImageNoRemap()) {}
    Info operator()(const ColorImage& im) const override {
        // The magnitude keeps the input's index origin, while the orientation array is built from
        // the extent alone.
        return Info(GreyImage(im.lbound(), im.extent()), blitz::Array<int, 2>(im.extent()));
    }
    Info operator()(const GreyImage& im) const override {
        return Info(GreyImage(im.lbound(), im.extent()), blitz::Array<int, 2>(im.extent()));
    }
    // The remap's code is shifted up 16 bits and ORed into a fixed constant.
    // BinaryRecordIsTheMethodCode checks the bytes this yields.
    int toMethod() const override { return 0x01000001 | (ovra::RemapCode<Remap>::value << 16); }
    std::string name() const override { return "Fake"; }
};

TEST(DescProcessor, InfoTypeSharesStorageAndKeepsMagnitudeExtent) {
    // The magnitude image starts at (5, 7) with extent 4 by 3, so (6, 8) is a valid index.
    GreyImage mag(blitz::TinyVector<int, 2>(5, 7), blitz::TinyVector<int, 2>(4, 3));
    blitz::Array<int, 2> orient(2, 2);  // extents are not compared
    mag = 0;
    orient = 0;
    Info info(mag, orient);
    // Writing through the original arrays after building Info shows that Info shares their
    // storage.
    mag(6, 8) = 2.5f;
    orient(1, 1) = 77;
    EXPECT_EQ(info.magnitude(6, 8), 2.5f);
    EXPECT_EQ(info.orientation(1, 1), 77);
    EXPECT_EQ(info.extent(0), 4);
    EXPECT_EQ(info.extent(1), 3);
    // A copy of Info shares storage too.
    Info copy(info);
    copy.magnitude(5, 7) = 1.0f;
    EXPECT_EQ(mag(5, 7), 1.0f);
    // A default Info has no elements and an extent of 0.
    Info empty;
    EXPECT_EQ(empty.extent(0), 0);
    EXPECT_EQ(empty.magnitude.numElements(), 0);
}

TEST(DescProcessor, DescriptionComposesRemapNameChannelAndPostRemap) {
    FakeProcessor<ovra::ImageNoRemap> plain;
    FakeProcessor<ovra::ImageSqrtRemap> sqrt;
    // The description is a quote, then the remap name, a space, the name, ", ", the channel name,
    // a space, the post-remap name and a closing quote; an empty remap name leaves the leading
    // space.
    EXPECT_EQ(plain.toString(), "' Fake, ChMax '");
    EXPECT_EQ(sqrt.toString(), "'Sqrt Fake, ChMax '");
    // Text insertion writes the description only: two in a row run together.
    std::ostringstream os;
    const ovra::DescProcessor<float>& base = sqrt;
    // The insertion through a base reference still gives the derived description, and no separator
    // is added between the two.
    os << plain << base;
    EXPECT_EQ(os.str(), "' Fake, ChMax ''Sqrt Fake, ChMax '");
}

TEST(DescProcessor, BinaryRecordIsTheMethodCode) {
    testutil::TempDir dir;
    const std::string file = dir.file("rec.bin");
    {
        ovra::BiOStream out(file.c_str(), std::ios_base::binary, 512);
        FakeProcessor<ovra::ImageSqrtRemap> sqrt;
        const ovra::DescProcessor<float>& base = sqrt;
        // print on a binary stream writes only the four bytes of toMethod.
        base.print(out);
    }
    EXPECT_EQ(testutil::readFile(file), std::string("\x01\x00\x01\x01", 4));
}

TEST(DescProcessor, PolicyNames) {
    EXPECT_STREQ(ovra::ImageNoRemap().toString(), "");
    EXPECT_STREQ(ovra::ImageSqrtRemap().toString(), "Sqrt");
    EXPECT_STREQ(ovra::ChannelMax().toString(), "ChMax");
}

TEST(DescProcessor, SqrtRemapKeepsIndexRangeAndLeavesInputAlone) {
    // The index range is 2..3 by 3..4, so (3, 4) is the last element.
    ColorImage im(blitz::TinyVector<int, 2>(2, 3), blitz::TinyVector<int, 2>(2, 2));
    im = Rgb(100, 64, 36);
    ColorImage r = ovra::ImageSqrtRemap()(im);
    EXPECT_EQ(r.lbound(0), 2);
    EXPECT_EQ(r.lbound(1), 3);
    // 100, 64 and 36 have exact square roots, so exact equality holds.
    EXPECT_EQ(r(3, 4)[0], 10.0f);
    EXPECT_EQ(r(3, 4)[1], 8.0f);
    EXPECT_EQ(r(3, 4)[2], 6.0f);
    // The input is unchanged, so the remap wrote a new array.
    EXPECT_EQ(im(3, 4)[0], 100.0f);
    GreyImage g(2, 2);
    g = 2.0f;
    GreyImage rg = ovra::ImageSqrtRemap()(g);
    EXPECT_EQ(rg(1, 1), std::sqrt(2.0f));
    EXPECT_EQ(g(1, 1), 2.0f);
    // The identity remap shares storage.
    EXPECT_EQ(ovra::ImageNoRemap()(im).data(), im.data());
}

TEST(DescProcessor, OrientationOfAnAngleTruncatesDegreesAndGivesNaNTheSameValueEverywhere) {
    // The float nearest pi, so that -pi_f and pi_f land exactly on 0 and 360.
    const float pi_f = 3.14159274f;
    const struct {
        float angle;
        int orientation;
    } cases[] = {
        {-pi_f, 0},    {0.0f, 180},    {pi_f, 360},     {pi_f / 2, 270},     {-pi_f / 2, 90},
        {-1e-5f, 179}, {NAN, INT_MIN}, {-NAN, INT_MIN}, {INFINITY, INT_MIN}, {-INFINITY, INT_MIN},
    };
    // The angle is mapped from [-pi, pi] onto 0 to 360 degrees and truncated: -1e-5 gives just
    // under 180, which becomes 179. NaN and both infinities are expected to give INT_MIN.
    for (const auto& c : cases) EXPECT_EQ(ovra::orientationOf(c.angle), c.orientation) << c.angle;
}

}  // namespace
