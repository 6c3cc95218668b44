// Serialised array readers, text array readers and the descriptor file reader.

#include "rawdescio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "descfilebytes.h"
#include "testutil.h"

namespace {

using testutil::Bytes;
using testutil::DescFile;
using testutil::DescRecord;
using IntPair = blitz::TinyVector<int, 2>;

// Writes bytes to a scratch file and opens it as a binary input stream.
struct ByteFile {
    // Declared before path so that it is constructed first, since members are initialised in
    // declaration order and path's initialiser calls dir.file.
    testutil::TempDir dir;
    std::string path;
    explicit ByteFile(const std::string& bytes, const std::string& name = "f.bin")
        : path(dir.file(name)) {
        testutil::writeFile(path, bytes);
    }
};

// ------------------------------------------------------------ serialised arrays

TEST(SerialisedArray, FloatRecordReadsValuesAndLowerBound) {
    Bytes b;
    // A float record as these tests build it: a type byte (4 for float, as the mismatch messages
    // below show), the rank, the lower bound, the extent, then the values, so 1 + 4 + 4 + 4 + 3 *
    // 4 = 25 bytes.
    b.u8(4).i32(1).i32(0).i32(3).f32(1).f32(2).f32(3);
    ASSERT_EQ(b.b.size(), 25u);
    // Lower bound 5 and extent 3, so the values sit at indexes 5 to 7 rather than 0 to 2.
    b.u8(4).i32(1).i32(5).i32(3).f32(7).f32(8).f32(9);
    // An extent of 0 with no values: a 13-byte record, the header alone.
    b.u8(4).i32(1).i32(0).i32(0);
    ByteFile f(b.b);
    ovra::BiIStream in(f.path.c_str(), std::ios_base::binary, 512);
    blitz::Array<float, 1> a;
    in >> a;
    ASSERT_TRUE(in.good());
    ASSERT_EQ(a.extent(0), 3);
    EXPECT_EQ(a(0), 1.0f);
    EXPECT_EQ(a(2), 3.0f);
    in >> a;
    // The second read takes the stored lower bound, not the bounds the array had after the first
    // read.
    EXPECT_EQ(a.lbound(0), 5);
    EXPECT_EQ(a.ubound(0), 7);
    EXPECT_EQ(a(5), 7.0f);
    EXPECT_EQ(a(7), 9.0f);
    in >> a;
    // An empty record is a valid read: the stream does not fail and the array ends with no
    // elements.
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(a.size(), 0u);
    // Exactly the three records were consumed: 25 + 25 + 13 = 63 bytes.
    EXPECT_EQ(in.tellg(), 25 * 2 + 13);
}

TEST(SerialisedArray, LowerBoundsAtTheEndsOfTheIntRange) {
    // Bounds far apart in sign and size, read one after the other into the same arrays (in
    // place, as the descriptor reader reads records): no index arithmetic may overflow.
    const int lows[] = {INT_MIN, INT_MAX - 3, INT_MIN + 1, 0, INT_MIN};
    Bytes b;
    // Each float record starts at low with extent 3, so its last index is low + 2; the highest,
    // INT_MAX - 3 + 2, still fits in an int. The last value is low itself, which tells which
    // record was read.
    for (int low : lows) b.u8(4).i32(1).i32(low).i32(3).f32(1).f32(2).f32(float(low));
    // Rank-2 grid records of pairs with bounds (0, low) and extents (1, 2), so the second stored
    // pair, (3, 4), sits at (0, low + 1).
    for (int low : lows) b.u8(0).i32(2).i32(0).i32(low).i32(1).i32(2).i32(1).i32(2).i32(3).i32(4);
    // Grid records with bounds (low, 0) and a single pair, (5, 6), at (low, 0).
    for (int low : lows) b.u8(0).i32(2).i32(low).i32(0).i32(1).i32(1).i32(5).i32(6);
    ByteFile f(b.b);
    ovra::BiIStream in(f.path.c_str(), std::ios_base::binary, 512);
    // One array for all five records, so each read must rebase bounds left by a record whose low
    // was at the other end of the int range.
    blitz::Array<float, 1> a;
    for (int low : lows) {
        in >> a;
        ASSERT_TRUE(in.good()) << low;
        EXPECT_EQ(a.lbound(0), low);
        EXPECT_EQ(a(low), 1.0f) << low;
        EXPECT_EQ(a(low + 2), float(low)) << low;
        // The first stored element must be the one at the lower bound, whatever offset that bound
        // implies.
        EXPECT_EQ(*a.dataFirst(), 1.0f) << low;
    }
    blitz::Array<IntPair, 2> g;
    for (int low : lows) {
        in >> g;
        ASSERT_TRUE(in.good()) << low;
        EXPECT_EQ(g(0, low + 1)[1], 4) << low;
    }
    for (int low : lows) {
        in >> g;
        ASSERT_TRUE(in.good()) << low;
        EXPECT_EQ(g(low, 0)[0], 5) << low;
    }
}

TEST(SerialisedArray, GridElementsFollowStorageOrder) {
    Bytes b;
    // Extents (2, 1), then the pairs (1, 2) and (3, 4), so the second pair lands at (1, 0).
    b.u8(0).i32(2).i32(0).i32(0).i32(2).i32(1).i32(1).i32(2).i32(3).i32(4);
    // The same pairs with extents (1, 2): the second pair lands at (0, 1) and the first at (0, 0).
    b.u8(0).i32(2).i32(0).i32(0).i32(1).i32(2).i32(1).i32(2).i32(3).i32(4);
    ByteFile f(b.b);
    ovra::BiIStream in(f.path.c_str(), std::ios_base::binary, 512);
    blitz::Array<IntPair, 2> g;
    in >> g;
    ASSERT_EQ(g.extent(0), 2);
    ASSERT_EQ(g.extent(1), 1);
    EXPECT_EQ(g(1, 0)[0], 3);
    EXPECT_EQ(g(1, 0)[1], 4);
    in >> g;
    ASSERT_TRUE(in.good());
    ASSERT_EQ(g.extent(0), 1);
    ASSERT_EQ(g.extent(1), 2);
    EXPECT_EQ(g(0, 1)[0], 3);
    EXPECT_EQ(g(0, 0)[1], 2);
}

TEST(SerialisedArray, ExtentsAreReplacedOrOverwrittenInPlace) {
    Bytes b;
    // A double record (type byte 5) of rank 2 with bounds (0, 0) and extents (3, 4), followed by
    // the twelve doubles 0 to 11 as raw bytes.
    b.u8(5).i32(2).i32(0).i32(0).i32(3).i32(4);
    for (int k = 0; k < 12; ++k) {
        double d = k;
        b.raw(std::string(reinterpret_cast<const char*>(&d), 8));
    }
    // The record twice, so the second read meets the same extents as the first.
    ByteFile f(b.b + b.b);
    ovra::BiIStream in(f.path.c_str(), std::ios_base::binary, 512);
    // Allocated 4 x 3, so the first read must replace the extents with 3 x 4.
    blitz::Array<double, 2> a(4, 3);
    in >> a;
    ASSERT_EQ(a.extent(0), 3);
    ASSERT_EQ(a.extent(1), 4);
    // Element (1, 2) is stream value 1 * 4 + 2 = 6.
    EXPECT_EQ(a(1, 2), 6.0);  // last index fastest
    a = -1;
    // A blitz copy shares the storage, so it shows whether the next read reuses the buffer or
    // allocates a new one.
    blitz::Array<double, 2> shared = a;
    in >> a;
    // (2, 3) holds stream value 2 * 4 + 3 = 11 where -1 stood before the read.
    EXPECT_EQ(shared(2, 3), 11.0);  // same extents: the storage was overwritten in place
}

TEST(SerialisedArray, TypeAndRankMismatchesThrow) {
    Bytes dbl, grid, flt2;
    // Headers only: a double record of rank 1, a pair grid of rank 2 and a float record of rank 2,
    // each read below into an array of the wrong element type or rank.
    dbl.u8(5).i32(1).i32(0).i32(0);
    grid.u8(0).i32(2).i32(0).i32(0).i32(0).i32(0);
    flt2.u8(4).i32(2).i32(0).i32(0).i32(0).i32(0);
    // The suffix naming the reader that closes each of the three messages.
    const std::string loc = " @ operator>>(BiIStream,blitz::Array)";
    {
        ByteFile f(dbl.b);
        ovra::BiIStream in(f.path.c_str(), std::ios_base::binary, 512);
        blitz::Array<float, 1> a;
        // A float array meets the double record's type byte 5.
        EXPECT_EQ(testutil::exceptionWhere([&] { in >> a; }),
                  "BiIStream is not properly formatted, ID mismatch. Expected 4, found 5." + loc);
    }
    {
        ByteFile f(grid.b);
        ovra::BiIStream in(f.path.c_str(), std::ios_base::binary, 512);
        blitz::Array<double, 1> a;
        // A double array meets the grid's type byte 0.
        EXPECT_EQ(testutil::exceptionWhere([&] { in >> a; }),
                  "BiIStream is not properly formatted, ID mismatch. Expected 5, found 0." + loc);
    }
    {
        ByteFile f(flt2.b);
        ovra::BiIStream in(f.path.c_str(), std::ios_base::binary, 512);
        blitz::Array<float, 1> a;
        // The type byte matches here, so the error is the rank: a rank-1 array against a rank-2
        // record.
        EXPECT_EQ(testutil::exceptionWhere([&] { in >> a; }),
                  "BiIStream is not properly formatted, dimension mismatch" + loc);
    }
}

TEST(SerialisedArray, DamagedHeadsFailWithoutAllocating) {
    // A case is either cut short, which must only set the stream's fail state, or inconsistent,
    // which must throw; in neither may the target array change.
    struct Case {
        const char* what;
        std::string bytes;
        bool throws;
    };
    const Case cases[] = {
        {"cut in the rank", Bytes().u8(4).u8(1).b, false},
        {"cut in the extent", Bytes().u8(4).i32(1).i32(0).u8(3).b, false},
        {"huge extent, few bytes", Bytes().u8(4).i32(1).i32(0).i32(0x7fffffff).f32(1).b, false},
        {"one value short", Bytes().u8(4).i32(1).i32(0).i32(3).f32(1).f32(2).b, false},
        {"negative extent", Bytes().u8(4).i32(1).i32(0).i32(-2).b, true},
        {"bounds past int range", Bytes().u8(4).i32(1).i32(0x7fffffff).i32(2).f32(1).f32(2).b,
         true},
        {"no index one past the end", Bytes().u8(4).i32(1).i32(0x7fffffff).i32(1).f32(1).b, true},
    };
    for (const Case& c : cases) {
        ByteFile f(c.bytes);
        ovra::BiIStream in(f.path.c_str(), std::ios_base::binary, 512);
        // Preset to 42, so any partial write or reallocation of the target shows in the checks
        // after the read.
        blitz::Array<float, 1> a(2);
        a = 42;
        if (c.throws) {
            EXPECT_THROW(in >> a, ovra::Exception) << c.what;
        } else {
            in >> a;
            EXPECT_TRUE(in.fail()) << c.what;
        }
        // The array keeps both elements and their values in every case, including the extent of
        // 0x7fffffff announced with a single value behind it.
        ASSERT_EQ(a.size(), 2u) << c.what;
        EXPECT_EQ(a(0), 42.0f) << c.what;
    }
}

TEST(SerialisedArray, ReadsFromAPipeAndStopsAtItsEnd) {
    testutil::TempDir dir;
    const std::string fifo = dir.file("pipe");
    // A named pipe has no length and no seek position, so the reader can work only from the bytes
    // as they arrive.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes b;
    // Lower bound 2, extent 2: the values 1 and 2 at indexes 2 and 3.
    b.u8(4).i32(1).i32(2).i32(2).f32(1).f32(2);
    b.u8(4).i32(1).i32(0).i32(0x7fffffff).f32(3);  // announces far more than arrives
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread while the stream below opens the read end.
    std::thread writer([&] { testutil::writeFile(fifo, b.b); });
    {
        ovra::BiIStream in(fifo.c_str(), std::ios_base::binary, 512);
        blitz::Array<float, 1> a;
        in >> a;
        ASSERT_TRUE(in.good());
        EXPECT_EQ(a.lbound(0), 2);
        EXPECT_EQ(a(3), 2.0f);
        in >> a;
        // The pipe closes after one value of the 0x7fffffff announced, so the read fails rather
        // than waiting or throwing.
        EXPECT_TRUE(in.fail());
        // The failed read leaves the first record's two elements in place.
        EXPECT_EQ(a.size(), 2u);
    }
    // Joined only after the stream's scope has closed the read end.
    writer.join();
}

// Read system calls of this process so far (-1 where the system does not count them).
long readCalls() {
    // Linux lists the process's I/O counters here as key and value pairs; syscr: is the count of
    // read system calls.
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    // Stops at the first pair that does not parse or at the end; without a syscr: line the result
    // is -1.
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

TEST(SerialisedArray, RecordsInTheStreamsBufferAreReadWithoutRereadingTheFile) {
    // 4000 small records (68 kB) take a few reads of the file buffer's size, not one read (and
    // three seeks) per record.
    Bytes b;
    const int records = 4000;
    // Each record holds 13 floats whose first value is the record number.
    for (int r = 0; r < records; ++r) b.floats({float(r), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ByteFile f(b.b);
    // Checked after the file is written, so the writing plays no part; the test is skipped where
    // the system lacks the figure.
    if (readCalls() < 0) GTEST_SKIP() << "no read count in /proc/self/io";
    ovra::BiIStream in(f.path.c_str(), std::ios_base::binary, 512);
    blitz::Array<float, 1> a;
    // Taken after the stream is open, so only reads made while extracting records are counted.
    const long before = readCalls();
    for (int r = 0; r < records; ++r) {
        in >> a;
        ASSERT_TRUE(in.good()) << r;
        ASSERT_EQ(a(0), float(r));
    }
    // Fewer than 400 read calls for 4000 records: most records must come from data already
    // buffered.
    EXPECT_LT(readCalls() - before, records / 10);
    in >> a;  // the end: nothing more to read
    EXPECT_TRUE(in.fail());
}

// ------------------------------------------------------------ text arrays

TEST(TextArray, ReadArrayCountsEveryNumberOfTheFile) {
    struct Case {
        const char* text;
        std::vector<float> expected;
    };
    // Each text with the numbers readArray must return from it, in order.
    const Case cases[] = {
        {"1.5\n2\n3\n", {1.5f, 2, 3}},
        {"1.5\n2\n3", {1.5f, 2, 3}},  // the last number counts without a final line end
        {" 4\t5e-1 \n\n 6 ", {4, 0.5f, 6}},
    };
    for (const Case& c : cases) {
        testutil::TempDir dir;
        testutil::writeFile(dir.file("cost"), c.text);
        blitz::Array<float, 1> a;
        // The returned count is the number of values read, here equal to the numbers in the text.
        ASSERT_EQ(ovra::readArray(dir.file("cost"), a, false, true), int(c.expected.size()))
            << c.text;
        ASSERT_EQ(a.size(), c.expected.size());
        for (int i = 0; i < a.extent(0); ++i) EXPECT_EQ(a(i), c.expected[i]) << c.text;
    }
}

TEST(TextArray, EmptyFileLeavesArrayAndWholeFileReplacesIt) {
    testutil::TempDir dir;
    // Whitespace only: no number at all.
    testutil::writeFile(dir.file("empty"), " \n");
    testutil::writeFile(dir.file("two"), "7 8\n");
    blitz::Array<int, 1> a;
    // Reading zero numbers leaves the empty array empty rather than failing.
    EXPECT_EQ(ovra::readArray(dir.file("empty"), a, false, true), 0);
    EXPECT_EQ(a.size(), 0u);
    blitz::Array<int, 1> b(5);
    // Five elements rebased to start at 3, so the result shows whether the bounds survive the
    // read.
    b.reindexSelf(blitz::TinyVector<int, 1>(3));
    EXPECT_EQ(ovra::readArray(dir.file("two"), b, true, true), 2);
    EXPECT_EQ(b.lbound(0), 3);
    // With 7 and 8 at indexes 3 and 4, the lower bound 3 was kept.
    EXPECT_EQ(b(4), 8);
}

TEST(TextArray, AllocatedArrayStrictAndLenient) {
    testutil::TempDir dir;
    testutil::writeFile(dir.file("three"), "1\n2\n3\n");
    testutil::writeFile(dir.file("five"), "1 2 3 4 5\n");
    // Four elements preset to 9, one more than the file holds.
    blitz::Array<float, 1> a(4);
    a = 9;
    EXPECT_EQ(testutil::exceptionWhere([&] { ovra::readArray(dir.file("three"), a, false, true); }),
              "Unable to read array fully from file: " + dir.file("three") +
                  " ( read 3 element(s). Expected 4 ) @ readAllocatedArray");
    // With the last argument true the short file throws, naming 3 read and 4 expected; with it
    // false the same read returns 3.
    a = 9;
    EXPECT_EQ(ovra::readArray(dir.file("three"), a, false, false), 3);
    EXPECT_EQ(a(2), 3.0f);
    // The element past the file's numbers keeps its 9.
    EXPECT_EQ(a(3), 9.0f);
    blitz::Array<float, 1> b(2);
    // Five numbers into two elements: the read stops once the array is full and returns 2.
    EXPECT_EQ(ovra::readAllocatedArray(dir.file("five"), b, true), 2);
    EXPECT_EQ(b(1), 2.0f);
}

// An array without elements takes no number, strict or not; the file is still opened, so a
// missing one is reported. (Its iterators would step from a null pointer: the loop never runs.)
TEST(TextArray, AllocatedArrayWithoutElementsReadsNothing) {
    testutil::TempDir dir;
    testutil::writeFile(dir.file("three"), "1 2 3\n");
    // A default array and one built with extent 0: neither has elements.
    blitz::Array<float, 1> none, zero(0);
    for (blitz::Array<float, 1>* a : {&none, &zero})
        for (bool strict : {true, false}) {
            // Both return 0 for either flag and stay empty, though the file holds three numbers.
            EXPECT_EQ(ovra::readAllocatedArray(dir.file("three"), *a, strict), 0);
            EXPECT_EQ(a->size(), 0u);
        }
    // A missing file still throws, so the open happens before the element count matters.
    EXPECT_EQ(
        testutil::exceptionWhere([&] { ovra::readAllocatedArray(dir.file("none"), none, true); }),
        "Unable to open file: " + dir.file("none") + " @ readAllocatedArray");
}

TEST(TextArray, UnreadableFilesAndTextThatIsNoNumberThrow) {
    testutil::TempDir dir;
    // Two numbers, then text that is no number.
    testutil::writeFile(dir.file("bad"), "4 5 x 6\n");
    blitz::Array<float, 1> a, b(3);
    // Each reader names itself after the common message.
    EXPECT_EQ(testutil::exceptionWhere([&] { ovra::readArray(dir.file("none"), a, false, true); }),
              "Unable to open file: " + dir.file("none") + " @ readArray");
    EXPECT_EQ(
        testutil::exceptionWhere([&] { ovra::readAllocatedArray(dir.file("none"), b, true); }),
        "Unable to open file: " + dir.file("none") + " @ readAllocatedArray");
    // The message counts the numbers read before the bad text: 4 and 5, so 2.
    EXPECT_EQ(testutil::exceptionWhere([&] { ovra::readArray(dir.file("bad"), a, false, true); }),
              "Unable to read a number from file: " + dir.file("bad") +
                  " ( after 2 element(s) ) @ readArray");
    // The throw leaves the target array without elements.
    EXPECT_EQ(a.size(), 0u);
}

// Hands out its text, then fails the next read as an I/O error does (the stream library turns
// the exception into the stream's bad state).
class FailingAfterText : public std::streambuf {
public:
    explicit FailingAfterText(const std::string& text) : text_(text) {
        // The whole text becomes the get area at once, so underflow runs only after every
        // character has been taken.
        setg(&text_[0], &text_[0], &text_[0] + text_.size());
    }

protected:
    // Throwing from underflow, rather than returning end of file, is what the stream turns into
    // its bad state instead of a plain end of input.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string text_;
};

TEST(TextArray, AReadThatFailsWithinANumberIsAReadError) {
    // The digits of 5 end where the reading fails: not a number of the wrong form.
    FailingAfterText source("4 5");
    // A plain istream with the default exception mask: the throw from underflow is caught and sets
    // badbit.
    std::istream in(&source);
    float v = 0;
    // The first number, 4, ends at the space, well before the buffer runs out.
    ASSERT_TRUE(ovra::detail::extractNumber(in, v, "readArray", "costs", 0));
    // Reading 5 reaches the end of the buffer; the bad state that follows must be reported as a
    // read error on the file named costs, not as text that is no number.
    EXPECT_EQ(testutil::exceptionWhere(
                  [&] { ovra::detail::extractNumber(in, v, "readArray", "costs", 1); }),
              "Unable to read file: costs @ readArray");
}

TEST(TextArray, WordListAppendsEveryWord) {
    std::istringstream in("one two\n  three");
    std::vector<std::string> words{"zero"};
    // Called by its qualified name because argument-dependent lookup for std::istream and
    // std::vector searches std, not ovra.
    ovra::operator>>(in, words);
    // The existing element stays first, and words are appended in reading order across the line
    // break and leading spaces.
    EXPECT_EQ(words, (std::vector<std::string>{"zero", "one", "two", "three"}));
}

// ------------------------------------------------------------ RawDescIn

std::string writeDesc(testutil::TempDir& dir, const DescFile& f, const std::string& name = "d") {
    // Each call with the same name overwrites that file; a second file that must coexist needs
    // another name, as e does below.
    testutil::writeFile(dir.file(name), f.bytes());
    return dir.file(name);
}

TEST(RawDescIn, ReadsHeadAndRecordsOfAVersion100File) {
    testutil::TempDir dir;
    // Two records of three values; grid and block fields of the header are set before it is
    // written.
    DescFile f = testutil::descFile({{1, 2, 3}, {4, 5, 6}});
    f.gridX = 3;
    f.gridY = 2;
    f.blockLength = 7;
    const std::string path = writeDesc(dir, f);
    RawDescIn r(path, 0);
    EXPECT_EQ(r.fileHeader.tag(), "RawDesc");
    EXPECT_EQ(r.featureLength, 3);
    EXPECT_EQ(r.numDescriptors, 2);
    EXPECT_EQ(r.windowExtent[0], 16);
    ASSERT_EQ(r.numBlocks, 1);
    EXPECT_EQ(r.blockFeatureLength(0), 7);
    EXPECT_EQ(r.blockExtent(0)[1], 16);
    ASSERT_EQ(r.grids.size(), 1u);
    EXPECT_EQ(r.grids[0].extent(0), 3);
    EXPECT_EQ(r.grids[0](2, 1)[0], 16);
    EXPECT_EQ(r.grids[0](2, 1)[1], 8);
    blitz::Array<float, 1> v;
    std::vector<float> seen;
    // The reader converts to false once the announced count of records has been read.
    while (r) {
        r.next(v);
        // A version 100 record carries values only: no position and no image name.
        EXPECT_FALSE(r.hasPosition);
        EXPECT_FALSE(r.hasString);
        for (int i = 0; i < v.extent(0); ++i) seen.push_back(v(i));
    }
    EXPECT_EQ(seen, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // numRead counts the records handed out.
    EXPECT_EQ(r.numRead, 2);
}

TEST(RawDescIn, VersionsDecideTheExtraFields) {
    // Position, extent and scale appear from version 110 and the image name from 120; 105 and 115
    // must behave as the version below them.
    for (int version : {100, 105, 110, 115, 120, 130}) {
        testutil::TempDir dir;
        DescFile f = testutil::descFile({{1, 2}, {3, 4}});
        f.version = version;
        f.records[0].x = 5;
        f.records[0].h = 9;
        f.records[0].scale = 1.5f;
        // A name with a directory and a space, to show it is read whole.
        f.records[0].name = "dir/img one.png";
        f.records[1].y = 7;
        RawDescIn r(writeDesc(dir, f), 0);
        blitz::Array<float, 1> v;
        r.next(v);
        EXPECT_EQ(r.hasPosition, version >= 110) << version;
        EXPECT_EQ(r.hasString, version >= 120) << version;
        if (version >= 110) {
            EXPECT_EQ(r.position[0], 5);
            EXPECT_EQ(r.extent[1], 9);
            EXPECT_EQ(r.scale, 1.5f);
        }
        if (version >= 120) {
            EXPECT_EQ(r.name, "dir/img one.png");
        }
        r.next(v);
        EXPECT_EQ(v(1), 4.0f) << version;
        if (version >= 110) {
            EXPECT_EQ(r.position[1], 7);
        }
        if (version >= 120) {
            // The second record's name was left unset, so each record's name is read afresh rather
            // than kept from the first.
            EXPECT_EQ(r.name, "");
        }
        // Two records announced and two read: the reader is done.
        EXPECT_FALSE(r);
    }
}

TEST(RawDescIn, TolerantAboutInnerTagsAndPayloadLengths) {
    // Payload lengths above, below and beneath zero, with the inner tags changed too; none of it
    // stops the reader.
    for (int payload : {96, 130, 12, 4, -50}) {
        testutil::TempDir dir;
        DescFile f = testutil::descFile({{1, 2}});
        f.winTag = "Other";
        f.blockTag = "Block8ch";
        // Two blocks, so the second block's length and extent are checked as well.
        f.blocks = 2;
        f.payload = payload;
        RawDescIn r(writeDesc(dir, f), 0);
        EXPECT_EQ(r.numBlocks, 2) << payload;
        EXPECT_EQ(r.blockFeatureLength(1), 2);
        EXPECT_EQ(r.blockExtent(1)[0], 16);
        blitz::Array<float, 1> v;
        r.next(v);
        EXPECT_EQ(v(1), 2.0f);
    }
}

TEST(RawDescIn, ZeroRecordsConvertsToFalseAtOnce) {
    testutil::TempDir dir;
    // No records, with a feature length as large as a real descriptor's.
    DescFile f = testutil::descFile({});
    f.featureLength = 3780;
    RawDescIn r(writeDesc(dir, f), 0);
    // False before any call to next, while the header fields are still filled.
    EXPECT_FALSE(r);
    EXPECT_EQ(r.featureLength, 3780);
}

TEST(RawDescIn, DamagedFilesAreRejectedWithTheirMessage) {
    testutil::TempDir dir;
    const std::string name = dir.file("d");
    const std::string ctor = " @ RawDescIn::constructor()";
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    // A sound one-record file with one field of its header changed.
    auto file = [](const std::function<void(DescFile&)>& change) {
        DescFile f = testutil::descFile({{1, 2}});
        change(f);
        return f.bytes();
    };
    const std::string sound = file([](DescFile&) {});
    // The header without records; the cuts below count bytes back from its end, each landing in a
    // later field and naming it.
    const std::string head = testutil::descFile({{1, 2}}).head();
    const std::vector<Case> cases = {
        {"tag one off", file([](DescFile& f) { f.tag = "RawDesd"; }),
         "File " + name + " does not look like a valid descriptor file" + ctor},
        {"tag one longer", file([](DescFile& f) { f.tag = "RawDescX"; }),
         "File " + name + " does not look like a valid descriptor file" + ctor},
        {"version 99", file([](DescFile& f) { f.version = 99; }),
         "File " + name + " has unsupported version number " + ctor},
        {"grid count", file([](DescFile& f) { f.gridCount = 2; }),
         "Descriptor length is not equal to grid length in " + name + ctor},
        {"negative block count", file([](DescFile& f) {
             f.blocks = -1;
             f.gridCount = 0;
         }),
         "File " + name + " has a negative block count -1" + ctor},
        {"huge block count",
         file([](DescFile& f) { f.blocks = 1; }).substr(0, 24) + Bytes().i32(0x7fffffff).b +
             std::string(200, '\0'),
         "Unable to read descriptor blocks from file " + name + ctor},
        {"cut in the block", head.substr(0, 60),
         "Unable to read descriptor blocks from file " + name + ctor},
        {"cut in the grid", head.substr(0, 150),
         "Unable to read window size from file " + name + ctor},
        {"cut in the window size", head.substr(0, head.size() - 14),
         "Unable to read window size from file " + name + ctor},
        {"cut in the feature length", head.substr(0, head.size() - 6),
         "Unable to read feature length from file " + name + ctor},
        {"cut in the count", head.substr(0, head.size() - 2),
         "Unable to read descriptor number from file " + name + ctor},
        {"negative feature length", file([](DescFile& f) { f.featureLength = -4; }),
         "File " + name + " has a negative feature length -4" + ctor},
        {"negative count", file([](DescFile& f) { f.recordCount = -1; }),
         "File " + name + " has a negative descriptor number -1" + ctor},
        // The header and array readers' errors pass through as they are.
        {"short header", sound.substr(0, 10),
         "Corrupted file format. Unable to fully read file version number @ FileHeader::bload"},
        {"no header", "", "Unable to fully read file identifier tag. @ FileHeader::bload"},
        {"negative grid extent",
         head.substr(0, 144) + Bytes().u8(0).i32(2).i32(0).i32(0).i32(-1).i32(1).b +
             std::string(40, '\0'),
         "BiIStream is not properly formatted, negative extent -1 @ "
         "operator>>(BiIStream,blitz::Array)"},
    };
    // Every case is written to the same path, which is the name its message carries.
    for (const Case& c : cases) {
        testutil::writeFile(name, c.bytes);
        EXPECT_EQ(testutil::exceptionWhere([&] { RawDescIn r(name, 0); }), c.message) << c.what;
    }
    // A path that does not exist and a path to a directory fail with the same open message.
    EXPECT_EQ(testutil::exceptionWhere([&] { RawDescIn r(dir.file("missing"), 0); }),
              "Unable to open input file " + dir.file("missing") + ctor);
    EXPECT_EQ(testutil::exceptionWhere([&] { RawDescIn r(dir.path(), 0); }),
              "Unable to open input file " + dir.path() + ctor);
}

// Reads every record of path; returns the values read, then the exception text or "end".
std::string readAll(const std::string& path) {
    std::string seen;
    // exceptionWhere gives the thrown text with its location, or no exception when nothing is
    // thrown, as the cases below expect.
    const std::string error = testutil::exceptionWhere([&] {
        RawDescIn r(path, 0);
        blitz::Array<float, 1> v;
        while (r) {
            r.next(v);
            for (float x : v) seen += std::to_string(int(x)) + " ";
            // @x follows only records that carry a position, which starts at version 110.
            if (r.hasPosition) seen += "@" + std::to_string(r.position[0]) + " ";
        }
    });
    // The values, a bar, then the error: the result shows both how far the reading got and why it
    // stopped.
    return seen + "| " + error;
}

// readAll on bytes handed through a named pipe, which has neither a length nor a position.
std::string readAllThroughPipe(testutil::TempDir& dir, const std::string& bytes) {
    std::signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer is done
    const std::string fifo = dir.file("pipe");
    ::unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return "no fifo";
    // Opening a FIFO for writing blocks until the reader opens it, so the writer needs its own
    // thread.
    std::thread writer([&] {
        std::FILE* f = std::fopen(fifo.c_str(), "wb");
        if (!f) return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    });
    // Reading from the pipe's path makes every message name the pipe instead of the file.
    const std::string result = readAll(fifo);
    writer.join();
    return result;
}

TEST(RawDescIn, DamagedRecordsStopTheReading) {
    testutil::TempDir dir;
    const std::string next = " @ RawDescIn::next()";
    struct Case {
        const char* what;
        std::string bytes;
        std::string result;
    };
    // The second record holds five values where the header announces three.
    DescFile longRec = testutil::descFile({{1, 2, 3}, {4, 5, 6, 7, 8}});
    DescFile three = testutil::descFile({{1, 2, 3}, {4, 5, 6}});
    DescFile v120 = three;
    v120.version = 120;
    // A 5000-character name on the second record, more than the reader accepts.
    v120.records[1].name = std::string(5000, 'a');
    const std::string name = dir.file("d");
    const std::vector<Case> cases = {
        {"record two values long", longRec.bytes(),
         "1 2 3 | Feature length is not equal to expected length" + next},
        {"name without its end", v120.bytes().substr(0, v120.bytes().size() - 4900),
         "1 2 3 @0 | Premature I/O error in file " + name + next},
        {"name too long", v120.bytes(), "1 2 3 @0 | Image name too long in file " + name + next},
        {"record of doubles",
         three.head() + Bytes().u8(5).i32(1).i32(0).i32(0).b + std::string(40, ' '),
         "| BiIStream is not properly formatted, ID mismatch. Expected 4, found 5. @ "
         "operator>>(BiIStream,blitz::Array)"},
    };
    // The first three cases stop at the second record, after the first one's values; the record of
    // doubles fails at the first.
    for (const Case& c : cases) {
        testutil::writeFile(name, c.bytes);
        EXPECT_EQ(readAll(name), c.result) << c.what;
    }
}

TEST(RawDescIn, RecordsFromAFileOrAPipe) {
    // A file and a pipe deliver the records that arrive and then report the missing one. Bytes
    // past the last counted record (none counted: past the count) are refused from both.
    testutil::TempDir dir;
    DescFile three = testutil::descFile({{1, 2, 3}, {4, 5, 6}});
    three.blocks = 2;
    three.payload = 130;  // skipped by length, also where there is no stream position
    // Version 110 adds a position to each record; the second record's is x = 9.
    DescFile v110 = three;
    v110.version = 110;
    v110.records[1].x = 9;
    DescFile more = three;
    // Five records announced, two present.
    more.recordCount = 5;
    DescFile placeholder = three;  // the count of a writer that did not finish
    placeholder.recordCount = 0;
    DescFile fewer = v110;
    // One record announced, two present.
    fewer.recordCount = 1;
    DescFile huge = three;  // count times record length is past any 64-bit byte count
    huge.featureLength = 2147483647;
    huge.recordCount = 2147483647;
    const std::string file = dir.file("d"), pipe = dir.file("pipe");
    const std::string ctor = " @ RawDescIn::constructor()", next = " @ RawDescIn::next()";
    struct Case {
        const char* what;
        std::string bytes;
        std::string fromFile, fromPipe;
    };
    // The message for data beyond the counted records, carrying the count the header gave.
    const auto beyond = [](const std::string& name, int count) {
        return "File " + name + " holds more data than its record count (" + std::to_string(count) +
               ") announces: an incomplete file, such as one from a run that failed, or a "
               "damaged one";
    };
    const std::vector<Case> cases = {
        {"sound", three.bytes(), "1 2 3 4 5 6 | no exception", "1 2 3 4 5 6 | no exception"},
        {"sound with extras", v110.bytes(), "1 2 3 @0 4 5 6 @9 | no exception",
         "1 2 3 @0 4 5 6 @9 | no exception"},
        {"more records announced", more.bytes(),
         "1 2 3 4 5 6 | Premature I/O error in file " + file + next,
         "1 2 3 4 5 6 | Premature I/O error in file " + pipe + next},
        {"huge count of huge records", huge.bytes(),
         "| Feature length is not equal to expected length" + next,
         "| Feature length is not equal to expected length" + next},
        {"cut inside the last record", three.bytes().substr(0, three.bytes().size() - 3),
         "1 2 3 | Premature I/O error in file " + file + next,
         "1 2 3 | Premature I/O error in file " + pipe + next},
        {"cut inside the extras", v110.bytes().substr(0, v110.bytes().size() - 2),
         "1 2 3 @0 | Premature I/O error in file " + file + next,
         "1 2 3 @0 | Premature I/O error in file " + pipe + next},
        {"no records", testutil::descFile({}).bytes(), "| no exception", "| no exception"},
        {"records after a count of 0", placeholder.bytes(), "| " + beyond(file, 0) + ctor,
         "| " + beyond(pipe, 0) + ctor},
        {"fewer records announced", fewer.bytes(), "| " + beyond(file, 1) + next,
         "| " + beyond(pipe, 1) + next},
        {"a byte after the last record", three.bytes() + "x", "1 2 3 | " + beyond(file, 2) + next,
         "1 2 3 | " + beyond(pipe, 2) + next},
    };
    // The check for extra bytes runs while the last counted record is read, before it is handed
    // out: with a count of 1 the first record is refused, with a count of 2 the trailing x stops
    // the second, and a count of 0 fails in the constructor.
    for (const Case& c : cases) {
        testutil::writeFile(file, c.bytes);
        EXPECT_EQ(readAll(file), c.fromFile) << c.what;
        EXPECT_EQ(readAllThroughPipe(dir, c.bytes), c.fromPipe) << c.what;
    }
}

TEST(RawDescIn, VerbosityLevelsPrintTheirLines) {
    testutil::TempDir dir;
    const std::string path = writeDesc(dir, testutil::descFile({{1, 2}}));
    // Printed from verbosity 3 on.
    const std::string summary =
        "Feature number        1\n\tFeature dimension     2\n\tDescriptor extent  16x 16\n";
    const std::string processing = "Processing file " + path + "\n";
    const std::string tag = "Tag RawDesc Version 100\n";
    // Higher levels add their lines ahead of the lower ones: 2 prints nothing, 3 the summary, 6
    // the file name before it, 8 the tag before that.
    const std::pair<int, std::string> cases[] = {
        {2, ""}, {3, summary}, {6, processing + summary}, {8, tag + processing + summary}};
    for (const auto& c : cases) {
        std::ostringstream out;
        // std::cout writes into the string while the reader is constructed; the old buffer goes
        // back before the check.
        std::streambuf* old = std::cout.rdbuf(out.rdbuf());
        { RawDescIn r(path, c.first); }
        std::cout.rdbuf(old);
        EXPECT_EQ(out.str(), c.second) << c.first;
    }
}

TEST(RawDescIn, NextSplitCutsOneBlockDescriptor) {
    testutil::TempDir dir;
    // Two block descriptors: 2 positions of length 2, then 1 position of length 2.
    DescFile f = testutil::descFile({{0, 1, 2, 3, 4, 5, 6, 7}});
    // Two blocks of two values per position over a grid two wide: each block descriptor is a 2 x 2
    // array of positions by values.
    f.blocks = 2;
    f.blockLength = 2;
    f.gridX = 2;
    RawDescIn r(writeDesc(dir, f), 0);
    blitz::Array<float, 1> v;
    r.next(v);
    // Block 0 is values 0 to 3 taken row by row, so (1, 0) is value 2.
    blitz::Array<float, 2> first = r.next_split(v, 0);
    ASSERT_EQ(first.extent(0), 2);
    EXPECT_EQ(first(1, 0), 2.0f);
    blitz::Array<float, 2> second = r.next_split(v, 1);
    // Block 1 starts after those four: (1, 1) is value 4 + 1 * 2 + 1 = 7.
    EXPECT_EQ(second(1, 1), 7.0f);
    blitz::Array<float, 2> wrong(3, 3);
    // A 3 x 3 destination does not match the block's shape.
    EXPECT_THROW(r.next_split(wrong, v, 0), ovra::Exception);
    // Only blocks 0 and 1 exist.
    EXPECT_THROW(r.next_split(v, 2), ovra::Exception);
    blitz::Array<float, 1> shortDesc(3);
    // Three values cannot hold block 1, which reaches value 7.
    EXPECT_THROW(r.next_split(shortDesc, 1), ovra::Exception);
}

TEST(RawDescIn, NextSplitChecksTheHeaderBeforeAllocating) {
    testutil::TempDir dir;
    // Four positions of INT_MAX values each: refused, not allocated (32 GiB).
    DescFile huge = testutil::descFile({{1, 2}});
    // INT_MAX values per position over four positions, against a record of two values.
    huge.blockLength = INT_MAX;
    huge.gridX = 4;
    RawDescIn r(writeDesc(dir, huge), 0);
    blitz::Array<float, 1> v;
    r.next(v);
    // The size is compared before any array is made, so the call throws rather than allocating.
    EXPECT_EQ(testutil::exceptionWhere([&] { r.next_split(v, 0); }),
              "Descriptor too short for the block descriptor @ RawDescIn::next_split()");
    // A grid without positions gives an empty block.
    DescFile empty = testutil::descFile({{1, 2}});
    // A grid with no positions.
    empty.gridX = 0;
    RawDescIn e(writeDesc(dir, empty, "e"), 0);
    e.next(v);
    // An empty block, not an error.
    EXPECT_EQ(e.next_split(v, 0).size(), 0u);
    blitz::Array<float, 2> none;
    // Splitting into an array without elements passes as well.
    e.next_split(none, v, 0);
}

}  // namespace
