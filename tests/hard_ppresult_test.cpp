// Tests of ovra/hard_ppresult.h: the hard-example list writer.

#include "ovra/hard_ppresult.h"

#include <gtest/gtest.h>

#include "ovra/exception.h"
#include "testutil.h"

using ovra::DetectInfo;

// Three windows with scores -0.5, 0.5 and -2.0: the threshold stage drops the 0.5 one, so the list
// gets two lines, each with the image name, a tab, four integers, the scale and the score.
TEST(HardExampleList, OneLinePerAcceptedWindowWithItsImageName) {
    testutil::TempDir dir;
    const std::string file = dir.file("hard.txt");
    ovra::ResultHolder h;
    h.push_back(new ovra::Th_ProcessResult(0.0f, 0));  // keeps scores below 0
    h.push2last(new ovra::Hard_PPResult(file));
    h(DetectInfo(-0.5f, 1.0f, 10, 20, 64, 128));
    h(DetectInfo(0.5f, 1.0f, 0, 0, 64, 128));
    h(DetectInfo(-2.0f, 1.5f, -4, 7, 96, 192));
    h.write("dir/my image.png");
    // Flushed line by line: complete before the end of the run.
    EXPECT_EQ(testutil::readFile(file),
              "dir/my image.png\t    10     20     64    128         1 -5.00000000e-01\n"
              "dir/my image.png\t    -4      7     96    192   1.50000 -2.00000000e+00\n");
    h.clear();
    h(DetectInfo(1.0f, 1.0f, 0, 0, 64, 128));
    h.write("empty.png");  // nothing accepted, nothing written
    h.finish();
    // Each line has 17 bytes of name and tab, 27 of integers, 10 of scale, 16 of score and a
    // newline, so 71 bytes twice makes 142.
    EXPECT_EQ(testutil::readFile(file).size(), 142u);
}

TEST(HardExampleList, ReportsOpenAndWriteFailures) {
    testutil::TempDir dir;
    // The directory "missing" is never created, so opening fails in the constructor.
    const std::string bad = dir.file("missing/hard.txt");
    try {
        ovra::Hard_PPResult l(bad);
        FAIL();
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Exception: Unable to open output file " + bad +
                                             "\t[ in Hard_PPResult::constructor() ]");
    }
    // /dev/full opens, but every write to it fails with no space left, so the failure shows up at
    // write time.
    ovra::Hard_PPResult full("/dev/full");
    std::list<DetectInfo> one(1, DetectInfo(0.5f, 1.0f, 1, 2, 3, 4));
    try {
        full.write(one.begin(), one.end(), "x.png");
        FAIL();
    } catch (const ovra::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Exception: Unable to write output file /dev/full\t[ in "
                     "Hard_PPResult::write() ]");
    }
}
