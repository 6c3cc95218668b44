// Tests of ovra/detectinfo.h: one scored window, or one fused detection, in input-image
// coordinates.

#include "ovra/detectinfo.h"

#include <gtest/gtest.h>

#include <sstream>

using ovra::DetectInfo;

TEST(DetectInfo, DefaultRecordIsAllZero) {
    DetectInfo d;
    EXPECT_EQ(d.score, 0.0f);
    EXPECT_EQ(d.scale, 0.0f);
    // The six int fields sum to 0.
    EXPECT_EQ(d.x + d.y + d.width + d.height + d.px + d.py, 0);
}

TEST(DetectInfo, FirstRecordOnAStreamShowsGeneralScaleLaterOnesFixed) {
    std::ostringstream os;
    DetectInfo d(0.5f, 1.2f, 10, 20, 64, 128, 8, 16);
    os << d << '\n' << d << '\n';
    // The four ints are right-aligned in width 6 and the score prints in scientific notation with
    // 8 digits. The first record's scale follows the stream's default notation, while the second
    // follows the fixed notation left behind by the first.
    EXPECT_EQ(os.str(),
              "    10     20     64    128       1.2 5.00000000e-01\n"
              "    10     20     64    128   1.20000 5.00000000e-01\n");

    std::ostringstream one;
    // The fixed form carries over to a different record as well, and a negative score keeps its
    // sign.
    one << DetectInfo(1.0f, 1.0f, 0, 0, 1, 1) << '|' << DetectInfo(-3.25e-7f, 1.0f, 0, 0, 1, 1);
    EXPECT_EQ(one.str(),
              "     0      0      1      1         1 1.00000000e+00|"
              "     0      0      1      1   1.00000 -3.25000002e-07");
    // The stream is left in fixed notation with precision 8.
    one.str("");
    // Fixed notation with 8 decimals turns 0.25 into 0.25000000.
    one << 0.25;
    EXPECT_EQ(one.str(), "0.25000000");
}

TEST(DetectInfo, EachStreamKeepsItsOwnState) {
    std::ostringstream a, b;
    DetectInfo d(2.0f, 1.0f, 1, 2, 3, 4);
    a << d;
    b << d;
    EXPECT_EQ(a.str(), b.str());
    // Two fresh streams each print the first-record form, with scale 1 padded to width 10.
    EXPECT_NE(a.str().find("         1 "), std::string::npos);
}

TEST(DetectInfo, NegativeCoordinatesKeepTheirSignInsideTheField) {
    std::ostringstream os;
    os << DetectInfo(0.5f, 1.0f, -12, -3, 64, 128);
    // Negative coordinates stay right-aligned in width 6, with the minus sign next to the digits.
    EXPECT_EQ(os.str().substr(0, 14), "   -12     -3 ");
}
