// Tests of ovra/aligninimage.h: the best detection of each image cut out of the input image and
// saved, with a score histogram of the cuts.

#include "ovra/aligninimage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <string>

#include "ovra/exception.h"
#include "ovra/imageio.h"
#include "testutil.h"

using blitz::TinyVector;
using ovra::AlignInImage;
using ovra::DetectInfo;
using ovra::IntColor;
using ovra::IntColorImage;

namespace {

// A pattern that tells every pixel of a 200 x 300 image apart.
IntColor pattern(int x, int y) {
    return IntColor(x % 256, y % 256, (3 * x + 5 * y) % 256 + 0);
}

void writePattern(const std::string& file, int w = 200, int h = 300) {
    IntColorImage img(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) img(x, y) = pattern(x, y);
    ovra::ImageIO::write(file, img);
}

IntColorImage readBack(const std::string& file) {
    IntColorImage img;
    ovra::ImageIO::read(file, img);
    return img;
}

// Runs the writer on the records and returns what it printed on standard output.
std::string align(AlignInImage& a, const std::list<DetectInfo>& l, const std::string& image) {
    testing::internal::CaptureStdout();
    try {
        a.write(l.begin(), l.end(), image);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

AlignInImage makeAligner(const std::string& out, const std::string& hist = "",
                         TinyVector<int, 2> window = {64, 128}) {
    return AlignInImage(out, false, TinyVector<int, 2>(4, 4), window, hist, -20, 40, 0.01f);
}

// The crop must hold image pixel (x, y) at (x - ax, y - ay) inside the image; outside it
// the nearest covered pixel repeats, and a crop that covers nothing of the image is black.
void expectCrop(const IntColorImage& crop, int ax, int ay, int w, int h) {
    const int lox = std::max(ax, 0), loy = std::max(ay, 0);
    const int hix = std::min(ax + crop.extent(0) - 1, w - 1);
    const int hiy = std::min(ay + crop.extent(1) - 1, h - 1);
    const bool covers = lox <= hix && loy <= hiy;
    for (int u = 0; u < crop.extent(0); ++u)
        for (int v = 0; v < crop.extent(1); ++v) {
            const int x = std::min(std::max(u + ax, lox), hix);
            const int y = std::min(std::max(v + ay, loy), hiy);
            const IntColor want = covers ? pattern(x, y) : IntColor(0, 0, 0);
            ASSERT_TRUE(blitz::all(crop(u, v) == want)) << u << "," << v;
        }
}

}  // namespace

TEST(AlignInImage, CutsTheBestDetectionWithItsMarginAndPrintsItsDomain) {
    testutil::TempDir dir;
    const std::string in = dir.file("in.png"), out = dir.file("crop.png");
    writePattern(in);
    AlignInImage a(out, false, TinyVector<int, 2>(4, 4), TinyVector<int, 2>(64, 128), "", -20, 40,
                   0.01f);
    const std::string printed =
        align(a,
              {DetectInfo(0.5f, 1.0f, 100, 100, 64, 128), DetectInfo(2.0f, 1.0f, 0, 0, 64, 128),
               DetectInfo(2.0f, 1.0f, 50, 50, 64, 128)},
              in);
    // The first of the two best records, at the corner: the margin above and left of the
    // image repeats the first covered column and row.
    const IntColorImage crop = readBack(out);
    ASSERT_EQ(crop.extent(0), 72);
    ASSERT_EQ(crop.extent(1), 136);
    expectCrop(crop, -4, -4, 200, 300);
    EXPECT_EQ(printed, in + "     0      0     64    128         1 2.00000000e+00" +
                           std::string(1, '\0') + " Domain 2 [          0         0 ], 2 [ " +
                           "        67       131 ]" + std::string(1, '\0') + "\n");
    EXPECT_EQ(a.toString(), "Align Input Image Post Process Result");
}

TEST(AlignInImage, CropsPartlyOrWhollyOutsideTheImageReadNothingOutsideIt) {
    testutil::TempDir dir;
    const std::string in = dir.file("in.png");
    writePattern(in);
    struct Case {
        int x, y, w, h;
    } cases[] = {{170, 250, 64, 128},
                 {-30, 200, 64, 128},
                 {500, 600, 64, 128},
                 {-400, -400, 64, 128},
                 {-4, -4, 208, 308}};
    for (const Case& c : cases) {
        AlignInImage a = makeAligner(dir.file("crop.png"));
        align(a, {DetectInfo(1.0f, 1.0f, c.x, c.y, c.w, c.h)}, in);
        const IntColorImage crop = readBack(dir.file("crop.png"));
        ASSERT_EQ(crop.extent(0), c.w + 8);
        ASSERT_EQ(crop.extent(1), c.h + 8);
        expectCrop(crop, c.x - 4, c.y - 4, 200, 300);
    }
}

TEST(AlignInImage, EmptyListCutsTheCentredWindowOrNothing) {
    testutil::TempDir dir;
    const std::string in = dir.file("in.png"), hist = dir.file("hist");
    writePattern(in);
    AlignInImage a = makeAligner(dir.file("crop.png"), hist);
    const std::string printed = align(a, {}, in);
    expectCrop(readBack(dir.file("crop.png")), 68 - 4, 86 - 4, 200, 300);
    // (Standard output may already be in fixed notation from an earlier record.)
    EXPECT_EQ(printed.substr(in.size(), 28), "    68     86     64    128 ");
    EXPECT_EQ(printed.substr(in.size() + 38, 14), "0.00000000e+00");

    AlignInImage tooSmall = makeAligner(dir.file("none.png"), "", TinyVector<int, 2>(201, 128));
    EXPECT_EQ(align(tooSmall, {}, in), "");
    EXPECT_FALSE(testutil::fileExists(dir.file("none.png")));

    // The centred window's score is not counted; a detection's is.
    align(a, {DetectInfo(0.004f, 1.0f, 0, 0, 64, 128)}, in);
    a.finish();
    const std::string counts = testutil::readFile(hist);
    std::string expected;
    for (int i = 0; i < 4000; ++i) expected += i == 2000 ? "1\n" : "0\n";
    EXPECT_EQ(counts, expected);
}

TEST(AlignInImage, DirectoryOutputIsNamedAfterTheInputAsPng) {
    testutil::TempDir dir;
    const std::string in = dir.file("shot.v2.jpg");
    writePattern(in);
    AlignInImage a(dir.path(), true, TinyVector<int, 2>(0, 0), TinyVector<int, 2>(64, 128), "", -20,
                   40, 0.01f);
    align(a, {DetectInfo(1.0f, 1.0f, 10, 10, 64, 128)}, in);
    EXPECT_EQ(testutil::readFile(dir.file("shot.v2.png")).substr(1, 3), "PNG");
}

TEST(AlignInImage, FailuresAreReportedBeforeAnythingIsWritten) {
    testutil::TempDir dir;
    const std::string in = dir.file("in.png");
    writePattern(in);
    const std::string before = testutil::readFile(in);
    const std::list<DetectInfo> one{DetectInfo(1.0f, 1.0f, 0, 0, 64, 128)};

    AlignInImage same = makeAligner(in);
    try {
        align(same, one, in);
        FAIL() << "input overwritten";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Exception: Output image would overwrite input image: " +
                                             in + "\t[ in AlignInImage::write() ]");
    }
    EXPECT_EQ(testutil::readFile(in), before);

    const std::string full = dir.file("full.png");
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    AlignInImage toFull = makeAligner(full);
    try {
        align(toFull, one, in);
        FAIL() << "full disk went unnoticed";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Exception: Unable to save file: " + full + "\t[ in ImageOp::save ]");
    }

    AlignInImage gone = makeAligner(dir.file("gone/crop.png"));
    EXPECT_THROW(align(gone, one, in), ovra::Exception);
    try {
        align(gone, one, dir.file("missing.png"));
        FAIL();
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(e.where(), "ImageOp::read");
    }
    AlignInImage empty(dir.file("e.png"), false, TinyVector<int, 2>(0, 0),
                       TinyVector<int, 2>(64, 128), "", -20, 40, 0.01f);
    EXPECT_THROW(align(empty, {DetectInfo(1.0f, 1.0f, 0, 0, 0, 128)}, in), ovra::Exception);
}

// A crop is sized in 64 bits before it is allocated: more than 32767 pixels a side or more than
// 1 GiB of pixels (12 bytes each) is refused, naming the margin; nothing is written.
TEST(AlignInImage, CropsBeyondTheLargestImageAreRefused) {
    testutil::TempDir dir;
    const std::string in = dir.file("in.png"), out = dir.file("crop.png");
    writePattern(in, 16, 16);
    struct Case {
        TinyVector<int, 2> margin;
        const char* size;  // the crop's size in the message
    };
    const Case cases[] = {
        {{4722, 4722}, "9460x9460 pixels with alignmargin 4722,4722"},  // 1073899200 bytes
        {{16376, 0}, "32768x16 pixels with alignmargin 16376,0"},
        {{2147483647, 2147483647}, "4294967310x4294967310 pixels"},
    };
    for (const Case& c : cases) {
        AlignInImage a(out, false, c.margin, TinyVector<int, 2>(16, 16), "", -20, 40, 0.01f);
        const std::string what =
            testutil::exceptionWhere([&] { align(a, {DetectInfo(1.0f, 1.0f, 0, 0, 16, 16)}, in); });
        EXPECT_EQ(what.rfind("Aligned image too large: " + in + " (" + c.size, 0), 0u) << what;
        EXPECT_NE(what.find("at most 32767 per side and 1073741824 bytes) @ AlignInImage::write()"),
                  std::string::npos)
            << what;
        EXPECT_FALSE(testutil::fileExists(out));
    }
}
