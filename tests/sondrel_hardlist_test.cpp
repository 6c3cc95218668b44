// Reading hard-example lists: usable lines become entries, unusable ones are reported with
// their line number and left out, and the list is read once (a pipe works).

#include "sondrel_hardlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "testutil.h"

namespace {

TEST(HardList, UsableLinesAndReportsOfTheOthers) {
    testutil::TempDir dir;
    const std::string f = dir.file("hard.txt");
    testutil::writeFile(f,
                        "a.png\t    10     20     64    128       1.2  5.00000000e-01\n"  // 1
                        "\n"                                                              // 2
                        "b.png 1 2 3 4 1 -2\n"                                            // 3
                        "b.png 1 2 3 4 1\n"                                               // 4
                        "b.png 1 2 3 4 1 0.5 extra\n"                                     // 5
                        "my photo.png 1 2 3 4 1 0.5\n"                                    // 6
                        "b.png 1 x 3 4 1 0.5\n"                                           // 7
                        "b.png 1 2.5 3 4 1 0.5\n"                                         // 8
                        "b.png 1 2 3 99999999999 1 0.5\n"                                 // 9
                        "b.png 1 2 3 4 0 0.5\n"                                           // 10
                        "b.png 1 2 3 4 -1 0.5\n"                                          // 11
                        "b.png 1 2 3 4 abc 0.5\n"                                         // 12
                        "b.png 1 2 3 4 nan 0.5\n"                                         // 13
                        "b.png 1 2 3 4 inf 0.5\n"                                         // 14
                        "b.png 1 2 3 4 1 nan\n"                                           // 15
                        "   \t \n"                                                        // 16
                        "c.png -5 6 7 8 2.5 3\n"                                          // 17
                        "c.png 1 2 3 4 1 0.");                                            // 18, cut
    std::ostringstream warnings;
    const sondrel::HardList list = sondrel::readHardList(f, warnings);
    // The count covers every line read: the blank lines, the refused ones and the final line
    // without a line end, 18 in all.
    EXPECT_EQ(list.lines, 18);
    ASSERT_EQ(list.entries.size(), 3u);
    const sondrel::HardEntry& a = list.entries[0];
    EXPECT_EQ(a.image, "a.png");
    EXPECT_EQ(a.x, 10);
    EXPECT_EQ(a.y, 20);
    EXPECT_EQ(a.width, 64);
    EXPECT_EQ(a.height, 128);
    EXPECT_FLOAT_EQ(a.scale, 1.2f);
    EXPECT_FLOAT_EQ(a.score, 0.5f);
    EXPECT_EQ(a.line, 1);
    // Each entry keeps its line number in the file, not its position in the list.
    EXPECT_EQ(list.entries[1].line, 3);
    EXPECT_FLOAT_EQ(list.entries[1].score, -2.0f);
    EXPECT_EQ(list.entries[2].line, 17);
    EXPECT_EQ(list.entries[2].x, -5);
    // Every report is prefixed with the file name and the line number and ends with a newline.
    const std::string p = f + ":";
    EXPECT_EQ(warnings.str(),
              p + "4: expected 7 fields (image x y width height scale score), found 6\n" + p +
                  "5: expected 7 fields (image x y width height scale score), found 8\n" + p +
                  "6: expected 7 fields (image x y width height scale score), found 8\n" + p +
                  "7: y 'x' is not an integer\n" + p + "8: y '2.5' is not an integer\n" + p +
                  "9: height '99999999999' is not an integer\n" + p +
                  "10: scale '0' is not a positive number\n" + p +
                  "11: scale '-1' is not a positive number\n" + p +
                  "12: scale 'abc' is not a positive number\n" + p +
                  "13: scale 'nan' is not a positive number\n" + p +
                  "14: scale 'inf' is not a positive number\n" + p +
                  "15: score 'nan' is not a number\n" + p + "18: line cut off (no line end)\n");
}

TEST(HardList, ReadOnceFromAPipe) {
    // With SIGPIPE ignored, a write to the pipe after its reader closed it fails instead of ending
    // the whole test process.
    std::signal(SIGPIPE, SIG_IGN);
    testutil::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread while readHardList opens the other end.
    std::thread writer(
        [&] { testutil::writeFile(fifo, "a.png 1 2 3 4 1 0.5\nb.png 5 6 7 8 2 1\n"); });
    std::ostringstream warnings;
    const sondrel::HardList list = sondrel::readHardList(fifo, warnings);
    // Joined only after the read returns, since the writer cannot finish until the reader has
    // opened the pipe.
    writer.join();
    EXPECT_EQ(list.lines, 2);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[1].image, "b.png");
    EXPECT_EQ(warnings.str(), "");
}

TEST(HardList, OverlongLineIsReportedWithoutEndingTheList) {
    testutil::TempDir dir;
    const std::string f = dir.file("hard.txt");
    // The first line's name alone reaches the limit, so that line is over it. The second line's
    // name is 17 bytes shorter, which keeps the whole line under the limit.
    const std::string longName(sondrel::kMaxHardLineBytes, 'n');
    testutil::writeFile(f, longName + ".png 1 2 3 4 1 0.5\n" +
                               std::string(sondrel::kMaxHardLineBytes - 17, 'm') +
                               " 1 2 3 4 1 0.5\nb.png 5 6 7 8 2 1\n");
    std::ostringstream warnings;
    const sondrel::HardList list = sondrel::readHardList(f, warnings);
    EXPECT_EQ(list.lines, 3);
    // The longest line kept is used; the one past it is reported, and the list goes on.
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].line, 2);
    // The long name survives whole, so the kept line was not truncated.
    EXPECT_EQ(list.entries[0].image.size(), sondrel::kMaxHardLineBytes - 17);
    EXPECT_EQ(list.entries[1].image, "b.png");
    EXPECT_EQ(warnings.str(), f + ":1: line longer than 1048576 bytes\n");
}

TEST(HardList, NulByteIsAReadError) {
    // /dev/zero is one line that never ends: refused at its first byte.
    testutil::TempDir dir;
    const std::string f = dir.file("hard.txt");
    // The explicit length of 39 keeps the embedded NUL and the bytes after it. The valid first
    // line does not save the list: the NUL makes the whole read fail.
    testutil::writeFile(f, std::string("a.png 1 2 3 4 1 0.5\nb.png\0 5 6 7 8 2 1\n", 39));
    // /dev/zero yields NUL bytes without end, so the reader must refuse at the first byte rather
    // than wait for a line end.
    for (const std::string& name : {f, std::string("/dev/zero")}) {
        std::ostringstream warnings;
        EXPECT_EQ(testutil::exceptionWhere([&] { sondrel::readHardList(name, warnings); }),
                  "Unable to read hard test case file " + name + " @ compute()");
    }
}

TEST(HardList, AFailingReadIsAReadErrorOfTheList) {
    // A file buffer reports an I/O error by throwing std::ios_base::failure, after the lines
    // before it were read: the list's own error, not the buffer's.
    struct FailingBuffer : std::streambuf {
        std::string text = "a.png 1 2 3 4 1 0.5\nb.png 5";
        // The whole text is exposed as already buffered, so underflow is reached only once it is
        // used up. That happens partway into "b.png 5", after the first line was handed out.
        FailingBuffer() { setg(&text[0], &text[0], &text[0] + text.size()); }
        int_type underflow() override {
            throw std::ios_base::failure("basic_filebuf::underflow error reading the file");
        }
    } buffer;
    std::istream in(&buffer);
    std::ostringstream warnings;
    int entries = 0;
    EXPECT_EQ(testutil::exceptionWhere([&] {
                  // This overload reads an open stream, uses the name only in messages and calls
                  // the callback once per usable entry as it is read.
                  sondrel::readHardList(in, "hard.txt", warnings,
                                        [&](const sondrel::HardEntry&) { ++entries; });
              }),
              "Unable to read hard test case file hard.txt @ compute()");
    // The first entry reached the callback before the failure ended the read.
    EXPECT_EQ(entries, 1);
}

TEST(HardList, MissingFilesAndDirectoriesAreErrorsNamingThem) {
    testutil::TempDir dir;
    std::ostringstream warnings;
    EXPECT_EQ(testutil::exceptionWhere([&] { sondrel::readHardList(dir.file("none"), warnings); }),
              "Unable to open hard test case file " + dir.file("none") + " @ compute()");
    // A directory is refused with the same open message as a missing file.
    EXPECT_EQ(testutil::exceptionWhere([&] { sondrel::readHardList(dir.path(), warnings); }),
              "Unable to open hard test case file " + dir.path() + " @ compute()");
}

}  // namespace
