// Training-file streams of the converter and the format keyword table.

#include "fileformat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>

#include "descfilebytes.h"
#include "testutil.h"

namespace {

using testutil::Bytes;
using Vec = blitz::Array<float, 1>;

// Builds a one-dimensional float array holding the given values in order from index 0; an empty
// list gives a zero-length array, the same as Vec().
Vec vec(std::initializer_list<float> values) {
    Vec v(static_cast<int>(values.size()));
    int i = 0;
    for (float x : values) v(i++) = x;
    return v;
}

// ------------------------------------------------------------ keyword table

TEST(FileFormat, KeywordsMatchInFullIgnoringCase) {
    // Each keyword is paired with the code check returns; the three spellings of SVMLight all give
    // 2, so case does not matter, but the whole word must match.
    const std::pair<const char*, int> cases[] = {
        {"BiSVMLight", 1}, {"svmlight", 2}, {"SVMLIGHT", 2},   {"SVMLight", 2},
        {"gmean", 3},      {"BIGMEAN", 4},  {"EisenTabDel", 5}};
    for (const auto& c : cases) EXPECT_EQ(FileFormat::check(c.first), c.second) << c.first;
    // A prefix, a longer word and the empty string all throw, and the message quotes the argument
    // as given, so the empty one shows as ''.
    for (const char* bad : {"BiSVM", "BiSVMLightX", ""})
        EXPECT_EQ(testutil::exceptionWhere([&] { FileFormat::check(bad); }),
                  std::string("Error in file format argument. Format '") + bad +
                      "' is unsupported @ FileFormat::check()");
    // The default and the list of formats are compared as exact strings; the list keeps the order
    // of codes 1 to 5.
    EXPECT_EQ(FileFormat::defaultOption(), "BiSVMLight");
    EXPECT_EQ(FileFormat::supported(),
              "Supported formats are:\n       BiSVMLight\n       SVMLight\n       GMean\n"
              "       BiGMean\n       EisenTabDel\n");
}

TEST(FileFormat, FactoryRejectsUnknownCodes) {
    // Codes 0 and 6 lie just outside 1 to 5; both must throw before any file is created, which the
    // check on "o" below confirms.
    testutil::TempDir dir;
    for (int code : {0, 6})
        EXPECT_EQ(testutil::exceptionWhere(
                      [&] { getOutStream(code, dir.file("o"), false, false, false); }),
                  "Unspecified format specified @ getOutStream()");
    EXPECT_FALSE(testutil::fileExists(dir.file("o")));
}

// ------------------------------------------------------------ binary formats

TEST(BiSVMLight, HeaderCountsAreFilledInByFinish) {
    testutil::TempDir dir;
    const std::string path = dir.file("t.bsvm");
    {
        BiSVMLightOutStream<float, int> s(path, false, false, false);
        s.write(vec({1, 2}), 1, 0.5f, 7, "ignored");
        s.write(vec({3, 4}), -1);
        s.write(vec({5, 6}), -1, 2.0f, 0, nullptr);
        // finish prints how many records were written and their dimension; stdout is captured so
        // the exact text can be compared.
        EXPECT_EQ(testutil::captureStdout([&] { s.finish(); }), "Written 3 of dimension 2\n");
    }
    // With every flag off, the records hold only labels and values: the cost 0.5, query 7 and
    // comment "ignored" of the first write leave no byte in the file.
    Bytes e;
    e.i32(0x10000).i32(4).i32(3).i32(3).i32(2);
    e.i32(1).f32(1).f32(2).i32(-1).f32(3).f32(4).i32(-1).f32(5).f32(6);
    EXPECT_EQ(testutil::readFile(path), e.b);
    // 56 bytes is 5 header ints (20) plus 3 records of one label and two floats (12 each, 36).
    EXPECT_EQ(e.b.size(), 56u);
}

TEST(BiSVMLight, OptionalFieldsFollowTheValuesInOrder) {
    testutil::TempDir dir;
    const std::string path = dir.file("t.bsvm");
    {
        // All three optional fields are switched on, so every record written with the
        // five-argument form carries them.
        BiSVMLightOutStream<float, int> s(path, true, true, true);
        s.write(vec({1}), 1, 0.25f, 9, "abc");
        s.write(vec({2}), -1, 1.0f, 0, nullptr);
        s.write(vec({3}), -1, 1.0f, 0, "");
        s.write(vec({4}), 1);  // two-argument form: no optional field
        testutil::captureStdout([&] { s.finish(); });
    }
    Bytes e;
    // 0x1001A is 0x10000 + 0x10 + 0x8 + 0x2, the sum that the next test builds for comment, cost
    // and query together.
    e.i32(0x1001A).i32(4).i32(3).i32(4).i32(1);
    // After the label and values come the query, the cost, then the comment bytes ended by a zero
    // byte; a null comment and an empty one both write the zero byte alone.
    e.i32(1).f32(1).i32(9).f32(0.25f).raw("abc").u8(0);
    e.i32(-1).f32(2).i32(0).f32(1).u8(0);
    e.i32(-1).f32(3).i32(0).f32(1).u8(0);
    e.i32(1).f32(4);
    EXPECT_EQ(testutil::readFile(path), e.b);
}

TEST(BiSVMLight, EachFlagAloneAddsOnlyItsField) {
    struct Case {
        bool cost, comment, query;
        std::string tail;
    };
    // Each case turns on one flag, and its tail is the only field that flag adds after the label
    // and the value.
    const Case cases[] = {
        {true, false, false, Bytes().f32(0.5f).b},
        {false, true, false, Bytes().raw("c").u8(0).b},
        {false, false, true, Bytes().i32(3).b},
    };
    for (const Case& c : cases) {
        testutil::TempDir dir;
        const std::string path = dir.file("t.bsvm");
        {
            BiSVMLightOutStream<float, int> s(path, c.cost, c.comment, c.query);
            s.write(vec({1}), 1, 0.5f, 3, "c");
            testutil::captureStdout([&] { s.finish(); });
        }
        // The header word adds one bit for each flag on the base 0x10000; for example, cost alone
        // gives 0x10008.
        const int flags = 0x10000 + (c.comment ? 0x10 : 0) + (c.cost ? 0x8 : 0) + (c.query ? 2 : 0);
        EXPECT_EQ(testutil::readFile(path),
                  Bytes().i32(flags).i32(4).i32(3).i32(1).i32(1).i32(1).f32(1).b + c.tail);
    }
}

TEST(BinaryFormats, EmptyFilesHoldTheHeaderAlone) {
    testutil::TempDir dir;
    {
        BiSVMLightOutStream<float, int> s(dir.file("a"), false, false, false);
        // With no record written, the dimension is still 0 when finish reports it.
        EXPECT_EQ(testutil::captureStdout([&] { s.finish(); }), "Written 0 of dimension 0\n");
        BiGMeanOutStream<float, int> g(dir.file("b"));
        g.finish();
    }
    EXPECT_EQ(testutil::readFile(dir.file("a")),
              Bytes().i32(0x10000).i32(4).i32(3).i32(0).i32(0).b);
    // The BiGMean header is three ints, with no flag word in front of them.
    EXPECT_EQ(testutil::readFile(dir.file("b")), Bytes().i32(4).i32(0).i32(0).b);
}

TEST(BiGMean, ValuesWithoutLabelsUnderTheHeader) {
    testutil::TempDir dir;
    // The label is passed but never written: the files for labels 1 and -1 must be identical byte
    // for byte.
    for (int label : {1, -1}) {
        BiGMeanOutStream<float, int> g(dir.file("g" + std::to_string(label)));
        g.write(vec({1, 2}), label, 3.0f, 4, "x");
        g.write(vec({3, 4}), label);
        g.write(vec({5, 6}), label);
        g.finish();
    }
    // After the header come the six values of the three records, with no labels and no optional
    // fields.
    const std::string e = Bytes().i32(4).i32(3).i32(2).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).b;
    EXPECT_EQ(testutil::readFile(dir.file("g1")), e);
    EXPECT_EQ(testutil::readFile(dir.file("g-1")), e);
}

// The first record fixes the dimension, an empty one included; a later record of another
// length is refused without leaving a trace.
TEST(DimensionRule, UnequalVectorsAreRefusedInEveryCheckingFormat) {
    testutil::TempDir dir;
    const std::string path = dir.file("o");
    const std::function<std::unique_ptr<FormatOutStream<float, int>>()> makers[] = {
        [&] { return std::make_unique<BiSVMLightOutStream<float, int>>(path, true, true, true); },
        [&] { return std::make_unique<BiGMeanOutStream<float, int>>(path); },
        [&] { return std::make_unique<GMeanOutStream<float, int>>(path); },
        [&] { return std::make_unique<EisenTabDelOutStream<float, int>>(path); },
    };
    const char* locations[] = {"BiSVMLightOutStream::write()", "BiGMeanOutStream::write()",
                               "GMeanOutStream::write()", "EisenTabDelOutStream::write()"};
    for (int k = 0; k < 4; ++k) {
        // Each format is tried with a two-element first record and with an empty one; the empty
        // record still fixes the dimension at zero, so the three-element record is refused in both
        // cases.
        for (const Vec& first : {vec({1, 2}), Vec()}) {
            auto s = makers[k]();
            s->write(first, 1, 1.0f, 0, "a");
            s->finish();
            // The file as a single good record leaves it, the reference for the stream that meets
            // a refused record.
            const std::string before = testutil::readFile(path);
            auto t = makers[k]();
            t->write(first, 1, 1.0f, 0, "a");
            EXPECT_EQ(testutil::exceptionWhere([&] {
                          t->write(vec({1, 2, 3}), 1, 1.0f, 0, "a");
                      }),
                      std::string("Attempt to write unequal feature vector @ ") + locations[k]);
            // After the refusal, finish must leave the file exactly as one good record does: the
            // refused record adds no bytes and is not counted; stdout is captured because
            // BiSVMLight's finish prints its summary.
            testutil::captureStdout([&] { t->finish(); });
            EXPECT_EQ(testutil::readFile(path), before) << locations[k];
        }
    }
}

TEST(BinaryFormats, StreamDestroyedWithoutFinishKeepsZeroCounts) {
    testutil::TempDir dir;
    {
        BiSVMLightOutStream<float, int> s(dir.file("a"), false, false, false);
        s.write(vec({1, 2}), 1);
        GMeanOutStream<float, int> g(dir.file("b"));
        g.write(vec({1, 2}), 1);
    }
    // The record reached the file, but the counts in the header stay zero, because only finish
    // fills them in.
    EXPECT_EQ(testutil::readFile(dir.file("a")),
              Bytes().i32(0x10000).i32(4).i32(3).i32(0).i32(0).i32(1).f32(1).f32(2).b);
    // GMean starts the file with a line of 20 spaces that only finish overwrites with the counts.
    EXPECT_EQ(testutil::readFile(dir.file("b")).substr(0, 21), std::string(20, ' ') + "\n");
}

TEST(AllFormats, OpenAndWriteFailuresAreReported) {
    testutil::TempDir dir;
    // The parent directories do not exist, so opening the file fails in the constructor of either
    // stream family.
    const std::string missing = dir.file("no/such/dir/out");
    EXPECT_EQ(testutil::exceptionWhere([&] { BiGMeanOutStream<float, int> s(missing); }),
              "Unable to open file " + missing + " @ BinaryOutStream::constructor()");
    EXPECT_EQ(testutil::exceptionWhere([&] { SVMLightOutStream<float, int> s(missing); }),
              "Unable to open file " + missing + " @ AsciiOutStream::constructor()");
    // A pipe: the formats whose header is filled in at the end refuse it when they open it,
    // before anything is written into it; those of one line a record stream into it.
    const std::string pipe = dir.file("pipe");
    // mkfifo creates a named pipe; without it the cases below would test an ordinary file.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string notSeekable =
        "Unable to write file " + pipe +
        ": it must be a regular file that can be written at any place, not a pipe @ ";
    // The codes are those of getOutStream; an empty location means the format must stream into the
    // pipe without an exception.
    const struct {
        int code;
        std::string where;  // empty: written
    } pipeCases[] = {{1, "BinaryOutStream::constructor()"},
                     {2, ""},
                     {3, "GMeanOutStream::constructor()"},
                     {4, "BinaryOutStream::constructor()"},
                     {5, ""}};
    for (const auto& c : pipeCases) {
        testutil::PipeReader reader(pipe);
        const std::string text = testutil::exceptionWhere([&] {
            auto s = getOutStream(c.code, pipe, false, false, false);
            s->write(vec({1, 2}), 1);
            s->finish();
        });
        // The bytes that reached the pipe: non-empty for the streaming formats, empty for the
        // refused ones, which must throw before writing anything.
        const std::string bytes = reader.finish();
        if (c.where.empty()) {
            EXPECT_EQ(text, "no exception") << c.code;
            EXPECT_NE(bytes, "") << c.code;
        } else {
            EXPECT_EQ(text, notSeekable + c.where) << c.code;
            EXPECT_EQ(bytes, "") << c.code;
        }
    }
    // Writes to /dev/full fail for lack of space; the check is skipped where that device does not
    // exist.
    if (!testutil::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (int code = 1; code <= 5; ++code) {
        std::string text;
        // stdout is captured so that any summary printed by finish stays out of the test output.
        testutil::captureStdout([&] {
            text = testutil::exceptionWhere([&] {
                auto s = getOutStream(code, "/dev/full", false, false, false);
                s->write(vec({1, 2}), 1, 1.0f, 0, nullptr);
                s->finish();
            });
        });
        // Only the start of the message is fixed, since the failure may surface in write or in
        // finish, whose locations differ.
        EXPECT_NE(text.find("Unable to write file /dev/full @ "), std::string::npos)
            << code << ": " << text;
    }
}

// ------------------------------------------------------------ text formats

TEST(SVMLight, OneLinePerVectorWithLabelAndAllIndices) {
    testutil::TempDir dir;
    {
        SVMLightOutStream<float, int> s(dir.file("t"));
        s.write(vec({0.5f, -0.25f}), -1, 3.0f, 4, "c");
        s.write(Vec(), 1);
        s.write(vec({0.1f, 0, 1e-30f}), 1);
        s.finish();
    }
    // Values are widened to double and printed with 15 digits, so float 0.1 shows as
    // 1.000000014901161e-01; indices start at 1, zeros are written, each line ends in a space, and
    // an empty vector leaves the label and a space.
    EXPECT_EQ(testutil::readFile(dir.file("t")),
              "-1 1:5.000000000000000e-01 2:-2.500000000000000e-01 \n"
              "1 \n"
              "1 1:1.000000014901161e-01 2:0.000000000000000e+00 3:1.000000003171077e-30 \n");
}

TEST(GMean, CountLineOverTheRows) {
    testutil::TempDir dir;
    {
        GMeanOutStream<float, int> s(dir.file("empty"));
        s.finish();
        GMeanOutStream<float, int> t(dir.file("three"));
        t.write(vec({1, 2}), 1);
        t.write(vec({-3, 0.5f}), -1, 2.0f, 1, "x");
        t.write(vec({5, 6}), 1);
        t.finish();
    }
    // The count line holds rows then dimension, each right-aligned in ten characters, as setw(10),
    // a space and setw(9) reproduce below.
    EXPECT_EQ(testutil::readFile(dir.file("empty")), "         0         0\n");
    EXPECT_EQ(testutil::readFile(dir.file("three")),
              "         3         2\n"
              "1.000000000000000e+00 2.000000000000000e+00 \n"
              "-3.000000000000000e+00 5.000000000000000e-01 \n"
              "5.000000000000000e+00 6.000000000000000e+00 \n");
}

TEST(EisenTabDel, HeaderRowsThenOneRowPerVector) {
    testutil::TempDir dir;
    {
        EisenTabDelOutStream<float, int> e(dir.file("empty"));
        e.finish();
        EisenTabDelOutStream<float, int> s(dir.file("t"));
        s.write(vec({1, 2, 3}), 1);
        s.write(vec({0.5f, 0, -1}), -1, 2.0f, 1, "x");
        s.finish();
    }
    // An empty stream writes nothing at all, not even the header rows.
    EXPECT_EQ(testutil::readFile(dir.file("empty")), "");
    EXPECT_EQ(
        testutil::readFile(dir.file("t")),
        "UNIQID\tNAME\tGWEIGHT\tD00000\tD00001\tD00002\n"
        "EWEIGHT\t\t\t1\t1\t1\n"
        "V000000\t\t1\t1.000000000000000e+00\t2.000000000000000e+00\t3.000000000000000e+00\n"
        "V000001\t\t1\t5.000000000000000e-01\t0.000000000000000e+00\t-1.000000000000000e+00\n");
}

// The text writers against the stream formatting they replace (std::scientific, 15 digits, in
// the classic locale) on vectors of awkward values: signed zeros, infinities, NaNs of both
// signs, denormals, the extremes, exact ties and random bit patterns; every byte must match.
TEST(TextFormats, BytesEqualStreamFormattingForAnyValue) {
    // Fixed awkward values first: signed zeros, infinities, NaNs of both signs, denormals and the
    // extremes.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min(),
                                 -1e-40f,
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::max(),
                                 -3e38f,
                                 std::ldexp(1.0f, -24),
                                 0.1f,
                                 0.2f,
                                 1.0f,
                                 123456.7f,
                                 2e7f};
    std::mt19937 rng(5);
    // Each of the 3000 rounds adds a random bit pattern reinterpreted as a float, which can be a
    // NaN, infinity or denormal, and a plain value between 0 and 0.5.
    for (int i = 0; i < 3000; ++i) {
        const std::uint32_t b = static_cast<std::uint32_t>(rng());
        float v;
        std::memcpy(&v, &b, sizeof v);
        values.push_back(v);
        values.push_back(std::uniform_real_distribution<float>(0.0f, 0.5f)(rng));
    }
    // Only whole rows of 61 are taken: 17 + 6000 = 6017 values give 98 rows (5978 values), and the
    // last 39 are dropped.
    const int dim = 61;
    std::vector<Vec> rows;
    for (std::size_t i = 0; i + dim <= values.size(); i += dim) {
        Vec v(dim);
        for (int k = 0; k < dim; ++k) v(k) = values[i + static_cast<std::size_t>(k)];
        rows.push_back(v);
    }
    std::ostringstream svm, gmean, eisen;
    for (std::ostringstream* os : {&svm, &gmean, &eisen}) {
        // The classic locale fixes '.' as the decimal point and removes digit grouping, whatever
        // the process's global locale is.
        os->imbue(std::locale::classic());
        *os << std::scientific << std::setprecision(15);
    }
    gmean << std::setw(10) << rows.size() << ' ' << std::setw(9) << dim << '\n';
    eisen << "UNIQID\tNAME\tGWEIGHT";
    for (int j = 0; j < dim; ++j)
        eisen << "\tD" << std::setw(5) << std::setfill('0') << j << std::setfill(' ');
    eisen << "\nEWEIGHT\t\t";
    for (int j = 0; j < dim; ++j) eisen << "\t1";
    eisen << '\n';
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Odd rows get -1 and even rows their own index, so labels of several digits and negative
        // ones are both written.
        const int label = r % 2 ? -1 : static_cast<int>(r);
        svm << label << ' ';
        eisen << 'V' << std::setw(6) << std::setfill('0') << r << std::setfill(' ') << "\t\t1";
        for (int k = 0; k < dim; ++k) {
            // Widened to double as the writers print it, so every float maps to one exact expected
            // text.
            const double x = static_cast<double>(rows[r](k));
            svm << (k + 1) << ':' << x << ' ';
            gmean << x << ' ';
            eisen << '\t' << x;
        }
        svm << '\n';
        gmean << '\n';
        eisen << '\n';
    }

    testutil::TempDir dir;
    {
        SVMLightOutStream<float, int> a(dir.file("svm"));
        GMeanOutStream<float, int> b(dir.file("gmean"));
        EisenTabDelOutStream<float, int> c(dir.file("eisen"));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int label = r % 2 ? -1 : static_cast<int>(r);
            a.write(rows[r], label);
            b.write(rows[r], label);
            c.write(rows[r], label);
        }
        a.finish();
        b.finish();
        c.finish();
    }
    // EXPECT_TRUE on == keeps a mismatch from printing both large files in full.
    EXPECT_TRUE(testutil::readFile(dir.file("svm")) == svm.str());
    EXPECT_TRUE(testutil::readFile(dir.file("gmean")) == gmean.str());
    EXPECT_TRUE(testutil::readFile(dir.file("eisen")) == eisen.str());
}

}  // namespace
