// Tests of ovra/markimage.h: a painter on one loaded image that knows where the painted image goes.

#include "ovra/markimage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "ovra/exception.h"
#include "ovra/imageio.h"
#include "testutil.h"

using ovra::DetectInfo;
using ovra::IntColor;
using ovra::IntColorImage;
using ovra::MarkImage;

namespace {

// A uniform mid-grey image, so any pixel the painter changes differs from 128, 128, 128.
void writeGray(const std::string& file, int w, int h) {
    IntColorImage img(w, h);
    img = IntColor(128, 128, 128);
    ovra::ImageIO::write(file, img);
}

IntColorImage readBack(const std::string& file) {
    IntColorImage img;
    ovra::ImageIO::read(file, img);
    return img;
}

// Exact RGB match at column x, row y; the first index runs across the width, as extent(0) shows.
bool is(const IntColorImage& img, int x, int y, int r, int g, int b) {
    const IntColor& c = img(x, y);
    return c[0] == r && c[1] == g && c[2] == b;
}

// Passes the detections and the input image path to MarkImage::write, which loads, paints and
// saves.
void mark(MarkImage& m, const std::list<DetectInfo>& l, const std::string& image) {
    m.write(l.begin(), l.end(), image);
}

}  // namespace

// The second constructor flag selects directory output and the third turns the label off, as the
// later tests show. Here one image is written and labels are drawn.
TEST(MarkImage, DrawsTwoNestedBoxesAndALabelAtEachDetection) {
    testutil::TempDir dir;
    const std::string in = dir.file("in.png"), out = dir.file("marked.png");
    writeGray(in, 200, 300);
    MarkImage m(out, false, false);
    // The second box runs off the image and is clipped; the third has a 40-character label.
    mark(m,
         {DetectInfo(1.234f, 1.0f, 20, 30, 64, 128), DetectInfo(-0.5f, 1.0f, 170, -5, 64, 128),
          DetectInfo(-3e38f, 1.0f, 120, 160, 64, 128)},
         in);
    const IntColorImage img = readBack(out);
    ASSERT_EQ(img.extent(0), 200);
    ASSERT_EQ(img.extent(1), 300);
    // Left, right and bottom edges of the outer (yellow) and inner (magenta) outlines.
    EXPECT_TRUE(is(img, 20, 100, 128, 128, 128));
    // For x0 = 20 and width 64 the box covers columns 20 to 83: the yellow outline lies one pixel
    // inside at 21 and 82, the magenta one a further pixel in at 22 and 81. For y0 = 30 and height
    // 128 the bottom edges fall at 156 and 155.
    EXPECT_TRUE(is(img, 21, 100, 255, 255, 0));
    EXPECT_TRUE(is(img, 22, 100, 255, 0, 255));
    EXPECT_TRUE(is(img, 23, 100, 128, 128, 128));
    EXPECT_TRUE(is(img, 82, 100, 255, 255, 0));
    EXPECT_TRUE(is(img, 81, 100, 255, 0, 255));
    EXPECT_TRUE(is(img, 83, 100, 128, 128, 128));
    EXPECT_TRUE(is(img, 50, 156, 255, 255, 0));
    EXPECT_TRUE(is(img, 50, 155, 255, 0, 255));
    EXPECT_TRUE(is(img, 50, 157, 128, 128, 128));
    // The label: a black 36 x 15 box over the corner with light text in it.
    EXPECT_TRUE(is(img, 20, 30, 0, 0, 0));
    EXPECT_TRUE(is(img, 55, 44, 0, 0, 0));
    EXPECT_TRUE(is(img, 56, 44, 128, 128, 128));
    EXPECT_TRUE(is(img, 20, 45, 128, 128, 128));
    EXPECT_TRUE(is(img, 55, 45, 128, 128, 128));
    // Just right of the label the yellow top edge at row 31 shows again.
    EXPECT_TRUE(is(img, 56, 31, 255, 255, 0));
    // Pixels brighter than the grey inside the label area count as text.
    int bright = 0;
    for (int x = 20; x < 56; ++x)
        for (int y = 30; y < 45; ++y) bright += img(x, y)[0] > 128 ? 1 : 0;
    EXPECT_GT(bright, 10);
    // The clipped box: its left edge inside the image.
    EXPECT_TRUE(is(img, 171, 100, 255, 255, 0));
}

// The box is 2 by 2, too small for any outline pixel to land outside the label. The scores mix
// signs and have up to four integer digits, so the label must widen to fit them.
TEST(MarkImage, LabelBackgroundHoldsTheWholeScore) {
    // A detection too small for outlines: the label alone changes the image. It must change one
    // solid black rectangle at the corner, 15 high and at least 36 wide, with all of the text
    // inside it.
    testutil::TempDir dir;
    const std::string in = dir.file("in.png"), out = dir.file("marked.png");
    writeGray(in, 160, 60);
    const int x0 = 10, y0 = 20;
    for (float score : {1.23f, 19.93f, -0.08f, -19.93f, 123.45f, -1234.5f}) {
        MarkImage m(out, false, false);
        mark(m, {DetectInfo(score, 1.0f, x0, y0, 2, 2)}, in);
        const IntColorImage img = readBack(out);
        int width = 0, height = 0;
        while (is(img, x0 + width, y0, 0, 0, 0)) ++width;
        while (is(img, x0, y0 + height, 0, 0, 0)) ++height;
        EXPECT_GE(width, 36) << score;
        EXPECT_EQ(height, 15) << score;
        int text = 0, outside = 0, lastTextColumn = 0;
        // Every pixel outside the measured rectangle must still be grey. Inside it, bright pixels
        // count as text, and the rightmost of them is kept.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 160; ++x) {
                const bool inside = x >= x0 && x < x0 + width && y >= y0 && y < y0 + height;
                if (!inside && !is(img, x, y, 128, 128, 128)) ++outside;
                if (inside && img(x, y)[0] > 128) {
                    ++text;
                    lastTextColumn = std::max(lastTextColumn, x);
                }
            }
        EXPECT_EQ(outside, 0) << score;
        EXPECT_GT(text, 10) << score;
        // The background ends after the text: its last column is free of text.
        EXPECT_LT(lastTextColumn, x0 + width - 1) << score;
    }
}

// With an empty list the image is still saved, and every pixel of it is checked.
TEST(MarkImage, NoDetectionsSavesTheImageUnchangedAndNoTextDrawsNoLabel) {
    testutil::TempDir dir;
    const std::string in = dir.file("in.png");
    writeGray(in, 80, 140);
    MarkImage plain(dir.file("plain.png"), false, false);
    mark(plain, {}, in);
    const IntColorImage a = readBack(dir.file("plain.png"));
    for (auto it = a.begin(); it != a.end(); ++it)
        ASSERT_TRUE((*it)[0] == 128 && (*it)[1] == 128 && (*it)[2] == 128);

    MarkImage noText(dir.file("notext.png"), false, true);
    mark(noText, {DetectInfo(1.0f, 1.0f, 0, 0, 64, 128)}, in);
    const IntColorImage b = readBack(dir.file("notext.png"));
    // With the label off, the corner pixel stays grey and only the outline at 1, 1 appears.
    EXPECT_TRUE(is(b, 0, 0, 128, 128, 128));
    EXPECT_TRUE(is(b, 1, 1, 255, 255, 0));
}

// verifyImageOut creates the missing directory and warns on stderr. The output then takes the
// input's name with only the last extension swapped, "photo.one.png" becoming "photo.one.jpg".
TEST(MarkImage, DirectoryOutputIsNamedAfterTheInputAsJpeg) {
    testutil::TempDir dir;
    const std::string in = dir.file("photo.one.png"), outDir = dir.file("marks");
    writeGray(in, 80, 140);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(MarkImage::verifyImageOut(outDir, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING:: Directory " + outDir + " does not exist. Creating it.\n");
    MarkImage m(outDir, true, false);
    mark(m, {DetectInfo(1.0f, 1.0f, 0, 0, 64, 128)}, in);
    EXPECT_EQ(testutil::readFile(outDir + "/photo.one.jpg").substr(0, 2), "\xFF\xD8");  // JPEG
    EXPECT_EQ(m.toString(), "Mark Image Post Process Result");
}

// Rules: an empty target always fails, silently. With one input, a file path or a path whose
// parent is missing is accepted without checks. With several inputs, an existing directory is
// accepted, an existing file is refused with a warning, and a directory that cannot be created is
// refused; the last check confirms nothing was created.
TEST(MarkImage, VerifyImageOutChecksAndPreparesTheOutput) {
    testutil::TempDir dir;
    const std::string file = dir.file("file.jpg"), sub = dir.file("sub");
    testutil::writeFile(file, "x");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    const std::string orphan = dir.file("no/such");
    struct Case {
        std::string out;
        bool several;
        bool result;
        std::string warning;
    } cases[] = {
        {"", false, false, ""},
        {"", true, false, ""},
        {file, false, true, ""},
        {orphan, false, true, ""},
        {sub, true, true, ""},
        {file, true, false,
         "WARNING:: 'infile' is a directory/list,  thus 'outimage'=" + file +
             "' must also be a directory.Disabling image output.\n"},
        {orphan, true, false,
         "WARNING:: Unable to create output image directory " + orphan +
             "Disabling image output.\n"},
    };
    for (const Case& c : cases) {
        // stderr is captured per case, so each warning is matched on its own.
        testing::internal::CaptureStderr();
        EXPECT_EQ(MarkImage::verifyImageOut(c.out, c.several), c.result) << c.out;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.out;
    }
    EXPECT_FALSE(testutil::fileExists(orphan));
}

TEST(MarkImage, NeverOverwritesAnInputImage) {
    testutil::TempDir dir;
    const std::string a = dir.file("a.png");
    writeGray(a, 80, 140);
    const std::string before = testutil::readFile(a);

    // The same file under a "/./" spelling; write must recognise it as the input and throw before
    // saving, so the bytes compare equal afterwards.
    MarkImage same(dir.path() + "/./a.png", false, false);
    try {
        mark(same, {DetectInfo(1.0f, 1.0f, 0, 0, 64, 128)}, a);
        FAIL() << "input overwritten";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Exception: Output image would overwrite input image: " +
                                             a + "\t[ in MarkImage::write() ]");
    }
    EXPECT_EQ(testutil::readFile(a), before);
}

TEST(MarkImage, DeclaresTheImagesARunWrites) {
    testutil::TempDir dir;
    const std::string a = dir.file("a.png"), b = dir.file("sub/b.gif"), file = dir.file("f");
    testutil::writeFile(file, "x");
    // Single output keeps the given name. In directory mode the input base name gets ".jpg" and
    // "marked image of"; with the alignment flag set it keeps ".png" and reads "aligned image of".
    typedef std::vector<std::pair<std::string, std::string>> Outputs;  // name, description
    struct Case {
        std::string out;
        bool several;
        bool alignin;
        std::list<std::string> inputs;
        Outputs expect;
    };
    const Case cases[] = {
        {"", false, false, {a}, {}},
        {dir.file("x.jpg"), false, false, {a}, {{dir.file("x.jpg"), "marked image of " + a}}},
        {dir.path(),
         true,
         false,
         {a, b},
         {{dir.file("a.jpg"), "marked image of " + a},
          {dir.file("b.jpg"), "marked image of " + b}}},
        {dir.path(),
         true,
         true,
         {a, b},
         {{dir.file("a.png"), "aligned image of " + a},
          {dir.file("b.png"), "aligned image of " + b}}},
        // Several inputs and an output that is no directory: image output is off.
        {file, true, false, {a, b}, {}},
        // An image listed again, under any of its names, writes its own output once more.
        {dir.path(),
         true,
         false,
         {a, b, a, dir.path() + "/./a.png"},
         {{dir.file("a.jpg"), "marked image of " + a},
          {dir.file("b.jpg"), "marked image of " + b}}},
    };
    const std::vector<std::string> candidates = {dir.file("x.jpg"), dir.file("a.jpg"),
                                                 dir.file("b.jpg"), dir.file("a.png"),
                                                 dir.file("b.png"), file + "/a.jpg"};
    for (const Case& c : cases) {
        // Each declared output is found by making it an input of the run.
        for (const auto& o : c.expect) {
            ovra::RunFiles run;
            MarkImage::declareOutputs(run, c.out, c.several, c.alignin, c.inputs);
            run.input(o.first, "probe");
            EXPECT_EQ(testutil::exceptionWhat([&] { run.verify("here"); }),
                      "Exception: Output file " + o.first + " (" + o.second +
                          ") would overwrite input file " + o.first + " (probe)\t[ in here ]");
        }
        // Every candidate not expected is registered as an input; verify must stay silent, which
        // proves no other output was declared. The candidate under the plain file catches a
        // directory-style output below a non-directory.
        ovra::RunFiles run;
        MarkImage::declareOutputs(run, c.out, c.several, c.alignin, c.inputs);
        for (const std::string& name : candidates) {
            bool declared = false;
            for (const auto& o : c.expect) declared = declared || o.first == name;
            if (!declared) run.input(name, "probe");
        }
        EXPECT_EQ(testutil::exceptionWhat([&] { run.verify("here"); }), "(no exception)") << c.out;
    }
}

// Format checks apply only to a single output. The extension match ignores case, an empty
// extension is accepted, a directory is refused, and unknown or read-only formats are refused.
// With several inputs the given name is not checked for format.
TEST(MarkImage, RefusesAnOutputImageThatCannotBeSaved) {
    testutil::TempDir dir;
    struct Case {
        std::string out;
        bool several;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {"", false, ""},
        {dir.file("x.jpg"), false, ""},
        {dir.file("x.PNG"), false, ""},
        {dir.file("x."), false, ""},  // empty extension: saved as png
        {dir.path(), true, ""},
        {dir.file("x.xyz"), true, ""},  // several inputs: the names are the run's own
        {dir.path(), false, "Output image " + dir.path() + " is a directory"},
        {dir.file("x.xyz"), false,
         "No image saver for the format of output image " + dir.file("x.xyz")},
        // No '.': the whole name is taken for the format.
        {dir.file("x"), false, "No image saver for the format of output image " + dir.file("x")},
        {dir.file("x.gif"), false,
         "No image saver for the format of output image " +
             dir.file("x.gif")},  // read, never written
    };
    for (const Case& c : cases) {
        // exceptionWhat returns the thrown message, or "(no exception)" when nothing is thrown.
        const std::string what =
            testutil::exceptionWhat([&] { MarkImage::verifyOutputTarget(c.out, c.several); });
        EXPECT_EQ(what, c.message.empty() ? "(no exception)"
                                          : "Exception: " + c.message +
                                                "\t[ in MarkImage::verifyOutputTarget() ]")
            << c.out;
    }
}

TEST(MarkImage, ReportsUnreadableInputsAndOutputsThatCannotBeSaved) {
    testutil::TempDir dir;
    const std::string in = dir.file("in.png"), outDir = dir.file("gone");
    writeGray(in, 80, 140);
    // Construction succeeds although the directory is missing; the failure only appears when
    // saving, and an empty list still attempts the save.
    MarkImage m(outDir, true, false);
    try {
        mark(m, {}, in);  // the output directory does not exist
        FAIL() << "missing directory went unnoticed";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Exception: Unable to save file: " + outDir + "/in.jpg\t[ in ImageOp::save ]");
    }
    // A full disk: the image bytes cannot all be written.
    const std::string full = dir.file("full.jpg");
    // Opening the link succeeds, but writing the encoded bytes fails.
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    MarkImage toFull(full, false, false);
    try {
        mark(toFull, {DetectInfo(1.0f, 1.0f, 0, 0, 64, 128)}, in);
        FAIL() << "full disk went unnoticed";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Exception: Unable to save file: " + full + "\t[ in ImageOp::save ]");
    }
    // No stand-in file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".ovra-save"), std::string::npos);
    try {
        // An unreadable input fails while loading, before any painting, and is reported from the
        // painter's constructor; rfind at position 0 checks only the message prefix.
        mark(m, {}, dir.file("missing.png"));
        FAIL();
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(e.where(), "Painter::Constructor");
        EXPECT_EQ(e.message().rfind("Unable to load image ", 0), 0u);
    }
}
