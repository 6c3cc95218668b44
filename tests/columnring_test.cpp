// Tests of ovra/columnring.h: preprocessed pixel columns made as they are read.

#include "ovra/columnring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ovra/cpudispatch.h"
#include "ovra/gradprocessor.h"
#include "ovra/imageio.h"
#include "testutil.h"

typedef blitz::TinyVector<int, 2> Pos;
typedef ovra::ColumnRing::ColorImage ColorImage;
typedef ovra::DescProcessor<float>::InfoType Info;

namespace {

struct Source {
    ColorImage image;
    std::vector<int> asked;  // first column of every strip asked for
    ovra::ColumnRing::Strips strips() {
        return [this](int x, int n) {
            asked.push_back(x);
            ColorImage strip(n, image.extent(1));
            strip = image(blitz::Range(x, x + n - 1), blitz::Range::all());
            return strip;
        };
    }
};

std::vector<std::unique_ptr<ovra::ColumnRing::Stream>> streamsOf(
    const std::vector<const ovra::DescProcessor<float>*>& procs, const Pos& extent) {
    std::vector<std::unique_ptr<ovra::ColumnRing::Stream>> out;
    for (const auto* p : procs) out.push_back(p->columnStream(extent));
    return out;
}

}  // namespace

TEST(ColumnRing, ColumnsReadInOrderHaveTheWholeImagesBitsAndStripsComeOnlyWhenNeeded) {
    // Two streams (square-root and Lab gradients) over a photograph, strips of 7 and 32
    // columns, read one column at a time from the left (each of the two streams), then
    // skipping ahead: the bits of the whole image's pass; strips are asked for only as far as
    // the columns read need them.
    if (ovra::simd::active() == ovra::simd::Level::Scalar) GTEST_SKIP() << "no vector unit";
    Source src;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), src.image);
    const Pos extent(src.image.extent(0), src.image.extent(1));
    const ovra::SqrtGradNoSmoothProcessor sqrtGrad(true);
    const ovra::LabGradNoSmoothProcessor labGrad(false);
    const Info whole[2] = {sqrtGrad(src.image), labGrad(src.image)};
    ovra::ColumnRing ring;
    for (int width : {7, 32}) {
        SCOPED_TRACE(testing::Message() << "strips of " << width);
        src.asked.clear();
        ASSERT_TRUE(
            ring.start(extent, width, src.strips(), streamsOf({&sqrtGrad, &labGrad}, extent), 64));
        EXPECT_TRUE(src.asked.empty());
        for (int px = 0; px < extent[0]; px += px < 40 ? 1 : 9) {
            for (int k = 0; k < 2; ++k) {
                const float* mag;
                const int* ori;
                ring.column(k, px, mag, ori);
                ASSERT_EQ(0, std::memcmp(mag, &whole[k].magnitude(px, 0), 4 * extent[1]))
                    << "column " << px << " stream " << k;
                ASSERT_EQ(0, std::memcmp(ori, &whole[k].orientation(px, 0), 4 * extent[1]))
                    << "column " << px << " stream " << k;
            }
            // Column px waits for column px + 1 only.
            ASSERT_FALSE(src.asked.empty());
            EXPECT_LE(src.asked.back(), px + 1);
        }
    }
}

TEST(ColumnRing, ColumnsThatLeftTheRingOrLieOutsideTheImageThrowAndSizesThatDoNotFitAreRefused) {
    if (ovra::simd::active() == ovra::simd::Level::Scalar) GTEST_SKIP() << "no vector unit";
    Source src;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), src.image);
    const Pos extent(src.image.extent(0), src.image.extent(1));
    const ovra::RGBGradNoSmoothProcessor grad(true);
    ovra::ColumnRing ring;
    ASSERT_TRUE(ring.start(extent, 8, src.strips(), streamsOf({&grad}, extent), 16));
    const float* mag;
    const int* ori;
    ring.column(0, 40, mag, ori);  // made up to 46 at most: 31 .. 46 kept
    ring.column(0, 33, mag, ori);
    EXPECT_THROW(ring.column(0, 20, mag, ori), std::logic_error);
    EXPECT_THROW(ring.column(0, -1, mag, ori), std::logic_error);
    EXPECT_THROW(ring.column(0, extent[0], mag, ori), std::logic_error);
    EXPECT_THROW(ring.column(1, 41, mag, ori), std::logic_error);  // no second stream
    ring.column(0, extent[0] - 1, mag, ori);
    ring.clear();
    EXPECT_THROW(ring.column(0, extent[0] - 1, mag, ori), std::logic_error);
    // Rings that are no power of two, or too narrow for a strip and the column it waits for;
    // a processor without stream; an empty image: refused, no strip asked for.
    src.asked.clear();
    const ovra::SqrtGradProcessor smoothed(1.0f, true);
    EXPECT_FALSE(ring.start(extent, 8, src.strips(), streamsOf({&grad}, extent), 24));
    EXPECT_FALSE(ring.start(extent, 8, src.strips(), streamsOf({&grad}, extent), 8));
    EXPECT_FALSE(ring.start(extent, 8, src.strips(), streamsOf({&grad, &smoothed}, extent), 16));
    EXPECT_FALSE(ring.start(Pos(0, 5), 8, src.strips(), streamsOf({&grad}, extent), 16));
    EXPECT_FALSE(ring.active());
    EXPECT_TRUE(src.asked.empty());
}
