// Tests of ovra/list_ppresult.h: the detection list writer.

#include "ovra/list_ppresult.h"

#include <gtest/gtest.h>

#include "ovra/exception.h"
#include "testutil.h"

using ovra::DetectInfo;

namespace {
// The line written once for each image ahead of its records: seven zero fields, each right-aligned
// in six columns, so an image with no records still leaves a mark in the file.
const char* kSeparator = "     0      0      0      0      0      0      0\n";
}

// The threshold result comes first and the list writer is appended behind it, so only detections
// that pass the threshold reach the file. Each written record holds x, y, width, height, the
// scale, the score in exponent form and a trailing 1; "b.png" gets no detections and so writes
// only its separator.
TEST(DetectionList, SeparatorPerImageThenOneLinePerRecordWithTag) {
    testutil::TempDir dir;
    const std::string file = dir.file("out.txt");
    {
        ovra::ResultHolder h;
        h.push_back(new ovra::Th_ProcessResult(0.0f, 1));
        h.push2last(new ovra::List_PPResult(file, 1));
        h.clear();
        h(DetectInfo(0.5f, 1.0f, 10, 20, 64, 128));
        h(DetectInfo(-1.0f, 1.0f, 0, 0, 64, 128));  // rejected
        h(DetectInfo(2.5f, 1.2f, -8, -16, 76, 153));
        h.write("a.png");
        h.clear();
        h.write("b.png");
        h.clear();
        h(DetectInfo(1e-3f, 2.0f, 1, 2, 3, 4));
        h.write("c.png");
        h.finish();
    }
    // The file is read only after the scope has closed, once finish has run on the holder.
    EXPECT_EQ(testutil::readFile(file),
              std::string(kSeparator) +
                  "    10     20     64    128         1 5.00000000e-01   1\n"
                  "    -8    -16     76    153   1.20000 2.50000000e+00   1\n" +
                  kSeparator + kSeparator +
                  "     1      2      3      4   2.00000 1.00000005e-03   1\n");
}

TEST(DetectionList, ReportsOpenAndWriteFailures) {
    testutil::TempDir dir;
    // The parent directory does not exist, so opening fails in the constructor and the message
    // carries the full path.
    const std::string bad = dir.file("missing/out.txt");
    try {
        ovra::List_PPResult l(bad, 2);
        FAIL();
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Exception: Unable to open output file " + bad +
                                             "\t[ in List_PPResult::constructor() ]");
    }

    ovra::ResultHolder h;
    h.push_back(new ovra::ProcessResult);
    // /dev/full opens without error, but every write to it fails for lack of space.
    h.push2last(new ovra::List_PPResult("/dev/full", 2));
    h(DetectInfo(0.5f, 1.0f, 10, 20, 64, 128));
    h.write("a.png");  // still buffered
    try {
        // The buffered record is flushed here, so the write failure surfaces from finish and not
        // from write.
        h.finish();
        FAIL() << "a full disk went unnoticed";
    } catch (const ovra::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Exception: Unable to write output file /dev/full\t[ in "
                     "List_PPResult::finish() ]");
    }
}

// 2000 records overflow the writer's buffer during write itself, so the failure is thrown there
// without any call to finish.
TEST(DetectionList, WriteFailureIsReportedOnceTheBufferSpills) {
    ovra::List_PPResult l("/dev/full", 1);
    std::list<DetectInfo> many(2000, DetectInfo(0.5f, 1.0f, 1, 2, 3, 4));
    EXPECT_THROW(l.write(many.begin(), many.end(), "x"), ovra::Exception);
}
