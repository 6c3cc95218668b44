// Tests of ovra/painter.h: a drawing canvas on one Imlib2 image with one TrueType font.

#include "ovra/painter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "ovra/exception.h"
#include "ovra/imageio.h"
#include "testutil.h"

namespace {

using ovra::ImageIO;
using ovra::IntColor;
using ovra::IntColorImage;
using ovra::Painter;

bool isColor(const IntColor& c, int r, int g, int b) {
    return c[0] == r && c[1] == g && c[2] == b;
}

class PainterTest : public ::testing::Test {
protected:
    // A uniform grey PNG of the given size; returns its path.
    std::string greyImage(int width, int height) {
        IntColorImage image(width, height);
        image = IntColor(100, 100, 100);
        const std::string file = dir.file("grey.png");
        ImageIO::write(file, image);
        return file;
    }

    // The canvas as pixels, through a saved PNG.
    IntColorImage pixels(const Painter& painter) {
        const std::string file = dir.file("canvas.png");
        EXPECT_TRUE(painter.save(file));
        IntColorImage image;
        ImageIO::read(file, image);
        return image;
    }

    testutil::TempDir dir;
};

// Capturing stderr around the constructor is how the test checks the font: an empty capture is
// taken to mean the TrueType font was found and nothing was printed.
TEST_F(PainterTest, DrawsABoxAndAScoreText) {
    testing::internal::CaptureStderr();
    Painter painter(greyImage(60, 40), Painter::ColorMode(0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the font was found
    // A new painter has fill off, so drawRect draws an outline until fill is set.
    EXPECT_FALSE(painter.fill);

    painter.setColor(255, 0, 0);
    // The width and height count pixels including both edges: x runs 5 to 5+36-1 = 40 and y runs 5
    // to 5+15-1 = 19, which are the bounds checked for the outline below.
    painter.drawRect(5, 5, 36, 15);
    painter.fill = true;
    painter.setColor(0, 255, 0);
    // With fill on, a 5 x 5 block covers x 45..49 and y 30..34, matching the test for block below.
    painter.drawRect(45, 30, 5, 5);
    painter.fill = false;
    painter.setColor(255, 255, 255);
    int textW = 0, textH = 0;
    // The reported size defines the text box (x from 8, y from 22) that the pixel loop treats as
    // the text's area.
    ASSERT_TRUE(painter.getTextSize("0.93", textW, textH));
    EXPECT_GT(textW, 5);
    EXPECT_GT(textH, 5);
    ASSERT_TRUE(painter.drawText("0.93", 8, 22));

    const IntColorImage image = pixels(painter);
    int textPixels = 0;
    for (int x = 0; x < 60; ++x) {
        for (int y = 0; y < 40; ++y) {
            const IntColor& c = image(x, y);
            // The outline is only its four one-pixel edges. The branch order gives the outline
            // first (unless in the text box), then the block, then the text box, and grey
            // elsewhere.
            const bool outline = (x >= 5 && x <= 40 && (y == 5 || y == 19)) ||
                                 (y >= 5 && y <= 19 && (x == 5 || x == 40));
            const bool block = x >= 45 && x < 50 && y >= 30 && y < 35;
            const bool text = x >= 8 && x < 8 + textW && y >= 22 && y < 22 + textH;
            if (outline && !text) {
                EXPECT_TRUE(isColor(c, 255, 0, 0)) << x << "," << y;
            } else if (block) {
                EXPECT_TRUE(isColor(c, 0, 255, 0)) << x << "," << y;
            } else if (text) {
                // Inside the text box the gaps between glyphs stay grey and are skipped. Changed
                // pixels must be lighter than 100 and have equal channels, as white blended over
                // grey would.
                if (!isColor(c, 100, 100, 100)) {
                    ++textPixels;
                    EXPECT_GT(c[0], 100);  // lighter: white blended over grey
                    EXPECT_EQ(c[0], c[1]);
                    EXPECT_EQ(c[1], c[2]);
                }
            } else {
                EXPECT_TRUE(isColor(c, 100, 100, 100)) << x << "," << y;
            }
        }
    }
    // More than ten changed pixels shows that glyphs were actually drawn, not just measured.
    EXPECT_GT(textPixels, 10);
}

TEST_F(PainterTest, PointsLinesAndBackgroundOnABlankCanvas) {
    // Blank canvas of 20 x 20 at depth 24, the same depth named in the pixmap error checked at the
    // end of LoadFailuresThrowAndKeepTheCanvas.
    Painter painter(20, 20, 24, Painter::Optimization(0));
    painter.fill = true;
    painter.setColor(0, 0, 0);
    // With fill on, fillBackground paints the whole canvas. With fill off (the next call) it draws
    // only the border: x or y equal to 0 or 19.
    painter.fillBackground();
    painter.fill = false;
    painter.setColor(255, 255, 255);
    painter.fillBackground();  // outline: the canvas border only
    painter.setColor(255, 0, 0);
    // A Cross of size 2 at (10,10) sets the two diagonals dx = ±dy for |dx| <= 2, five pixels
    // each.
    painter.drawPoint(10, 10, 2, Painter::Cross);
    painter.setColor(0, 0, 255);
    // A Plus of size 1 has three-pixel arms: x 3..5 on row 14 and y 13..15 on column 4.
    painter.drawPoint(4, 14, 1, Painter::Plus);
    // PointStyle(3) is not one of the named styles; the loop expects (15,4) to stay black.
    painter.drawPoint(15, 4, 1, Painter::PointStyle(3));  // draws nothing
    painter.setColor(0, 255, 0);
    // Size 0 with Pixel still sets the single pixel (15,15).
    painter.drawPoint(15, 15, 0, Painter::Pixel);

    const IntColorImage image = pixels(painter);
    for (int x = 0; x < 20; ++x) {
        for (int y = 0; y < 20; ++y) {
            const IntColor& c = image(x, y);
            const int dx = x - 10, dy = y - 10;
            // The border branch comes first, so the white border is expected even where another
            // shape's pixels would fall on it.
            if (x == 0 || y == 0 || x == 19 || y == 19)
                EXPECT_TRUE(isColor(c, 255, 255, 255)) << x << "," << y;
            else if ((dx == dy || dx == -dy) && dx >= -2 && dx <= 2)
                EXPECT_TRUE(isColor(c, 255, 0, 0)) << x << "," << y;
            else if ((y == 14 && x >= 3 && x <= 5) || (x == 4 && y >= 13 && y <= 15))
                EXPECT_TRUE(isColor(c, 0, 0, 255)) << x << "," << y;
            else if (x == 15 && y == 15)
                EXPECT_TRUE(isColor(c, 0, 255, 0));
            else
                EXPECT_TRUE(isColor(c, 0, 0, 0)) << x << "," << y;
        }
    }
}

TEST_F(PainterTest, BlankCanvasStartsBlack) {
    // Canvases made and released before leave their pixels behind in the allocator.
    for (int i = 0; i < 3; ++i) {
        // Each pass fills a canvas of the same size with a non-black colour and releases it, so
        // the final blank canvas reads black only if its constructor clears the pixels.
        Painter used(64, 64, 24, Painter::Optimization(0));
        used.fill = true;
        used.setColor(200, 150, 100);
        used.fillBackground();
        EXPECT_TRUE(isColor(pixels(used)(10, 10), 200, 150, 100));
    }
    Painter painter(64, 64, 24, Painter::Optimization(0));
    const IntColorImage image = pixels(painter);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 64; ++y) ASSERT_TRUE(isColor(image(x, y), 0, 0, 0)) << x << "," << y;
}

// Shapes far off the canvas, or so large that their ends leave the int range, draw what of them
// lies on the canvas and nothing else.
TEST_F(PainterTest, FarAndHugeShapesAreClippedToTheCanvas) {
    // Used as positions and sizes so that x + width or the far end of a line leaves the int range.
    const int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    struct Case {
        const char* what;
        std::function<void(Painter&)> draw;
        std::function<bool(int, int)> drawn;  // the pixels painted on the 20 x 20 canvas
    };
    const Case cases[] = {
        {"outline from inside to far right and below",
         [](Painter& p) {
             p.fill = false;
             // The right and bottom edges would lie beyond the canvas, so only the left edge (x 3,
             // y from 4) and the top edge (y 4, x from 3) show.
             p.drawRect(3, 4, kMax, kMax);
         },
         [](int x, int y) { return (x == 3 && y >= 4) || (y == 4 && x >= 3); }},
        {"filled from far left to far right",
         [](Painter& p) {
             p.fill = true;
             // Starting at -100000 with width kMax, the row span covers the whole canvas width;
             // height 2 fills rows 5 and 6.
             p.drawRect(-100000, 5, kMax, 2);
         },
         [](int, int y) { return y == 5 || y == 6; }},
        {"outline whose left and top edges are far off",
         [](Painter& p) {
             p.fill = false;
             // By the inclusive-edge rule the right and bottom edges are at kMin + kMax - 1 = -2,
             // so every edge is off the canvas.
             p.drawRect(kMin, kMin, kMax, kMax);
         },
         [](int, int) { return false; }},
        {"outline ending inside, starting far off",
         [](Painter& p) {
             p.fill = false;
             // The right edge is at (10 - kMax) + kMax - 1 = 9 and the bottom at 2 + 6 - 1 = 7.
             // The left edge is far off, so only column 9 and rows 2 and 7 up to x 9 remain.
             p.drawRect(10 - kMax, 2, kMax, 6);
         },
         [](int x, int y) {
             return (x == 9 && y >= 2 && y <= 7) || ((y == 2 || y == 7) && x <= 9);
         }},
        {"outline starting past the canvas", [](Painter& p) { p.drawRect(kMax, 0, kMax, 5); },
         [](int, int) { return false; }},
        {"line from far left", [](Painter& p) { p.drawLine(kMin, 8, 10, 8); },
         [](int x, int y) { return y == 8 && x <= 10; }},
        {"line between far ends", [](Painter& p) { p.drawLine(12, kMin, 12, kMax); },
         [](int x, int) { return x == 12; }},
        {"diagonal between far corners", [](Painter& p) { p.drawLine(kMin, kMin, kMax, kMax); },
         [](int x, int y) { return x == y; }},
        {"huge plus", [](Painter& p) { p.drawPoint(6, 7, kMax, Painter::Plus); },
         [](int x, int y) { return x == 6 || y == 7; }},
        {"ellipse centred far off", [](Painter& p) { p.drawEllipse(kMin, 5, 3, 3); },
         [](int, int) { return false; }},
        {"text far to the right", [](Painter& p) { p.drawText("Hello", kMax, 2); },
         [](int, int) { return false; }},
        {"text far to the left", [](Painter& p) { p.drawText("Hello", kMin, 2); },
         [](int, int) { return false; }},
    };
    // Each case draws red on a fresh black canvas, so red must appear exactly where drawn() says.
    // ASSERT_EQ ends the test at the first wrong pixel.
    for (const Case& c : cases) {
        Painter painter(20, 20, 24, Painter::Optimization(0));
        painter.setColor(255, 0, 0);
        c.draw(painter);
        const IntColorImage image = pixels(painter);
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 20; ++y)
                ASSERT_EQ(isColor(image(x, y), 255, 0, 0), c.drawn(x, y))
                    << c.what << " at " << x << "," << y;
    }
}

TEST_F(PainterTest, BlendsAStripOfAnotherImage) {
    // The solid blue source is wider than the 12-pixel canvas, so the strip's width is bounded by
    // the canvas.
    IntColorImage source(30, 10);
    source = IntColor(0, 0, 200);
    ImageIO::write(dir.file("source.png"), source);
    Painter painter(greyImage(12, 8), Painter::ColorMode(0));
    const ovra::PImage strip(dir.file("source.png"));
    // The strip starts at canvas row 2 and is 3 rows high, so rows 2, 3 and 4 turn blue over the
    // full width and all other rows stay grey.
    painter.drawImage(strip, 0, 2, 0, 0, -1, 3);  // width -1: the canvas's 12 pixels
    const IntColorImage image = pixels(painter);
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 8; ++y) {
            const bool inStrip = y >= 2 && y < 5;
            EXPECT_TRUE(inStrip ? isColor(image(x, y), 0, 0, 200)
                                : isColor(image(x, y), 100, 100, 100))
                << x << "," << y;
        }
}

// A source rectangle running far past both images blends just the part that both images hold.
TEST_F(PainterTest, BlendsTheOverlapOfFarReachingRectangles) {
    const int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    // Every source pixel gets its own colour (red 40x, green 60y), so any shift between source and
    // canvas shows up as a wrong colour.
    IntColorImage source(6, 4);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 4; ++y) source(x, y) = IntColor(40 * x, 60 * y, 200);
    ImageIO::write(dir.file("source.png"), source);
    const ovra::PImage patch(dir.file("source.png"));
    struct Case {
        int x, y, sourceX, sourceY, width, height;
        int dx, dy;  // canvas position of source pixel (0, 0); no pixel changes when dx is kMin
    };
    // At (2,1) the whole 6 x 4 patch lands on x 2..7, y 1..4. At (-3,2) only source columns 3..5
    // reach canvas x 0..2. The last three cases place the overlap off the canvas or past the
    // source, so nothing changes.
    const Case cases[] = {
        {2, 1, 0, 0, kMax, kMax, 2, 1},          {-3, 2, 0, 0, kMax, kMax, -3, 2},
        {kMin, 0, kMin, 0, kMax, kMax, kMin, 0},  // the overlap lies past the width
        {kMin, kMin, 0, 0, kMax, kMax, kMin, 0}, {0, 0, kMax, 0, 5, 5, kMin, 0},
    };
    for (const Case& c : cases) {
        Painter painter(greyImage(12, 8), Painter::ColorMode(0));
        painter.drawImage(patch, c.x, c.y, c.sourceX, c.sourceY, c.width, c.height);
        const IntColorImage image = pixels(painter);
        for (int x = 0; x < 12; ++x)
            for (int y = 0; y < 8; ++y) {
                const int sx = x - c.dx, sy = y - c.dy;
                const bool inPatch = c.dx != kMin && sx >= 0 && sx < 6 && sy >= 0 && sy < 4;
                const IntColor want = inPatch ? source(sx, sy) : IntColor(100, 100, 100);
                // Exact equality: the test expects source pixels to replace the grey with no
                // mixing.
                ASSERT_TRUE(isColor(image(x, y), want[0], want[1], want[2]))
                    << c.x << "," << c.y << " at " << x << "," << y;
            }
    }
}

TEST_F(PainterTest, SavesRepeatedlyAndInTheNamedFormat) {
    Painter painter(greyImage(10, 10), Painter::ColorMode(0));
    painter.setColor(255, 0, 0);
    painter.drawLine(0, 0, 9, 0);
    // The first two bytes FF D8 are the JPEG start-of-image marker, showing that the .jpg name
    // chose the JPEG format.
    ASSERT_TRUE(painter.save(dir.file("first.jpg")));
    EXPECT_EQ(testutil::readFile(dir.file("first.jpg")).substr(0, 2), "\xff\xd8");
    painter.drawLine(0, 9, 9, 9);
    // The name ends in a bare dot; per the test this saves as PNG, and the second save also holds
    // the first line drawn.
    ASSERT_TRUE(painter.save(dir.file("second.")));  // no extension: png
    IntColorImage second;
    ImageIO::read(dir.file("second."), second);
    EXPECT_TRUE(isColor(second(5, 0), 255, 0, 0));
    EXPECT_TRUE(isColor(second(5, 9), 255, 0, 0));
    EXPECT_TRUE(isColor(second(5, 5), 100, 100, 100));
    // A name with no dot at all is refused with an exception naming ImageOp::save.
    EXPECT_EQ(testutil::exceptionWhat([&] { painter.save(dir.file("noext")); }),
              "Exception: Unable to save file: " + dir.file("noext") + "\t[ in ImageOp::save ]");
}

TEST_F(PainterTest, FailedSavesThrowAndKeepTheCanvas) {
    Painter painter(greyImage(10, 10), Painter::ColorMode(0));
    const std::string jpg = dir.file("full.jpg"), png = dir.file("full.png");
    // Writes to /dev/full fail for lack of space, so these links make the JPEG and PNG writes
    // themselves fail after the file opens.
    ASSERT_EQ(::symlink("/dev/full", jpg.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", png.c_str()), 0);
    for (const std::string& name :
         {dir.file("gone/a.jpg"), dir.file("gone/a.png"), jpg, png, dir.file("a.xyz")}) {
        EXPECT_EQ(testutil::exceptionWhat([&] { painter.save(name); }),
                  "Exception: Unable to save file: " + name + "\t[ in ImageOp::save ]");
        // A failed save must neither create the missing directory nor leave a file for the unknown
        // .xyz extension.
        EXPECT_FALSE(testutil::fileExists(dir.file("gone")));
        EXPECT_FALSE(testutil::fileExists(dir.file("a.xyz")));
    }
    EXPECT_TRUE(isColor(pixels(painter)(5, 5), 100, 100, 100));
}

TEST_F(PainterTest, LoadFailuresThrowAndKeepTheCanvas) {
    const std::string missing = dir.file("missing.png");
    // A failed load must print nothing to stderr, not even a font message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(testutil::exceptionWhat([&] { Painter p(missing, Painter::ColorMode(0)); }),
              "Exception: Unable to load image " + missing + "\t[ in Painter::Constructor ]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no font message either

    Painter painter(greyImage(6, 4), Painter::ColorMode(0));
    EXPECT_THROW(painter.load(missing, Painter::ColorMode(0)), ovra::Exception);
    const std::string cut = dir.file("cut.png");  // a photograph cut off mid-data
    // Only the first 2000 bytes of a valid PNG are kept, so decoding fails partway through the
    // data.
    testutil::writeFile(
        cut, testutil::readFile(testutil::dataPath("chelsea_48x36.png")).substr(0, 2000));
    EXPECT_EQ(testutil::exceptionWhat([&] { painter.load(cut, Painter::ColorMode(0)); }),
              "Exception: Unable to load image " + cut + "\t[ in Painter::Constructor ]");
    // After both failed loads the painter still holds its earlier 6 x 4 grey canvas.
    const IntColorImage image = pixels(painter);
    EXPECT_EQ(image.extent(0), 6);
    EXPECT_TRUE(isColor(image(5, 3), 100, 100, 100));

    // A zero width is refused at construction with the sizes in fixed-width fields.
    EXPECT_EQ(testutil::exceptionWhat([] { Painter p(0, 480, 24, Painter::Optimization(0)); }),
              "Exception: Unable to create    0 X  480 pixmap at depth  24"
              "\t[ in Painter::Constructor ]");
}

TEST_F(PainterTest, TheColourIsSharedButCanvasesAreNot) {
    // Two painters on one file each own their canvas, and drawing never shows through to a
    // later read of the file.
    const std::string file = greyImage(8, 8);
    Painter first(file, Painter::ColorMode(0));
    first.setColor(255, 0, 0);
    // second never calls setColor; its rectangle is expected to come out red, the colour set
    // through first.
    Painter second(file, Painter::ColorMode(0));
    second.fill = true;
    second.drawRect(0, 0, 8, 8);
    EXPECT_TRUE(isColor(pixels(second)(4, 4), 255, 0, 0));
    // first's own canvas stays grey, and the file read back below is unchanged by either painter.
    EXPECT_TRUE(isColor(pixels(first)(4, 4), 100, 100, 100));
    IntColorImage fromFile;
    ImageIO::read(file, fromFile);
    EXPECT_TRUE(isColor(fromFile(4, 4), 100, 100, 100));
}

}  // namespace
