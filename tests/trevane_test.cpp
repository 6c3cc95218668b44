// The converter program end to end: help, version, option errors, the five output formats of a
// small positive/negative pair, and run errors with their exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "descfilebytes.h"
#include "extremerun.h"
#include "testutil.h"

namespace {

using testutil::Bytes;

// Runs the built trevane with the given arguments and returns its exit status with both captured
// output streams; every test except the help check goes through it.
testutil::RunResult trevane(const std::vector<std::string>& args) {
    return testutil::run(testutil::programPath("trevane"), args);
}

// Two positive records and one negative record of dimension 3.
class TrevaneRun : public ::testing::Test {
protected:
    // Before each test, writes two descriptor files of dimension 3: two positive records and one
    // negative record. Every value is exact in float (0.5, 0.25, 0.125 and small integers), so the
    // 15-digit texts expected below match byte for byte. The output path is only named here, so a
    // test can check whether a run created it.
    void SetUp() override {
        pos = dir.file("pos.desc");
        neg = dir.file("neg.desc");
        testutil::writeFile(pos, testutil::descFile({{0.5f, -1, 2}, {0, 0.25f, 3}}).bytes());
        testutil::writeFile(neg, testutil::descFile({{-0.5f, 1, 0.125f}}).bytes());
        out = dir.file("train.out");
    }
    testutil::TempDir dir;
    std::string pos, neg, out;
};

TEST(TrevaneCommandLine, HelpAndVersionExitWithOne) {
    // Run under a fixed invocation name: a long path of the build tree would wrap the usage line.
    testutil::RunResult help =
        testutil::runAs(testutil::programPath("trevane"), "trevane", {"--help"});
    EXPECT_EQ(help.status, 1);
    // rfind with start position 0 can only match at the very beginning, so this is a starts-with
    // test: the text must open with the program name underlined by '='.
    EXPECT_EQ(help.out.rfind("trevane\n=======\n", 0), 0u) << help.out;
    for (const char* part :
         {"Dump descriptor to SVM m/c format", "\nUsage: trevane [options]  outfile \n",
          "-p [ --posfile ]", "--plist", "positive comment list files", "(Default: BiSVMLight)",
          "(Default: -1) (Min: -1)", "(Default: 0) (Min: 0, Max: 9) verbose level",
          "Usage Issues:\n"
          "  'posfile'        positive descriptor file, directory, or a list file.\n"
          "  'negfile'        negative descriptor file, directory, or a list file.\n"
          "  'format'         specifies output file format. Supported formats are:\n"
          "       BiSVMLight\n       SVMLight\n       GMean\n       BiGMean\n"
          "       EisenTabDel\n"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    testutil::RunResult version = trevane({"--version"});
    EXPECT_EQ(version.status, 1);
    EXPECT_EQ(version.out.rfind("0.0.1\n", 0), 0u);
}

TEST(TrevaneCommandLine, OptionErrorsExitWithTwo) {
    // Each case must end with status 2 and a message on stderr starting "Error ". The cases are no
    // arguments, an option without an output file, verbose level 10 above its maximum 9, the
    // values -2 and -5 below their minimum, an unknown option, a non-numeric value for -P, and two
    // positional arguments.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-p", "x"},
        {"-v", "10", "o"},
        {"-P", "-2", "o"},
        {"--maxneg", "-5", "o"},
        {"--nosuch", "o"},
        {"-P", "many", "o"},
        {"o", "p"},
    };
    for (const auto& args : cases) {
        testutil::RunResult r = trevane(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]) << r.err;
        EXPECT_EQ(r.err.rfind("Error ", 0), 0u) << r.err;
    }
}

TEST_F(TrevaneRun, UnsupportedFormatIsCaughtAndWritesNothing) {
    // "BiSVM" is only a prefix of BiSVMLight and is refused. The refusal comes before anything
    // creates the output file. Its status is 1, as for other run errors, not the 2 of option
    // errors.
    testutil::RunResult r = trevane({"-f", "BiSVM", "-p", pos, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Caught Exception: Error in file format argument. Format 'BiSVM' is unsupported\t[ "
              "in FileFormat::check() ]\n");
    EXPECT_FALSE(testutil::fileExists(out));
}

TEST_F(TrevaneRun, EveryFormatOfAPositiveNegativePair) {
    const std::string e1 = "\t1.000000000000000e+00", t2 = "\t2.000000000000000e+00";
    struct Case {
        const char* format;
        std::string expected;
        std::string stdoutText;
    };
    // Format names match regardless of case, so "svmlight" and "BIGMEAN" are accepted. BiSVMLight
    // starts with five 32-bit integers, the last two holding the record count and the dimension
    // (both 3 here). Then each record follows as a label int (1 or -1) and its floats. BiGMean
    // keeps three header ints and drops the labels. Only BiSVMLight prints a summary line.
    const Case cases[] = {
        {"BiSVMLight",
         Bytes()
             .i32(0x10000)
             .i32(4)
             .i32(3)
             .i32(3)
             .i32(3)
             .i32(1)
             .f32(0.5f)
             .f32(-1)
             .f32(2)
             .i32(1)
             .f32(0)
             .f32(0.25f)
             .f32(3)
             .i32(-1)
             .f32(-0.5f)
             .f32(1)
             .f32(0.125f)
             .b,
         "Written 3 of dimension 3\n"},
        {"svmlight",
         "1 1:5.000000000000000e-01 2:-1.000000000000000e+00 3:2.000000000000000e+00 \n"
         "1 1:0.000000000000000e+00 2:2.500000000000000e-01 3:3.000000000000000e+00 \n"
         "-1 1:-5.000000000000000e-01 2:1.000000000000000e+00 3:1.250000000000000e-01 \n",
         ""},
        {"GMean",
         "         3         3\n"
         "5.000000000000000e-01 -1.000000000000000e+00 2.000000000000000e+00 \n"
         "0.000000000000000e+00 2.500000000000000e-01 3.000000000000000e+00 \n"
         "-5.000000000000000e-01 1.000000000000000e+00 1.250000000000000e-01 \n",
         ""},
        {"BIGMEAN",
         Bytes()
             .i32(4)
             .i32(3)
             .i32(3)
             .f32(0.5f)
             .f32(-1)
             .f32(2)
             .f32(0)
             .f32(0.25f)
             .f32(3)
             .f32(-0.5f)
             .f32(1)
             .f32(0.125f)
             .b,
         ""},
        {"EisenTabDel",
         "UNIQID\tNAME\tGWEIGHT\tD00000\tD00001\tD00002\n"
         "EWEIGHT\t\t\t1\t1\t1\n"
         "V000000\t\t1\t5.000000000000000e-01\t-1.000000000000000e+00\t2.000000000000000e+00\n"
         "V000001\t\t1\t0.000000000000000e+00\t2.500000000000000e-01\t3.000000000000000e+00\n"
         "V000002\t\t1\t-5.000000000000000e-01\t1.000000000000000e+00\t1.250000000000000e-01\n",
         ""},
    };
    // Every case writes to the same output path, positives first and then negatives. Among the
    // text formats only SVMLight keeps the labels. GMean opens with count and dimension
    // right-aligned in 10 columns. EisenTabDel puts a column-name row and a weight row of 1s
    // before rows named V000000 upward.
    for (const Case& c : cases) {
        testutil::RunResult r = trevane({"-f", c.format, "-p", pos, "-n", neg, out});
        EXPECT_EQ(r.status, 0) << c.format << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.stdoutText) << c.format;
        EXPECT_EQ(testutil::readFile(out), c.expected) << c.format;
    }
}

TEST_F(TrevaneRun, CostsCommentsAndVerboseSummary) {
    const std::string cost = dir.file("cost"), list = dir.file("list");
    testutil::writeFile(cost, "0.5 4");
    testutil::writeFile(list, "img_a\nimg_b\n");
    // With -v 4, each input file's record count and dimension are printed before the summary. The
    // cost file "0.5 4" gives the two positives costs 0.5 and 4 in order, and the list names img_a
    // and img_b become their comments. The negative, given neither, gets cost 1 and an empty
    // comment.
    testutil::RunResult r =
        trevane({"-v", "4", "-p", pos, "--pcost", cost, "--plist", list, "-n", neg, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Feature number        2\n\tFeature dimension     3\n\tDescriptor extent  16x "
              "16\nProcessed descriptors       2 from file " +
                  pos +
                  "\nFeature number        1\n\tFeature dimension     3\n\tDescriptor "
                  "extent  16x 16\nProcessed descriptors       1 from file " +
                  neg + "\nWritten 3 of dimension 3\n");
    Bytes e;
    // With costs and comments the first header int becomes 0x10018 instead of 0x10000. Each record
    // then carries, after its floats, a float cost and a NUL-terminated comment.
    e.i32(0x10018).i32(4).i32(3).i32(3).i32(3);
    e.i32(1).f32(0.5f).f32(-1).f32(2).f32(0.5f).raw("img_a").u8(0);
    e.i32(1).f32(0).f32(0.25f).f32(3).f32(4).raw("img_b").u8(0);
    e.i32(-1).f32(-0.5f).f32(1).f32(0.125f).f32(1).u8(0);
    EXPECT_EQ(testutil::readFile(out), e.b);
}

TEST_F(TrevaneRun, NoInputFilesGiveAnEmptyTrainingFile) {
    // With no -p or -n the run still succeeds and writes a header whose count and dimension are 0.
    testutil::RunResult r = trevane({out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Written 0 of dimension 0\n");
    EXPECT_EQ(testutil::readFile(out), Bytes().i32(0x10000).i32(4).i32(3).i32(0).i32(0).b);
}

TEST_F(TrevaneRun, RunErrorsAreCaughtWithExitOne) {
    const std::string bad = dir.file("bad.desc");
    testutil::writeFile(bad, "not a descriptor file");
    const std::string cut = dir.file("cut.desc");
    const std::string whole = testutil::descFile({{1, 2, 3}, {4, 5, 6}}).bytes();
    // Dropping the last 5 bytes cuts into the second record, so reading it fails part-way, in
    // next().
    testutil::writeFile(cut, whole.substr(0, whole.size() - 5));
    // Records past the count: a writer that failed before its count, a count too small, junk.
    const std::string unfinished = dir.file("unfinished.desc"), fewer = dir.file("fewer.desc"),
                      junk = dir.file("junk.desc");
    // counted holds two records, and its announced count is changed to make three bad files. junk
    // keeps count 2 but has 3 NUL bytes after the records; unfinished announces 0; fewer announces
    // 1.
    testutil::DescFile counted = testutil::descFile({{1, 2, 3}, {4, 5, 6}});
    testutil::writeFile(junk, counted.bytes() + std::string(3, '\0'));
    counted.recordCount = 0;
    testutil::writeFile(unfinished, counted.bytes());
    counted.recordCount = 1;
    testutil::writeFile(fewer, counted.bytes());
    // Builds the expected message from the file name, the announced count and the function in the
    // bracket. A count of 0 is caught by the constructor; a count short of the data is caught by
    // next().
    const auto beyond = [](const std::string& name, int count, const char* where) {
        return "Caught Exception: File " + name + " holds more data than its record count (" +
               std::to_string(count) +
               ") announces: an incomplete file, such as one from a run that failed, or a "
               "damaged one\t[ in RawDescIn::" +
               where + "() ]\n";
    };
    // The formats whose header counts are filled in at the end need a file that can be written
    // at any place: a pipe is refused before anything is written into it.
    const std::string pipe = dir.file("out.pipe");
    // The reader is set up before any run, and its finish() below returns whatever reached the
    // pipe.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    testutil::PipeReader reader(pipe);
    const std::string notSeekable =
        ": it must be a regular file that can be written at any place, not a pipe";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The formats whose header counts are filled in later (BiSVMLight by default, BiGMean and
    // GMean) refuse the pipe. The remaining cases cover a missing input, a text file that is not a
    // descriptor file, a folder given as input, the count mismatches, a truncated record, and an
    // output folder that does not exist.
    const std::vector<Case> cases = {
        {{"-p", pos, pipe},
         "Caught Exception: Unable to write file " + pipe + notSeekable +
             "\t[ in BinaryOutStream::constructor() ]\n"},
        {{"-f", "BiGMean", "-p", pos, pipe},
         "Caught Exception: Unable to write file " + pipe + notSeekable +
             "\t[ in BinaryOutStream::constructor() ]\n"},
        {{"-f", "GMean", "-p", pos, pipe},
         "Caught Exception: Unable to write file " + pipe + notSeekable +
             "\t[ in GMeanOutStream::constructor() ]\n"},
        {{"-p", dir.file("missing"), out},
         "Caught Exception: Unable to open input file " + dir.file("missing") +
             "\t[ in RawDescIn::constructor() ]\n"},
        {{"-n", bad, out},
         "Caught Exception: File " + bad +
             " does not look like a valid descriptor file\t[ in RawDescIn::constructor() ]\n"},
        {{"-p", dir.path(), out},
         "Caught Exception: Unable to open input file " + dir.path() +
             "\t[ in RawDescIn::constructor() ]\n"},
        {{"-p", pos, "-p", unfinished, out}, beyond(unfinished, 0, "constructor")},
        {{"-P", "5", "-p", fewer, out}, beyond(fewer, 1, "next")},
        {{"-n", junk, "-p", pos, out}, beyond(junk, 2, "next")},
        {{"-f", "GMean", "-p", pos, "-n", cut, out},
         "Caught Exception: Premature I/O error in file " + cut + "\t[ in RawDescIn::next() ]\n"},
        {{"-p", pos, dir.file("no/dir/out")},
         "Caught Exception: Unable to open file " + dir.file("no/dir/out") +
             "\t[ in BinaryOutStream::constructor() ]\n"},
        {{"-f", "SVMLight", "-p", pos, dir.file("no/dir/out")},
         "Caught Exception: Unable to open file " + dir.file("no/dir/out") +
             "\t[ in AsciiOutStream::constructor() ]\n"},
    };
    // The GMean run with the cut file is the last run to write out; the final two cases aim at a
    // missing folder. So after the loop, out still holds the 20-space line that the count fields
    // would have replaced.
    for (const Case& c : cases) {
        testutil::RunResult r = trevane(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(reader.finish(), "");
    // The GMean file of the failed run keeps its placeholder line.
    EXPECT_EQ(testutil::readFile(out).substr(0, 21), std::string(20, ' ') + "\n");
}

// An empty descriptor file adds no record and raises no error, whether given as positives or
// repeated as negatives. Only neg.desc's single record reaches the output.
TEST_F(TrevaneRun, AFileWithoutRecordsAddsNone) {
    const std::string empty = dir.file("empty.desc");
    testutil::DescFile none = testutil::descFile({});
    none.featureLength = 3;
    testutil::writeFile(empty, none.bytes());
    testutil::RunResult r = trevane({"-f", "SVMLight", "-p", empty, "-n", neg, "-n", empty, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::readFile(out),
              "-1 1:-5.000000000000000e-01 2:1.000000000000000e+00 3:1.250000000000000e-01 \n");
}

TEST_F(TrevaneRun, DescriptorFilesThroughPipes) {
    // Ignoring SIGPIPE keeps the test process alive if the reading side closes early; the writer's
    // write then fails instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string bytes = testutil::readFile(neg);
    // Opening a FIFO for writing blocks until a reader opens it. So the writer runs on its own
    // thread and is released when trevane opens the pipe as a negative file. join waits for the
    // write to end.
    std::thread writer([&] { testutil::writeFile(pipe, bytes); });
    testutil::RunResult r = trevane({"-f", "SVMLight", "-p", pos, "-n", pipe, out});
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::readFile(out),
              "1 1:5.000000000000000e-01 2:-1.000000000000000e+00 3:2.000000000000000e+00 \n"
              "1 1:0.000000000000000e+00 2:2.500000000000000e-01 3:3.000000000000000e+00 \n"
              "-1 1:-5.000000000000000e-01 2:1.000000000000000e+00 3:1.250000000000000e-01 \n");
}

TEST_F(TrevaneRun, TrainingFilesOfOneLineARecordStreamIntoPipes) {
    const std::string pipe = dir.file("out.pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Formats that write one line per record have no header count to fill in afterwards, so they
    // stream into a pipe. The piped text must equal the output of the same run into a regular
    // file.
    for (const char* format : {"SVMLight", "EisenTabDel"}) {
        SCOPED_TRACE(format);
        testutil::PipeReader reader(pipe);
        testutil::RunResult r = trevane({"-f", format, "-p", pos, "-n", neg, pipe});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(trevane({"-f", format, "-p", pos, "-n", neg, out}).status, 0);
        EXPECT_EQ(reader.finish(), testutil::readFile(out));
    }
}

TEST_F(TrevaneRun, WriteFailureIsAnError) {
    // Every write to /dev/full fails with no space left. Where the device is absent, the test is
    // skipped.
    if (!testutil::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* format : {"BiSVMLight", "EisenTabDel"}) {
        // A binary format and a text format must each end with status 1, report the write failure,
        // and print no "Written" summary.
        testutil::RunResult r = trevane({"-f", format, "-p", pos, "/dev/full"});
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_NE(r.err.find("Unable to write file /dev/full"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Written"), std::string::npos);
    }
}

// Each bound of the options, one past it, huge, negative and empty values, the program's memory
// bounded to 1 GiB: a legal value runs normally, any other ends the run with its message and
// status 1 or 2; never a crash, a sanitizer report or a huge allocation. "@pos" and "@neg" stand
// for the descriptor files, "@" for the scratch folder.
TEST_F(TrevaneRun, ExtremeOptionValuesAreRefusedOrRunWithinBounds) {
    const char* below = testutil::kBelowMin;
    const char* above = testutil::kAboveMax;
    // A null refusal means the run must succeed. -1 is the smallest count accepted and 2147483647
    // the largest int. -2 and the smallest int lie below the bound, and an empty count names the
    // option.
    const testutil::ExtremeCase cases[] = {
        {{"--maxpos", "-1", "--maxneg", "-1"}, nullptr},
        {{"--maxpos", "0", "--maxneg", "0"}, nullptr},
        {{"--maxpos", "2147483647", "--maxneg", "2147483647"}, nullptr},
        {{"--maxpos", "-2"}, below},
        {{"--maxneg", "-2147483648"}, below},
        {{"--maxpos", ""}, "'maxpos'"},
        {{"--verbose", "9"}, nullptr},
        {{"--verbose", "10"}, above},
        {{"--verbose", "-1"}, below},
        {{"--format", "EisenTabDel"}, nullptr},
        {{"--format", ""}, "Format '' is unsupported"},
        {{"--format", "BiSVMLight2"}, "Format 'BiSVMLight2' is unsupported"},
        {{"--posfile", ""}, "Unable to open input file "},
        {{"--pcost", "", "--plist", ""}, nullptr},
    };
    for (const testutil::ExtremeCase& c : cases) {
        // Each case starts from the pos and neg files, inserts its options after them and ends
        // with the output path. So a repeated option such as --posfile "" adds a second input.
        std::vector<std::string> args = {"-p", pos, "-n", neg};
        for (const std::string& a : testutil::extremeArgs({}, c.args, dir)) args.push_back(a);
        args.push_back(out);
        testutil::expectExtremeRun("trevane", args, c.args, c.refusal);
    }
}

}  // namespace
