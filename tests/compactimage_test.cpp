// Tests of ovra/compactimage.h: a byte-per-component copy of a colour image whose components are
// all integers 0..255.

#include "ovra/compactimage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ovra/hugepages.h"
#include "ovra/imageio.h"
#include "testutil.h"

namespace {

using ovra::Color;
using ovra::ColorImage;
using ovra::CompactImage;
using Size = blitz::TinyVector<int, 2>;

// Every component of the copy against the image's, in the packed order.
int byteMismatches(const CompactImage& copy, const ColorImage& image) {
    if (copy.extent()[0] != image.extent(0) || copy.extent()[1] != image.extent(1)) return -1;
    int bad = 0;
    const std::uint8_t* p = copy.data();
    for (int x = 0; x < image.extent(0); ++x)
        for (int y = 0; y < image.extent(1); ++y)
            for (int c = 0; c < 3; ++c, ++p)
                if (static_cast<float>(*p) != image(image.lbound(0) + x, image.lbound(1) + y)[c])
                    ++bad;
    return bad;
}

TEST(CompactImage, CopiesAPhotographByteForByte) {
    ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_48x36.png"), photo);
    const CompactImage copy(photo);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(byteMismatches(copy, photo), 0);
    // A view that is not stored column after column, and one that does not start at (0, 0).
    const ColorImage transposed = photo.transpose(1, 0);
    EXPECT_EQ(byteMismatches(CompactImage(transposed), transposed), 0);
    ColorImage based(Size(2, 3), Size(5, 7));
    based = Color(0, 128, 255);
    based(3, 5) = Color(1, 2, 3);
    EXPECT_EQ(byteMismatches(CompactImage(based), based), 0);
}

TEST(CompactImage, AnyComponentThatIsNotAnIntegerFrom0To255LeavesItEmpty) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Sizes whose components fill whole vectors, leave a tail, or are only a tail.
    for (const Size& size : {Size(1, 1), Size(3, 5), Size(16, 17), Size(43, 101)}) {
        ColorImage image(size);
        image = Color(255, 0, 17);
        EXPECT_FALSE(CompactImage(image).empty()) << size;
        for (float bad : {-0.0f, 0.5f, 254.75f, 256.0f, -1.0f, 1e10f, -1e10f, inf, nan}) {
            // First, middle and last component.
            for (long at : {0L, 3L * size[0] * size[1] / 2, 3L * size[0] * size[1] - 1}) {
                ColorImage spoilt(size);
                spoilt = image;
                reinterpret_cast<float*>(spoilt.data())[at] = bad;
                const CompactImage copy(spoilt);
                EXPECT_TRUE(copy.empty()) << size << " value " << bad << " at " << at;
                EXPECT_EQ(copy.data(), nullptr);
                EXPECT_EQ(copy.extent()[0] + copy.extent()[1], 0);
            }
        }
    }
    EXPECT_TRUE(CompactImage(ColorImage(0, 4)).empty());
    EXPECT_TRUE(CompactImage().empty());
}

TEST(CompactImage, ALargeCopyIsAdvisedForHugePagesWhereTheyAreWorthAsking) {
    if (!testutil::systemHasHugePages())
        GTEST_SKIP() << "the system maps no transparent huge pages";
    const bool huge = ovra::hugePagesWorthAsking();
    // 13.5 MB each: whole blocks of 2 MiB within, wherever the buffer starts.
    const Size size(3000, 1500);
    CompactImage written = CompactImage::ofExtent(size);
    ColorImage image(size);
    image = Color(1, 2, 3);
    const CompactImage copied(image);
    ASSERT_FALSE(copied.empty());
    const CompactImage* const copies[] = {&written, &copied};
    for (const CompactImage* copy : copies) {
        const std::uint8_t* middle = copy->data() + 3 * 1500 * 1500;
        // Small pages where huge ones are not worth asking for.
        EXPECT_NE(testutil::mappingFlags(middle).find(huge ? " hg " : " nh "), std::string::npos)
            << testutil::mappingFlags(middle);
    }
    EXPECT_EQ(byteMismatches(copied, image), 0);
}

}  // namespace
