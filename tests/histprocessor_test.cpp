// Tests of ovra/histprocessor.h: histograms of values and arrays written as text.

#include "ovra/histprocessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "ovra/pohist.h"  // both histogram templates in one file
#include "testutil.h"

using ovra::HistProcessor;

namespace {

// Copies the counts into a vector, so the tests can index and sum them whatever container
// getCounts returns.
std::vector<long> countsOf(const HistProcessor& h) {
    const auto& c = h.histogram().getCounts();
    return std::vector<long>(c.begin(), c.end());
}

}  // namespace

// The arguments are a lower bound, a span and a width: a span of 40 at a width of 0.01 gives 40 /
// 0.01 = 4000 bins, and a histogram with no counts still writes a "0" line for every bin.
TEST(HistProcessor, ProgramRangeHas4000BinsAndWritesOneLinePerBin) {
    testutil::TempDir dir;
    HistProcessor h(dir.file("hist.txt"), -20, 40, 0.01f);
    EXPECT_EQ(h.histogram().binCount(), 4000);
    h.saveCounts();
    std::string expected;
    for (int i = 0; i < 4000; ++i) expected += "0\n";
    EXPECT_EQ(testutil::readFile(dir.file("hist.txt")), expected);
}

// Scores below the lower bound, NaN and -inf land in bin 0, and those at or past the top and +inf
// land in bin 3999. Indices are floored: -0.005 gives 1999.5, which falls in bin 1999.
TEST(HistProcessor, ScoresLandInTheirBins) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float score;
        int bin;
    } cases[] = {{-25, 0},       {-20, 0},          {nan, 0},       {-inf, 0},
                 {0, 2000},      {0.004999f, 2000}, {0.011f, 2001}, {-0.005f, 1999},
                 {19.99f, 3999}, {25, 3999},        {inf, 3999}};
    for (const Case& c : cases) {
        // A fresh processor for each case keeps exactly one count, and since saveCounts is never
        // called here, the file name is never used.
        HistProcessor h("unused", -20, 40, 0.01f);
        h(c.score);
        std::vector<long> counts = countsOf(h);
        // The sum of all bins must also be 1, so a score counted into two bins would fail.
        EXPECT_EQ(counts[c.bin], 1) << "score " << c.score;
        long total = 0;
        for (long v : counts) total += v;
        EXPECT_EQ(total, 1) << "score " << c.score;
    }
}

TEST(HistogramTemplates, BothCanBeUsedInOneFile) {
    // Built with the same layout as the processor, so 0 falls in the middle bin, 2000.
    ovra::CentredHistogram<ovra::DiscreteHistogram<long, float>> scores(-20, 40, 0.01f);
    EXPECT_EQ(scores.index(0.0f), 2000);
    ovra::PrecisionHistogram<float, float, 3> block(
        blitz::TinyVector<float, 3>(0, 0, 0), blitz::TinyVector<float, 3>(2, 2, 9),
        blitz::TinyVector<float, 3>(1, 1, 1), blitz::TinyVector<bool, 3>(false, false, true));
    EXPECT_EQ(block.nbins[2], 9);
}

// The bin count is ceil(1 / 0.3) = 4. By floor, 0.0 lands in bin 0, 0.31 in bin 1 and 0.7 in bin
// 2; the expected text then places 5.0 in bin 2 as well, which leaves bin 3 empty.
TEST(HistProcessor, RangeThatIsNotAWholeNumberOfWidthsGetsARoundedUpBinCount) {
    testutil::TempDir dir;
    HistProcessor h(dir.file("h"), 0, 1, 0.3f);
    EXPECT_EQ(h.histogram().binCount(), 4);
    h(0.7f);
    h(5.0f);
    h(0.0f);
    h(0.31f);
    h.saveCounts();
    EXPECT_EQ(testutil::readFile(dir.file("h")), "1\n1\n2\n0\n");
}

// With an empty name, 1.0 (bin (1 + 20) / 0.01 = 2100) is not counted, saveCounts writes no file,
// and toString gives only the bare name.
TEST(HistProcessor, EmptyFileNameCountsNothingAndWritesNothing) {
    testutil::TempDir dir;
    HistProcessor h("", -20, 40, 0.01f);
    EXPECT_FALSE(h.enabled());
    h(1.0f);
    h.saveCounts();
    EXPECT_EQ(countsOf(h)[2100], 0);
    EXPECT_EQ(h.toString(), "Histogram Processor");
}

// The first processor is destroyed without saveCounts. The second processor's later count and
// second save leave the first save's text unchanged.
TEST(HistProcessor, CountsAreWrittenOnceAndOnlyBySaveCounts) {
    testutil::TempDir dir;
    {
        HistProcessor h(dir.file("h"), 0, 2, 1);
        h(0.5f);
    }
    EXPECT_FALSE(testutil::fileExists(dir.file("h")));  // destruction only releases
    HistProcessor h(dir.file("h"), 0, 2, 1);
    h(1.5f);
    h.saveCounts();
    h(0.5f);
    h.saveCounts();
    EXPECT_EQ(testutil::readFile(dir.file("h")), "0\n1\n");
}

// Arrays without elements give an empty file, one number per line otherwise, in storage order.
TEST(WriteArray, OneNumberPerLineAndNothingForNoElements) {
    testutil::TempDir dir;
    // One array is default-constructed and one has extent zero; both must give an empty file.
    blitz::Array<int, 1> none, zero(0);
    blitz::Array<float, 2> grid(2, 2);
    grid = 1, 2, 3, 4.5f;
    // The file holds stale text beforehand, so an empty result shows that writeArray truncates it.
    testutil::writeFile(dir.file("old"), "stale\n");
    ovra::writeArray(dir.file("old"), none);
    EXPECT_EQ(testutil::readFile(dir.file("old")), "");
    ovra::writeArray(dir.file("zero"), zero);
    EXPECT_EQ(testutil::readFile(dir.file("zero")), "");
    ovra::writeArray(dir.file("grid"), grid);
    EXPECT_EQ(testutil::readFile(dir.file("grid")), "1\n2\n3\n4.5\n");
}

TEST(HistProcessor, FileErrorsAreReported) {
    testutil::TempDir dir;
    // The cases cover an open failure on a missing directory and a write failure on a device that
    // refuses writes. The messages name writeArray, which saveCounts uses.
    const std::string missing = dir.file("no/such/dir/h.txt");
    struct Case {
        std::string file;
        std::string what;
    } cases[] = {
        {missing, "Exception: Unable to open file: " + missing + "\t[ in writeArray<T,N> ]"},
        {"/dev/full", "Exception: Unable to write file: /dev/full\t[ in writeArray<T,N> ]"},
    };
    for (const Case& c : cases) {
        HistProcessor h(c.file, -20, 40, 0.01f);
        try {
            h.saveCounts();
            ADD_FAILURE() << "no error for " << c.file;
        } catch (const ovra::Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

TEST(HistProcessor, BadBinLayoutIsRefused) {
    // A zero width, a negative span and a span of 1e60 widths are all refused.
    EXPECT_THROW(HistProcessor("h", 0, 1, 0), ovra::Exception);
    EXPECT_THROW(HistProcessor("h", 0, -1, 0.1f), ovra::Exception);
    EXPECT_THROW(HistProcessor("h", 0, 1e30f, 1e-30f), ovra::Exception);
    // Layouts that would leave no bin at all: counting into them has nowhere to go.
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_THROW(HistProcessor("h", 0, 1, inf), ovra::Exception);
    EXPECT_THROW(HistProcessor("h", 0, 1e-40f, 1e10f), ovra::Exception);
    EXPECT_THROW(HistProcessor("h", 0, inf, 1), ovra::Exception);
    EXPECT_THROW(HistProcessor("h", std::nanf(""), 1, 0.1f), ovra::Exception);
}
