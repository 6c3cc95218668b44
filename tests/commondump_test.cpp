// The converter's options, normaliser keywords and conversion loop, run in-process.

#include "commondump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>

#include "descfilebytes.h"
#include "testutil.h"

namespace {

using testutil::Bytes;
using Names = std::vector<std::string>;

// A scratch directory with descriptor files whose records are numbered: record k of a file
// made with first value v holds (v + k, -(v + k)).
class Conversion : public ::testing::Test {
protected:
    // Each test starts from the same run state, so globals set by an earlier test or case cannot
    // leak into the next conversion.
    void SetUp() override { reset(); }
    void reset() {
        trevane::resetRunState();
        // -1 is the value the option parser leaves for both budgets (DumpOptions checks it) and
        // means no limit, so a fixture test converts every record unless it sets a budget.
        trevane::maxposvec = trevane::maxnegvec = -1;  // the options' defaults
    }
    // Reset again on the way out, because the tests outside this fixture parse options into the
    // same globals.
    void TearDown() override { trevane::resetRunState(); }

    // Writes `records` records of `length` floats each; only the first two values follow the
    // numbering and the rest stay 0. For example, desc("p1", 2, 10) holds (10, -10) and (11, -11),
    // and length 0 gives records with no values.
    std::string desc(const std::string& name, int records, float first, int length = 2) {
        std::vector<std::vector<float>> values;
        for (int k = 0; k < records; ++k) {
            std::vector<float> v(length, 0.0f);
            if (length > 0) v[0] = first + k;
            if (length > 1) v[1] = -(first + k);
            values.push_back(v);
        }
        testutil::DescFile f = testutil::descFile(values);
        // Set explicitly because a file with no records has no values to take the length from, and
        // EmptyFirstFileFixesTheFeatureLength needs that length in the header.
        f.featureLength = length;
        testutil::writeFile(dir.file(name), f.bytes());
        return dir.file(name);
    }
    // Writes a cost or comment side file as plain text and returns its path.
    std::string text(const std::string& name, const std::string& content) {
        testutil::writeFile(dir.file(name), content);
        return dir.file(name);
    }
    // Converts into SVMLight text (or the given format) and returns the file's content.
    std::string convert(int format = 2) {
        // Format 2 is SVMLight text, which line() reproduces; the other codes are checked only
        // against the bytes or text each test expects.
        trevane::formatType = format;
        trevane::outfile = dir.file("out");
        // Progress messages go to stdout and are kept so tests can match lines such as "Written 5
        // of dimension 2".
        stdoutText = testutil::captureStdout([] { trevane::compute(); });
        // Reached only if compute() returns; tests that expect an error wrap convert() in
        // exceptionWhere and read the out file themselves.
        return testutil::readFile(dir.file("out"));
    }

    testutil::TempDir dir;
    std::string stdoutText;
};

// One SVMLight line of a two-value record.
std::string line(int label, float v) {
    // Builds the expected text with the same formatting: labels as integers and values as doubles
    // in scientific notation with 15 digits.
    std::ostringstream os;
    os << std::scientific;
    os.precision(15);
    // For example, line(1, 10) gives "1 1:1.000000000000000e+01 2:-1.000000000000000e+01 \n", with
    // a space before the newline.
    os << label << " 1:" << double(v) << " 2:" << double(-v) << " \n";
    return os.str();
}

// ------------------------------------------------------------ keywords and options

TEST(NormalizerOption, KeywordsAndTheirNormalisers) {
    // The keywords are matched without regard to case and map to codes 0, 1 and 2.
    const std::pair<const char*, int> cases[] = {
        {"nonorm", 0}, {"NoNorm", 0}, {"NORML1", 1}, {"NormL2", 2}, {"norml2", 2}};
    for (const auto& c : cases) {
        const int code = trevane::NormalizerOption::check(c.first);
        EXPECT_EQ(code, c.second) << c.first;
        // The normaliser made from a code reports that same code back, so keyword, code and method
        // agree.
        EXPECT_EQ(trevane::makeNormalizer(code)->toMethod(), c.second);
    }
    // exceptionWhere yields the message followed by " @ " and the throwing function, and the whole
    // string is compared.
    EXPECT_EQ(testutil::exceptionWhere([] { trevane::NormalizerOption::check("NormL2Hys"); }),
              "Error in normalizer option argument. Method 'NormL2Hys' is unsupported @ "
              "NormalizerOption::check()");
    EXPECT_EQ(
        trevane::NormalizerOption::supported(),
        "supported normalization methods are:\n       NoNorm\n       NormL1\n       NormL2\n");
}

// Parses args with the converter's options; returns the status.
int parseDump(const Names& args, std::string* out = nullptr) {
    // Cleared first because list options accumulate across repeated flags and would otherwise keep
    // entries from an earlier parse.
    trevane::resetRunState();
    ovra::Cmdline cmdline(false, "", false);
    trevane::addCommonDumpOption(cmdline);
    // The out file is a required positional argument, so an empty argument list is an error
    // (status 2).
    cmdline.requiredArguments("outfile", ovra::option(&trevane::outfile), "out file", 1);
    std::vector<const char*> argv{"trevane"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream captured;
    // stdout and stderr go into one buffer so help text and error text are captured alike; both
    // are restored before returning.
    std::streambuf* oldOut = std::cout.rdbuf(captured.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(captured.rdbuf());
    // Statuses seen in these tests are 0 for success, 1 for --help and 2 for any refused argument.
    const int status = cmdline.parse(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    if (out) *out = captured.str();
    return status;
}

TEST(DumpOptions, ListsAccumulateAndDefaultsApply) {
    // A repeated -p adds a second entry instead of replacing the first.
    ASSERT_EQ(parseDump({"-p", "a", "-p", "b", "-n", "c", "--plist", "pl", "--nlist", "nl",
                         "--pcost", "pc", "--ncost", "nc", "o"}),
              0);
    EXPECT_EQ(trevane::posfile, (Names{"a", "b"}));
    EXPECT_EQ(trevane::negfile, (Names{"c"}));
    EXPECT_EQ(trevane::plistfile, (Names{"pl"}));
    EXPECT_EQ(trevane::nlistfile, (Names{"nl"}));
    EXPECT_EQ(trevane::pcostfile, (Names{"pc"}));
    EXPECT_EQ(trevane::ncostfile, (Names{"nc"}));
    // Options that are not given keep their defaults: BiSVMLight output, no budgets and verbosity
    // 0.
    EXPECT_EQ(trevane::whichFormat, "BiSVMLight");
    EXPECT_EQ(trevane::maxposvec, -1);
    EXPECT_EQ(trevane::maxnegvec, -1);
    EXPECT_EQ(trevane::verbose, 0);
    EXPECT_EQ(trevane::outfile, "o");
    // Leaves no parsed lists behind for later tests.
    trevane::resetRunState();
}

TEST(DumpOptions, BoundsOfTheNumericOptions) {
    // -v accepts up to 9, and -P and -N accept -1 (no limit) and 0 but nothing lower. A
    // non-number, an unknown option or a missing out file gives status 2.
    const std::pair<Names, int> cases[] = {
        {{"-v", "10", "o"}, 2}, {{"-P", "-2", "o"}, 2}, {{"-N", "-5", "o"}, 2},
        {{"-P", "-1", "o"}, 0}, {{"-P", "0", "o"}, 0},  {{"-v", "9", "o"}, 0},
        {{"-P", "x", "o"}, 2},  {{"--bogus", "o"}, 2},  {{}, 2},
    };
    // Cases are told apart in failure output only by their argument count.
    for (const auto& c : cases) EXPECT_EQ(parseDump(c.first), c.second) << c.first.size();
    trevane::resetRunState();
}

TEST(DumpOptions, HelpShowsTheUsageIssuesAndFormatDefault) {
    std::string out;
    // --help returns 1 instead of 0 and prints the usage section.
    EXPECT_EQ(parseDump({"--help"}, &out), 1);
    EXPECT_NE(out.find("Usage Issues:\n"
                       "  'posfile'        positive descriptor file, directory, or a list file.\n"
                       "  'negfile'        negative descriptor file, directory, or a list file.\n"
                       "  'format'         specifies output file format. Supported formats are:\n"
                       "       BiSVMLight\n       SVMLight\n       GMean\n       BiGMean\n"
                       "       EisenTabDel\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(Default: BiSVMLight)"), std::string::npos);
    trevane::resetRunState();
}

// ------------------------------------------------------------ conversion loop

TEST_F(Conversion, BudgetsLimitRecordsPerClass) {
    struct Case {
        const char* what;
        int maxpos, maxneg;
        std::string expected;
    };
    // Positives are p1 (10, 11) then p2 (20, 21); negatives are n1 (30, 31). A budget of 3 takes
    // 10, 11 and 20 and stops inside p2.
    const Case cases[] = {
        {"no limit", -1, -1,
         line(1, 10) + line(1, 11) + line(1, 20) + line(1, 21) + line(-1, 30) + line(-1, 31)},
        {"three positives", 3, -1,
         line(1, 10) + line(1, 11) + line(1, 20) + line(-1, 30) + line(-1, 31)},
        {"zero positives", 0, -1, line(-1, 30) + line(-1, 31)},
        {"zero negatives", -1, 0, line(1, 10) + line(1, 11) + line(1, 20) + line(1, 21)},
        {"one negative", 100, 1,
         line(1, 10) + line(1, 11) + line(1, 20) + line(1, 21) + line(-1, 30)},
    };
    // One set of files serves every case; only the lists and budgets change per case.
    const std::string p1 = desc("p1", 2, 10), p2 = desc("p2", 2, 20), n1 = desc("n1", 2, 30);
    const std::string unreadable = dir.file("unreadable");
    for (const Case& c : cases) {
        trevane::resetRunState();
        // Files that cannot be read: they must not be opened when the budget ends the pass
        // (after the last record it takes, or at once for a budget of 0).
        trevane::posfile = {p1, p2};
        // For budgets 1 to 3 the budget ends within p1 or p2, so a trailing unreadable file would
        // fail the conversion only if it were opened. The budget of 100 takes every record and
        // would open it, so it gets none.
        if (c.maxpos > 0 && c.maxpos <= 3) trevane::posfile.push_back(unreadable);
        // With a budget of 0 the unreadable file comes first, so not even the first file of the
        // class may be opened.
        if (c.maxpos == 0) trevane::posfile.insert(trevane::posfile.begin(), unreadable);
        trevane::negfile = {n1};
        if (c.maxneg == 0) trevane::negfile.insert(trevane::negfile.begin(), unreadable);
        trevane::maxposvec = c.maxpos;
        trevane::maxnegvec = c.maxneg;
        // Each class writes its records in file order, positives before negatives.
        EXPECT_EQ(convert(), c.expected) << c.what;
    }
}

TEST_F(Conversion, UnequalFeatureLengthNamesTheFile) {
    // Both files have one record; the second one's length differs from the first, which is 3780.
    trevane::posfile = {desc("a", 1, 1, 3780), desc("b", 1, 1, 1000)};
    trevane::formatType = 1;
    trevane::outfile = dir.file("out");
    std::string message;
    testutil::captureStdout(
        [&] { message = testutil::exceptionWhere([] { trevane::compute(); }); });
    EXPECT_EQ(message, "Unequal feature length in file " + dir.file("b") +
                           ". Expected feature length 3780, found feature length 1000 @ "
                           "writeData()");
    // The first file's record is in the file, but the header counts stay at their placeholders.
    const std::string out = testutil::readFile(dir.file("out"));
    // 20 header bytes plus one record holding its int label and 3780 floats, i.e. 20 + 4 + 15120 =
    // 15144. With no cost or comment files a record carries nothing else.
    EXPECT_EQ(out.size(), 20u + 4 + 4 * 3780);
    // Bytes 12 to 19 of the header hold the record count and the dimension. They are still 0
    // because the failure comes before they are written.
    EXPECT_EQ(out.substr(12, 8), Bytes().i32(0).i32(0).b);
}

TEST_F(Conversion, NonFiniteValuesAreRefusedNamingValueRecordAndFile) {
    struct Case {
        float value;
        const char* text;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c : {Case{std::numeric_limits<float>::quiet_NaN(), "nan"}, Case{inf, "inf"},
                          Case{-inf, "-inf"}}) {
        // reset() is needed per iteration because compute() throws and leaves the previous case's
        // lists and state behind.
        reset();
        // The second record's second value is damaged; the first record is written.
        testutil::DescFile f = testutil::descFile({{1.0f, -1.0f}, {3.0f, c.value}});
        testutil::writeFile(dir.file("bad"), f.bytes());
        trevane::posfile = {desc("good", 1, 5)};
        trevane::negfile = {dir.file("bad")};
        trevane::formatType = 2;
        trevane::outfile = dir.file("out");
        // Value and record positions in the message count from 1: the damaged float is the second
        // value of the second record.
        EXPECT_EQ(testutil::exceptionWhere([] { trevane::compute(); }),
                  "Value 2 of record 2 in file " + dir.file("bad") + " is " + c.text +
                      ", not a finite number @ writeData()");
        // Records written before the failing one remain: the positive (5) and the first negative
        // record (1).
        EXPECT_EQ(testutil::readFile(dir.file("out")), line(1, 5) + line(-1, 1));
    }
}

TEST_F(Conversion, LengthZeroIsNotMixedWithOtherLengths) {
    // In either order: the second length is an error naming its file.
    const std::string zero = desc("zero", 2, 0, 0), two = desc("two", 1, 1, 2);
    // Whichever file comes first sets the expected length, and the later file is the one named.
    const std::pair<Names, std::string> cases[] = {
        {{zero, two}, two + ". Expected feature length 0, found feature length 2"},
        {{two, zero}, zero + ". Expected feature length 2, found feature length 0"},
    };
    for (const auto& c : cases) {
        reset();
        trevane::posfile = c.first;
        std::string message;
        testutil::captureStdout([&] { message = testutil::exceptionWhere([&] { convert(); }); });
        EXPECT_EQ(message, "Unequal feature length in file " + c.second + " @ writeData()");
    }
}

TEST_F(Conversion, EmptyFirstFileFixesTheFeatureLength) {
    // The first file has no records but still sets length 5 from its header, so the two-value file
    // that follows is refused.
    trevane::posfile = {desc("empty", 0, 0, 5), desc("two", 1, 1, 2)};
    std::string message;
    testutil::captureStdout([&] { message = testutil::exceptionWhere([&] { convert(); }); });
    EXPECT_NE(message.find("Expected feature length 5, found feature length 2"), std::string::npos);
}

TEST_F(Conversion, CostsAndCommentsFollowTheirFiles) {
    trevane::posfile = {desc("p1", 3, 1), desc("p2", 1, 5)};
    // The cost file is read line by line for the records of the first positive file: 0.5 and 2,
    // then 1 once it runs out.
    trevane::pcostfile = {text("cost", "0.5\n2\n")};
    trevane::negfile = {desc("n1", 1, 7)};
    // An empty comment list gives each record an empty comment, written as just its terminating
    // zero byte.
    trevane::nlistfile = {text("list", "")};
    const std::string out = convert(1);
    Bytes e;
    // Header for five records of dimension 2. Compared with the no-cost header in the next test,
    // 0x8 marks the cost float that each record then carries.
    e.i32(0x10000 + 0x10 + 0x8).i32(4).i32(3).i32(5).i32(2);
    e.i32(1).f32(1).f32(-1).f32(0.5f).u8(0);  // cost from the file, no comment
    e.i32(1).f32(2).f32(-2).f32(2).u8(0);
    e.i32(1).f32(3).f32(-3).f32(1).u8(0);  // past the cost file: 1
    e.i32(1).f32(5).f32(-5).f32(1).u8(0);  // no cost file for the second positive file
    e.i32(-1).f32(7).f32(-7).f32(1).u8(0);
    EXPECT_EQ(out, e.b);
    EXPECT_EQ(stdoutText, "Written 5 of dimension 2\n");
}

TEST_F(Conversion, CommentsReachTheRecordsAndVerboseOutput) {
    trevane::posfile = {desc("p", 2, 1)};
    trevane::plistfile = {text("list", "first")};
    // Verbosity 6 adds a block per record with its cost, query id and comment ("None" when empty).
    trevane::verbose = 6;
    const std::string out = convert(1);
    Bytes e;
    // No cost file here, so the header lacks 0x8 and records hold only label, values and the
    // zero-ended comment.
    e.i32(0x10010).i32(4).i32(3).i32(2).i32(2);
    // The list has one word, so only the first record gets a comment.
    e.i32(1).f32(1).f32(-1).raw("first").u8(0);
    e.i32(1).f32(2).f32(-2).u8(0);
    EXPECT_EQ(out, e.b);
    EXPECT_NE(stdoutText.find("Created formated stream\n"), std::string::npos);
    EXPECT_NE(stdoutText.find("Read descriptor     0\nCost 1 QueryID 0 Comment first\n"),
              std::string::npos);
    EXPECT_NE(stdoutText.find("Read descriptor     1\nCost 1 QueryID 0 Comment None\n"),
              std::string::npos);
    EXPECT_NE(stdoutText.find("Processed descriptors       2 from file " + dir.file("p") + "\n"),
              std::string::npos);
    EXPECT_NE(stdoutText.find("Written 2 of dimension 2\nAll done \n"), std::string::npos);
}

// A record is stored with its own lower bound (its first index may be anything up to the end of
// the int range): every format writes its values from the first, as for lower bound 0.
TEST_F(Conversion, RecordsWithAnyLowerBoundConvertAsTheirValues) {
    const std::vector<float> values = {0.5f, -0.25f, 3.0f};
    // INT32_MIN and INT32_MAX - 3 are the extremes: with 3 values, INT32_MAX - 3 + 3 is exactly
    // INT32_MAX, the last end that fits in an int.
    const std::int32_t bounds[] = {5, -3, INT32_MIN, INT32_MAX - 3};
    testutil::DescFile f = testutil::descFile({values});
    // descFile made one record, but four are appended below, one per lower bound, so the header
    // count is set to match.
    f.recordCount = static_cast<int>(std::size(bounds));
    Bytes shifted, plain;
    // Both files share one header and differ only in how each record is stored.
    shifted.raw(f.head());
    plain.raw(f.head());
    for (std::int32_t base : bounds) {
        // The shifted layout writes a small prefix ending in the lower bound and the count of 3
        // before the floats, while the plain layout writes the floats alone.
        shifted.u8(4).i32(1).i32(base).i32(3);
        plain.floats(values);
        for (float v : values) shifted.f32(v);
    }
    testutil::writeFile(dir.file("shifted"), shifted.b);
    testutil::writeFile(dir.file("plain"), plain.b);
    // Every format is compared, with the file used as both classes so that positive and negative
    // labels are covered.
    for (int format = 1; format <= 5; ++format) {
        reset();
        trevane::posfile = {dir.file("plain")};
        trevane::negfile = {dir.file("plain")};
        const std::string want = convert(format);
        reset();
        trevane::posfile = {dir.file("shifted")};
        trevane::negfile = {dir.file("shifted")};
        EXPECT_EQ(convert(format), want) << "format " << format;
    }
}

TEST_F(Conversion, NoInputFilesStillCompleteTheOutput) {
    // No reset is needed between calls: each one rewrites the out file, and with no input files
    // only what each format writes for zero records remains.
    EXPECT_EQ(convert(4), Bytes().i32(4).i32(0).i32(0).b);
    EXPECT_EQ(convert(3), "         0         0\n");
    EXPECT_EQ(convert(5), "");
}

TEST_F(Conversion, UnreadableSideFilesAreErrorsNamingThem) {
    // A directory path stands for a side file that exists but cannot be read as text.
    testutil::TempDir sub;
    const std::string missing = dir.file("missing"), folder = sub.path();
    struct Case {
        bool cost;
        std::string file, message;
    };
    // Comment lists fail in writeData and cost files in readArray, each with its own wording and
    // the path named.
    const Case cases[] = {
        {false, missing, "Unable to open the list file " + missing + " @ writeData()"},
        {false, folder, "Unable to open the list file " + folder + " @ writeData()"},
        {true, missing, "Unable to open file: " + missing + " @ readArray"},
        {true, folder, "Unable to open file: " + folder + " @ readArray"},
    };
    for (const Case& c : cases) {
        reset();
        trevane::posfile = {desc("p", 1, 1)};
        (c.cost ? trevane::pcostfile : trevane::plistfile) = {c.file};
        std::string message;
        testutil::captureStdout([&] { message = testutil::exceptionWhere([&] { convert(); }); });
        EXPECT_EQ(message, c.message);
    }
}

// Writes `unit` again and again into the pipe `path` from a child process, up to `most` bytes;
// finish() tells whether the reader closed the pipe first (true) or took everything (false).
class EndlessPipe {
public:
    // The parent returns at once. The child's fopen of the FIFO blocks until a reader opens it,
    // and with SIGPIPE ignored a write after the reader closes fails instead of killing the child.
    EndlessPipe(const std::string& path, const std::string& unit, std::size_t most) : path(path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        child = ::fork();
        if (child != 0) return;
        ::signal(SIGPIPE, SIG_IGN);
        FILE* out = std::fopen(path.c_str(), "w");
        // Exit status 2 means the FIFO could not be opened for writing.
        if (!out) ::_exit(2);
        // Writing stops at the first failed write or flush (exit 0). Writing all `most` bytes
        // gives exit 1, meaning the reader consumed everything.
        for (std::size_t done = 0; done < most; done += unit.size())
            if (std::fwrite(unit.data(), 1, unit.size(), out) != unit.size() ||
                std::fflush(out) != 0)
                ::_exit(0);  // the reader is gone
        ::_exit(1);
    }
    // Returns true only when the child exited normally with status 0, i.e. a write failed because
    // the reading end was gone.
    bool finish() {
        // A child still waiting for a reader (the conversion never opened the pipe) is let go.
        const int unblock = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // A successful open of the read end releases a writer still blocked in fopen, and the read
        // end is closed again at once.
        if (unblock >= 0) ::close(unblock);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string path;
    pid_t child = -1;
};

TEST_F(Conversion, SideFilesAreReadOnlyAsFarAsTheRecords) {
    // Pipes that offer far more costs and comments than the two records take: the conversion
    // ends after the records and closes the pipes without reading them to their end.
    EndlessPipe costs(dir.file("costs"), "1.5\n", std::size_t(64) << 20);
    EndlessPipe words(dir.file("words"), "w ", std::size_t(64) << 20);
    trevane::posfile = {desc("p", 2, 1)};
    trevane::pcostfile = {dir.file("costs")};
    trevane::plistfile = {dir.file("words")};
    const std::string out = convert(1);
    EXPECT_TRUE(costs.finish());
    EXPECT_TRUE(words.finish());
    Bytes e;
    // Header with both the cost (0x8) and comment (0x10) bits, for two records of dimension 2.
    e.i32(0x10000 + 0x10 + 0x8).i32(4).i32(3).i32(2).i32(2);
    // Each record takes one cost line (1.5) and one word ("w") from its pipe.
    e.i32(1).f32(1).f32(-1).f32(1.5f).raw("w").u8(0);
    e.i32(1).f32(2).f32(-2).f32(1.5f).raw("w").u8(0);
    EXPECT_EQ(out, e.b);
}

TEST_F(Conversion, CommentListThatIsNoTextIsAnError) {
    // /dev/zero never ends a word: refused at its first byte instead of read without end; so is
    // a word of more than a mebibyte, while one of a mebibyte is a comment.
    const std::string longest(std::size_t(1) << 20, 'w');
    // In the second list "a" is the first record's comment, and the second record's word is the
    // mebibyte plus one more 'w', which is too long.
    const std::string lists[] = {"/dev/zero", text("long", "a " + longest + "w b\n")};
    for (const std::string& list : lists) {
        reset();
        // Three records, so the conversion reaches the over-long second word (and reads /dev/zero
        // for the first).
        trevane::posfile = {desc("p", 3, 1)};
        trevane::plistfile = {list};
        std::string message;
        testutil::captureStdout([&] { message = testutil::exceptionWhere([&] { convert(); }); });
        EXPECT_EQ(message, "Unable to read the list file " + list + " @ writeData()");
    }
    reset();
    trevane::posfile = {desc("p", 1, 1)};
    trevane::plistfile = {text("longest", longest)};
    // A word of exactly 1 MiB is accepted: 20 header bytes, a 12-byte record (label and two
    // floats), then the 1048576 comment bytes and their zero byte.
    EXPECT_EQ(convert(1).size(), 20u + 12 + longest.size() + 1);
}

TEST_F(Conversion, FillFilesExpandsDirectoriesListsAndDescriptorFiles) {
    testutil::TempDir sub;
    const std::string d = sub.file("one");
    testutil::writeFile(d, testutil::descFile({{1}}).bytes());
    const std::string list = text("list", d + "\n" + dir.file("missing") + "\n");
    std::list<std::string> files;
    std::ostringstream err;
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    // The arguments are a directory, a descriptor file and a list file, expanded in that order.
    trevane::fillFiles(files, Names{sub.path(), d, list});
    std::cerr.rdbuf(old);
    // Each of the three arguments yields d once, and duplicates are kept. The missing path in the
    // list is reported on stderr and skipped, not thrown.
    EXPECT_EQ(files, (std::list<std::string>{d, d, d}));
    EXPECT_NE(err.str().find("No such file or directory: " + dir.file("missing")),
              std::string::npos);
}

}  // namespace
