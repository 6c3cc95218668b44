// Descriptor file writers: the byte layout of a whole file on a tiny case, the block records of
// every preprocessor and normaliser kind, the record count left at 0 by an unfinished file,
// records written at their places by several threads, and write failures.

// GCC 12 reports a use after free inside the array library's reference counting when the
// border extension is inlined here (the count is read before the block is freed): silenced for
// the included headers only.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
#include "sondrel_rawdesc.h"

#include <blitz/array.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "descpipeline.h"
#include "ovra/extendborder.h"
#include "ovra/imageio.h"
#include "ovra/windescriptor.h"
#include "rawdescio.h"
#include "testutil.h"
#pragma GCC diagnostic pop

using testutil::readFile;
using testutil::TempDir;

namespace {

typedef blitz::TinyVector<int, 2> IVec2;
typedef ovra::TinyVecOpt<int, 2> Pair;

template <class T>
void put(std::string& s, T v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void putTag(std::string& s, const std::string& tag, int version) {
    std::string t = tag;
    t.resize(8, '\0');
    s += t;
    put<int32_t>(s, version);
}

// One descriptor per element of procs/gscales (same geometry for all): cells of `cell` pixels,
// 2 x 2 cells per block, blocks `step` apart, 9 bins.
struct Pipeline {
    POHistParam param;
    ovra::VectorOpt<std::string> procs, norms;
    std::ostringstream quiet;
    std::unique_ptr<DescPipeline> pipe;

    Pipeline(IVec2 window, int cell, int step, std::vector<std::string> p,
             std::vector<std::string> n, std::vector<float> gscales, float maxvalue = 0.2f,
             bool fullcirc = false) {
        param.cellsize = {Pair(cell, cell)};
        param.numcell = {Pair(2, 2)};
        param.descstride = {Pair(step, step)};
        param.orientbin = {9};
        param.wtscale = {2.0f};
        param.fullcirc = fullcirc;
        for (float g : gscales) param.gscale.push_back(g);
        param.epsilon = {8.0f};
        param.maxvalue = {maxvalue};
        param.edgeth = {0.0f};
        for (auto& k : p) procs.push_back(k);
        for (auto& k : n) norms.push_back(k);
        pipe.reset(new DescPipeline(param, procs, norms, window, 4, 0, quiet));
    }
    DescPipeline::WinDesc& desc() { return pipe->windowDescriptor(); }
};

ovra::ColorImage texture(int w, int h) {
    ovra::ColorImage img(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            img(x, y) = ovra::Color((x * 37 + y * 11) % 256, (x * y) % 256, (y * 23) % 256);
    return img;
}

std::string blanks(int n) {
    return std::string(static_cast<size_t>(n), ' ');
}

}  // namespace

TEST(RawDescOut, TinyFileMatchesTheLayoutByteForByte) {
    // 8 x 8 window, one 8 x 8 block: a 1 x 1 grid and 36 values per record.
    Pipeline p(IVec2(8, 8), 4, 4, {"RGB_Sqrt_Grad"}, {"NormL1Sqrt"}, {0.0f});
    const ovra::ColorImage img = texture(12, 10);
    p.desc().preprocess(img);
    const blitz::Array<float, 1> a = p.desc()(IVec2(0, 0));
    const blitz::Array<float, 1> b = p.desc()(IVec2(4, 2));
    ASSERT_EQ(a.extent(0), 36);

    TempDir dir;
    const std::string file = dir.file("tiny.bin");
    {
        RawDescOut out(file, p.desc());
        out.write(a);
        out.write(b.dataFirst());
        out.finish();
        EXPECT_EQ(out.count(), 2);
    }

    std::string want;
    putTag(want, "RawDesc", 100);
    putTag(want, "WinDesc", 100);
    put<int32_t>(want, 1);
    putTag(want, "POHist", 96);
    put<int32_t>(want, 96);
    for (int v : {36, 8, 8, 4, 4, 2, 2, 4, 4, 9}) put<int32_t>(want, v);
    put<uint8_t>(want, 1);
    put<float>(want, 2.0f);
    put<int32_t>(want, 0x01010001);
    put<int32_t>(want, 4);
    put<float>(want, std::sqrt(8.0f));
    want += blanks(96 - 45 - 4 - 8);
    put<int32_t>(want, 1);
    put<uint8_t>(want, 0);
    for (int v : {2, 0, 0, 1, 1, 0, 0}) put<int32_t>(want, v);
    for (int v : {8, 8, 36, 2}) put<int32_t>(want, v);
    for (const blitz::Array<float, 1>* r : {&a, &b}) {
        put<uint8_t>(want, 4);
        for (int v : {1, 0, 36}) put<int32_t>(want, v);
        for (int i = 0; i < 36; ++i) put<float>(want, (*r)(i));
    }
    const std::string got = readFile(file);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
    // Offsets of the one-block layout: grid count at 140, grid at 144.
    EXPECT_EQ(got.substr(28, 6), std::string("POHist"));
    int32_t gridCount = 0;
    std::memcpy(&gridCount, got.data() + 140, 4);
    EXPECT_EQ(gridCount, 1);

    RawDescIn in(file, 0);
    EXPECT_EQ(in.numDescriptors, 2);
    EXPECT_EQ(in.featureLength, 36);
    EXPECT_EQ(in.windowExtent[0], 8);
    EXPECT_EQ(in.windowExtent[1], 8);
    blitz::Array<float, 1> v;
    in.next(v);
    EXPECT_TRUE(blitz::all(v == a));
    in.next(v);
    EXPECT_TRUE(blitz::all(v == b));
    EXPECT_FALSE(in);
}

TEST(RawDescOut, BlockRecordsOfEveryMethodFillTheirPayloadWithBlanks) {
    struct Case {
        const char* proc;
        const char* norm;
        float gscale;
        int procCode;
        int normCode;
        int methodBytes;  // preprocessor + normaliser record
    };
    const Case cases[] = {
        {"RGB_Sqrt_Grad", "NormL2Hys", 0.0f, 0x01010001, 3, 4 + 12},
        {"RGB_Sqrt_Grad", "NormL2Hys", 1.0f, 0x01010003, 3, 8 + 12},
        {"RGB_Grad", "NormL2", 0.0f, 0x01000001, 2, 4 + 8},
        {"Lab_Grad", "NoNorm", 0.5f, 0x01030003, 4, 8 + 8},
        {"RGB_Bar", "NormL1Sqrt", 1.5f, 0x01000003, 4, 8 + 8},
        {"Lab_Bar", "NormL2", 2.0f, 0x01030003, 2, 8 + 8},
        {"RGB_Sqrt_Bar", "NormL2", 1.0f, 0x01010003, 2, 8 + 8},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.proc) + " " + c.norm);
        Pipeline p(IVec2(16, 24), 4, 8, {c.proc}, {c.norm}, {c.gscale}, 0.3f, true);
        const std::string file = dir.file("block.bin");
        {
            RawDescOut out(file, p.desc());
            out.finish();
        }
        const std::string got = readFile(file);
        std::string block = got.substr(28, 112);
        std::string want;
        putTag(want, "POHist", 96);
        put<int32_t>(want, 96);
        for (int v : {36, 8, 8, 4, 4, 2, 2, 8, 8, 9}) put<int32_t>(want, v);
        put<uint8_t>(want, 0);  // full circle
        put<float>(want, 2.0f);
        put<int32_t>(want, c.procCode);
        if (c.procCode & 2) put<float>(want, c.gscale);
        put<int32_t>(want, c.normCode);
        const bool sqrtRemap = std::string(c.proc).find("Sqrt") != std::string::npos;
        put<float>(want, sqrtRemap ? std::sqrt(8.0f) : 8.0f);
        if (c.normCode == 3) put<float>(want, 0.3f);
        want += blanks(96 - 45 - c.methodBytes);
        EXPECT_EQ(block, want);
        // The 16 x 24 window holds a 2 x 3 grid of blocks, x outer.
        RawDescIn in(file, 0);
        ASSERT_EQ(in.grids.size(), 1u);
        const auto& g = in.grids[0];
        ASSERT_EQ(g.extent(0), 2);
        ASSERT_EQ(g.extent(1), 3);
        EXPECT_EQ(g(1, 2)[0], 8);
        EXPECT_EQ(g(1, 2)[1], 16);
        EXPECT_EQ(in.featureLength, 6 * 36);
        EXPECT_EQ(in.numDescriptors, 0);
    }
}

TEST(RawDescOut, TwoDescriptorsWriteBothBlocksThenBothGrids) {
    Pipeline p(IVec2(16, 16), 4, 8, {"RGB_Grad", "Lab_Grad"}, {"NormL2"}, {0.0f});
    TempDir dir;
    const std::string file = dir.file("two.bin");
    {
        RawDescOut out(file, p.desc());
        p.desc().preprocess(texture(20, 20));
        out.write(p.desc()(IVec2(1, 2)));
        out.finish();
    }
    const std::string got = readFile(file);
    int32_t n = 0;
    std::memcpy(&n, got.data() + 24, 4);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(got.substr(28, 6), "POHist");
    EXPECT_EQ(got.substr(140, 6), "POHist");
    std::memcpy(&n, got.data() + 252, 4);
    EXPECT_EQ(n, 2);  // grid count after both block records
    RawDescIn in(file, 0);
    EXPECT_EQ(in.numBlocks, 2);
    EXPECT_EQ(in.featureLength, 2 * 4 * 36);
    EXPECT_EQ(in.numDescriptors, 1);
}

namespace {

// A preprocessor whose binary record is longer than a block payload can hold.
class WideRecordProcessor : public ovra::DescProcessor<float> {
public:
    InfoType operator()(const ovra::ColorImage&) const override { return InfoType(); }
    InfoType operator()(const GreyImage&) const override { return InfoType(); }
    std::string toString() const override { return "'wide'"; }
    int toMethod() const override { return 0x01000001; }
    void print(ovra::BiOStream& os) const override {
        for (int k = 0; k < 13; ++k) os << k;  // 52 bytes
    }
};

}  // namespace

TEST(RawDescOut, BlockPayloadOverflowIsAnError) {
    WideRecordProcessor proc;
    ovra::L2HysNormalizer<float> norm(1.0f, 0.2f);
    ovra::POHist<float> h(IVec2(4, 4), IVec2(2, 2), IVec2(4, 4), 9, 2.0f, true, &proc, &norm);
    TempDir dir;
    ovra::BiOStream os(dir.file("o.bin").c_str(), std::ios_base::binary, 512);
    try {
        os << h;
        FAIL() << "no exception";
    } catch (const ovra::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Exception: Overflow while writing bistream file\t[ in POHist::print ]");
    }
}

TEST(RawDescOut, UnfinishedFileKeepsRecordCountZero) {
    Pipeline p(IVec2(8, 8), 4, 4, {"RGB_Grad"}, {"NormL2"}, {0.0f});
    p.desc().preprocess(texture(8, 8));
    TempDir dir;
    const std::string file = dir.file("cut.bin");
    {
        RawDescOut out(file, p.desc());
        out.write(p.desc()(IVec2(0, 0)));
        out.write(p.desc()(IVec2(0, 0)));
    }
    // The records themselves are there, behind the count 0: the reader refuses the file.
    EXPECT_EQ(readFile(file).size(), 28u + 112u + 4u + 29u + 16u + 2u * (13u + 4u * 36u));
    EXPECT_EQ(testutil::exceptionWhere([&] { RawDescIn in(file, 0); }),
              "File " + file +
                  " holds more data than its record count (0) announces: an incomplete file, such "
                  "as one from a run that failed, or a damaged one @ RawDescIn::constructor()");
}

TEST(RawDescOut, OpenWriteAndCloseFailuresAreErrors) {
    Pipeline p(IVec2(8, 8), 4, 4, {"RGB_Grad"}, {"NormL2"}, {0.0f});
    p.desc().preprocess(texture(8, 8));
    TempDir dir;
    const std::string missing = dir.file("no/such/dir.bin");
    try {
        RawDescOut out(missing, p.desc());
        FAIL() << "no exception";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Exception: Unable to open output file " + missing + "\t[ in compute() ]");
    }
    // A pipe: the record count, written last near the start, needs a file that can be written at
    // any place. Refused when it is opened, before anything is written into it.
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    testutil::PipeReader reader(pipe);
    EXPECT_EQ(testutil::exceptionWhat([&] { RawDescOut out(pipe, p.desc()); }),
              "Exception: Unable to write output file " + pipe +
                  ": it must be a regular file that can be written at any place, not a pipe\t[ "
                  "in compute() ]");
    EXPECT_EQ(reader.finish(), "");
    // A full disk: the buffered records fail at the latest when the count is filled in.
    try {
        RawDescOut out("/dev/full", p.desc());
        const blitz::Array<float, 1> v = p.desc()(IVec2(0, 0));
        for (int k = 0; k < 100; ++k) out.write(v);
        out.finish();
        FAIL() << "no exception";
    } catch (const ovra::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Exception: Unable to write output file /dev/full\t[ in compute() ]");
    }
    // A record of the wrong length is refused; a second finish too.
    RawDescOut out(dir.file("x.bin"), p.desc());
    EXPECT_THROW(out.write(blitz::Array<float, 1>(35)), ovra::Exception);
    out.finish();
    EXPECT_THROW(out.finish(), ovra::Exception);
    EXPECT_THROW(out.write(p.desc()(IVec2(0, 0))), ovra::Exception);
}

TEST(RawDescOut, RecordsWrittenAtTheirPlacesByThreadsMakeTheAppendedFile) {
    Pipeline p(IVec2(8, 8), 4, 4, {"RGB_Sqrt_Grad"}, {"NormL2Hys"}, {0.0f});
    p.desc().preprocess(texture(40, 30));
    // 1,250 records of 36 values (more than one call's worth of pieces per run), some
    // repeated.
    const int n = 1250, len = 36;
    std::vector<float> values(static_cast<std::size_t>(n) * len);
    for (int k = 0; k < n; ++k)
        p.desc().describe(IVec2((k * 7) % 33, (k * 3) % 23), values.data() + k * len);
    TempDir dir;
    const std::string appended = dir.file("appended.bin"), placed = dir.file("placed.bin");
    {
        RawDescOut out(placed, p.desc());
        out.write(values.data());  // one record before the reserved ones
        // Runs of records of unequal length, written by threads in reverse order.
        const int runs[] = {0, 1, 2, 600, 1199, n};
        std::vector<long long> first;
        for (int r = 0; r + 1 < 6; ++r) first.push_back(out.reserve(runs[r + 1] - runs[r]));
        EXPECT_EQ(first.front(), 1);
        EXPECT_EQ(out.reserve(0), n + 1);
        std::vector<std::thread> threads;
        for (int r = 4; r >= 0; --r)
            threads.emplace_back([&, r]() {
                out.writeAt(first[r], values.data() + runs[r] * len, runs[r + 1] - runs[r]);
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(out.count(), n + 1);
        // Appended records after reserved ones follow them.
        out.write(values.data() + len);
        out.write(blitz::Array<float, 1>(values.data() + 2 * len, blitz::shape(len),
                                         blitz::neverDeleteData));
        out.finish();
    }
    {
        RawDescOut out(appended, p.desc());
        out.write(values.data());
        for (int k = 0; k < n; ++k) out.write(values.data() + k * len);
        out.write(values.data() + len);
        out.write(values.data() + 2 * len);
        out.finish();
    }
    EXPECT_EQ(readFile(placed), readFile(appended));
    EXPECT_EQ(RawDescIn(placed, 0).numDescriptors, n + 3);
}

TEST(RawDescOut, RecordsAtTheirPlacesReportFailures) {
    if (!testutil::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Pipeline p(IVec2(8, 8), 4, 4, {"RGB_Grad"}, {"NormL2"}, {0.0f});
    p.desc().preprocess(texture(8, 8));
    const blitz::Array<float, 1> v = p.desc()(IVec2(0, 0));
    const std::string full = "Exception: Unable to write output file /dev/full\t[ in compute() ]";
    // A full disk fails the write itself; nothing reserved, nothing can be written.
    {
        RawDescOut out("/dev/full", p.desc());
        try {
            out.writeAt(0, v.dataFirst(), 1);
            FAIL() << "no exception";
        } catch (const ovra::Exception& e) {
            EXPECT_EQ(std::string(e.what()), full);
        }
        try {
            out.reserve(1);  // the head does not reach the file
            out.writeAt(0, v.dataFirst(), 1);
            FAIL() << "no exception";
        } catch (const ovra::Exception& e) {
            EXPECT_EQ(std::string(e.what()), full);
        }
    }
    // Counts past the int32 range and a closed file are refused.
    TempDir dir;
    RawDescOut out(dir.file("x.bin"), p.desc());
    EXPECT_THROW(out.reserve(-1), ovra::Exception);
    EXPECT_EQ(out.reserve(std::numeric_limits<int>::max()), 0);
    try {
        out.reserve(1);
        FAIL() << "no exception";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Exception: Too many records for the record count of " +
                                             dir.file("x.bin") + "\t[ in compute() ]");
    }
    out.finish();
    EXPECT_THROW(out.reserve(1), ovra::Exception);
}
