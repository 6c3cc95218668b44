// The dense descriptor extractor end to end: the built program on a small photograph in every
// window-selection mode, each descriptor file read back and compared with the window descriptor
// computed directly by the library; and the program's errors with their messages and statuses.

// GCC 12 reports a use after free inside the array library's reference counting when the
// border extension is inlined here (the count is read before the block is freed): silenced for
// the included headers only.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "descpipeline.h"
#include "extremerun.h"
#include "ovra/densegrid.h"
#include "ovra/imageio.h"
#include "ovra/rescale.h"
#include "rawdescio.h"
#include "svm_model_writer.h"
#include "testutil.h"
#include "texturedimage.h"
#pragma GCC diagnostic pop

using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using testutil::writeTexturedImage;

typedef blitz::TinyVector<int, 2> IVec2;
typedef ovra::TinyVecOpt<int, 2> Pair;
typedef blitz::Array<float, 1> Vec;

// Small geometry: 32 x 32 window, 8 x 8 blocks (2 x 2 cells of 4) every 8 pixels: 4 x 4 blocks
// of 36 values.
const int kFeatures = 16 * 36;
const std::vector<std::string> kSmall = {"-W", "32,32", "-C", "4"};

const std::string kPhoto = testutil::dataPath("chelsea_crop_128x96.png");  // 128 x 96
const std::string kSmallPhoto = testutil::dataPath("chelsea_crop_48x40.png");

// The library's own window descriptor for a geometry (default descriptor options otherwise).
struct Library {
    POHistParam param;
    ovra::VectorOpt<std::string> procs{"RGB_Sqrt_Grad"}, norms{"NormL1Sqrt"};
    std::ostringstream quiet;
    std::unique_ptr<DescPipeline> pipe;

    explicit Library(IVec2 window = IVec2(32, 32), int cell = 4) {
        param.cellsize = {Pair(cell, cell)};
        param.numcell = {Pair(2, 2)};
        param.descstride = {Pair(8, 8)};
        param.orientbin = {9};
        param.wtscale = {2.0f};
        param.gscale = {0.0f};
        param.epsilon = {8.0f};
        param.maxvalue = {0.2f};
        param.edgeth = {0.0f};
        pipe.reset(new DescPipeline(param, procs, norms, window, 16, 0, quiet));
    }
    DescPipeline::WinDesc& desc() { return pipe->windowDescriptor(); }
    void use(const ovra::ColorImage& image) { desc().preprocess(image); }
    Vec at(int x, int y) { return desc()(IVec2(x, y)); }
};

ovra::ColorImage load(const std::string& file) {
    ovra::ColorImage img;
    ovra::ImageIO::read(file, img);
    return img;
}

// Every record of a descriptor file, copied.
std::vector<Vec> records(const std::string& file, int features = kFeatures) {
    RawDescIn in(file, 0);
    EXPECT_EQ(in.featureLength, features);
    std::vector<Vec> out;
    Vec v;
    while (in) {
        in.next(v);
        out.push_back(Vec(v.copy()));
    }
    EXPECT_EQ(static_cast<int>(out.size()), in.numDescriptors);
    return out;
}

// What a reader makes of the file of a run that ended in an error, whose count stays 0: "no
// exception" (and no record) when nothing follows the count, else the reader's refusal.
std::string readUnfinished(const std::string& file) {
    return testutil::exceptionWhere([&] {
        RawDescIn in(file, 0);
        EXPECT_FALSE(in);
    });
}

// The refusal of an unfinished file with records behind its count of 0.
std::string refusedUnfinished(const std::string& file) {
    return "File " + file +
           " holds more data than its record count (0) announces: an incomplete file, such as one "
           "from a run that failed, or a damaged one @ RawDescIn::constructor()";
}

bool same(const Vec& a, const Vec& b) {
    return a.extent(0) == b.extent(0) && blitz::all(a == b);
}

// Equal within the 1e-5 that the level's shared block computation may differ from the
// one-block-at-a-time order.
bool near(const Vec& a, const Vec& b) {
    return a.extent(0) == b.extent(0) && blitz::all(blitz::abs(a - b) <= 1e-5f);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string locLine(const std::string& name, int x, int y, int w, int h) {
    std::ostringstream os;
    os << name;
    for (int v : {x, y, w, h}) os << " " << std::setw(10) << v;
    return os.str();
}

struct Sondrel {
    TempDir dir;
    std::string out = dir.file("desc.bin");
    std::string locs = dir.file("locs.txt");

    // sondrel with the small geometry, extra options, then input and the descriptor file.
    RunResult operator()(std::vector<std::string> extra, const std::string& input,
                         bool small = true) const {
        std::vector<std::string> args = small ? kSmall : std::vector<std::string>();
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(input);
        args.push_back(out);
        return testutil::run(testutil::programPath("sondrel"), args);
    }
    std::string list(const std::vector<std::string>& names) const {
        std::string text;
        for (const std::string& n : names) text += n + "\n";
        const std::string file = dir.file("list.txt");
        writeFile(file, text);
        return file;
    }
};

}  // namespace

// ------------------------------------------------------------------ window mode

TEST(SondrelWindows, CentredWindowOfEveryListedImage) {
    Sondrel run;
    const RunResult r = run({"--testlocs", run.locs, "-v", "3"}, run.list({kPhoto, kSmallPhoto}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Written 2 features\n"), std::string::npos);
    const std::vector<Vec> got = records(run.out);
    ASSERT_EQ(got.size(), 2u);
    Library lib;
    lib.use(load(kPhoto));
    EXPECT_TRUE(same(got[0], lib.at(48, 32)));  // ((128 - 32) / 2, (96 - 32) / 2)
    lib.use(load(kSmallPhoto));
    EXPECT_TRUE(same(got[1], lib.at(8, 4)));
    EXPECT_EQ(lines(readFile(run.locs)),
              (std::vector<std::string>{locLine(kPhoto, 48, 32, 32, 32),
                                        locLine(kSmallPhoto, 8, 4, 32, 32)}));
}

TEST(SondrelWindows, DefaultsGiveOneCentredWindowOf3780Values) {
    Sondrel run;
    const std::string image = run.dir.file("tall.png");
    writeTexturedImage(image, 100, 200);
    const RunResult r = run({}, image, false);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Vec> got = records(run.out, 3780);
    ASSERT_EQ(got.size(), 1u);
    Library lib(IVec2(64, 128), 8);
    lib.use(load(image));
    EXPECT_TRUE(same(got[0], lib.at(18, 36)));
}

TEST(SondrelWindows, CornerWindowOnlyWhereItFits) {
    struct Case {
        std::string corner;
        int count;
        IVec2 at;
    };
    const Case cases[] = {
        {"10x20", 1, IVec2(10, 20)},
        {"96,64", 1, IVec2(96, 64)},  // ends exactly at the last column and row
        {"97,0", 0, IVec2()},
        {"0,65", 0, IVec2()},
        {"-1,5", 1, IVec2(48, 32)},  // not a corner: centred
    };
    const ovra::ColorImage photo = load(kPhoto);
    Library lib;
    lib.use(photo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corner);
        Sondrel run;
        const RunResult r = run({"--topleft", c.corner, "--testlocs", run.locs}, kPhoto);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Vec> got = records(run.out);
        ASSERT_EQ(static_cast<int>(got.size()), c.count);
        EXPECT_EQ(static_cast<int>(lines(readFile(run.locs)).size()), c.count);
        if (c.count) {
            EXPECT_TRUE(same(got[0], lib.at(c.at[0], c.at[1])));
        }
    }
}

TEST(SondrelWindows, RandomWindowsLieInRangeAndRepeatWithoutTheRandomFlag) {
    Sondrel run;
    const std::vector<std::string> opts = {"--samples", "5", "--testlocs", run.locs};
    ASSERT_EQ(run(opts, kPhoto).status, 0);
    const std::string first = readFile(run.out);
    const std::vector<std::string> locs = lines(readFile(run.locs));
    const std::vector<Vec> got = records(run.out);
    ASSERT_EQ(got.size(), 5u);
    ASSERT_EQ(locs.size(), 5u);
    Library lib;
    lib.use(load(kPhoto));
    for (size_t k = 0; k < got.size(); ++k) {
        std::istringstream in(locs[k]);
        std::string name;
        int x, y, w, h;
        in >> name >> x >> y >> w >> h;
        EXPECT_EQ(name, kPhoto);
        EXPECT_TRUE(x >= 0 && x < 96 && y >= 0 && y < 64) << locs[k];
        EXPECT_EQ(w, 32);
        EXPECT_EQ(h, 32);
        EXPECT_TRUE(same(got[k], lib.at(x, y))) << locs[k];
    }
    ASSERT_EQ(run(opts, kPhoto).status, 0);
    EXPECT_EQ(readFile(run.out), first);

    // A corner shifts the range; an image as wide as the window has one column of corners.
    ASSERT_EQ(run({"--samples", "4", "--topleft", "90,60", "--testlocs", run.locs}, kPhoto).status,
              0);
    for (const std::string& l : lines(readFile(run.locs))) {
        std::istringstream in(l);
        std::string name;
        int x, y;
        in >> name >> x >> y;
        EXPECT_TRUE(x >= 90 && x < 96 && y >= 60 && y < 64) << l;
    }
    EXPECT_EQ(records(run.out).size(), 4u);
    const std::string narrow = run.dir.file("narrow.png");
    writeTexturedImage(narrow, 32, 50);
    ASSERT_EQ(run({"--samples", "3", "--testlocs", run.locs}, narrow).status, 0);
    EXPECT_EQ(records(run.out).size(), 3u);
    for (const std::string& l : lines(readFile(run.locs)))
        EXPECT_EQ(l.substr(narrow.size(), 11), " " + std::string(9, ' ') + "0") << l;
    // No room at all: the corner itself, which does not fit, so nothing.
    ASSERT_EQ(run({"--samples", "3", "--topleft", "100,0"}, kPhoto).status, 0);
    EXPECT_EQ(records(run.out).size(), 0u);
}

TEST(SondrelWindows, RandomCornersFollowTheCGeneratorSeededWithZeroAcrossImages) {
    // One seed for the run; per window two draws, x first, each modulo the room of its
    // dimension; an image too small for the window draws nothing; a corner shifts the room and
    // the window. (Seeding per image, drawing for skipped images or y first would each move
    // the windows.)
    Sondrel run;
    const std::string tiny = run.dir.file("tiny.png");
    writeTexturedImage(tiny, 20, 40);
    const std::string odd = run.dir.file("odd.png");
    writeTexturedImage(odd, 77, 61);
    const std::vector<std::string> names = {kPhoto, tiny, kSmallPhoto, odd, kPhoto};
    const std::vector<IVec2> extents = {IVec2(128, 96), IVec2(20, 40), IVec2(48, 40), IVec2(77, 61),
                                        IVec2(128, 96)};
    struct Case {
        int samples;
        IVec2 corner;  // (-1, -1): none
    };
    for (const Case& c : {Case{7, IVec2(-1, -1)}, Case{3, IVec2(5, 2)}}) {
        SCOPED_TRACE(c.samples);
        std::vector<std::string> opts = {"--samples", std::to_string(c.samples), "--testlocs",
                                         run.locs};
        const bool cornerSet = c.corner[0] >= 0;
        if (cornerSet) {
            opts.push_back("--topleft");
            opts.push_back(std::to_string(c.corner[0]) + "," + std::to_string(c.corner[1]));
        }
        const RunResult r = run(opts, run.list(names));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> want;
        std::srand(0);
        for (size_t i = 0; i < names.size(); ++i) {
            if (extents[i][0] < 32 || extents[i][1] < 32) continue;
            IVec2 room = extents[i] - IVec2(32, 32);
            if (cornerSet) room -= c.corner;
            for (int k = 0; k < c.samples; ++k) {
                const int r1 = std::rand();
                const int r2 = std::rand();
                IVec2 q(r1 % room[0], r2 % room[1]);
                if (cornerSet) q += c.corner;
                want.push_back(locLine(names[i], q[0], q[1], 32, 32));
            }
        }
        EXPECT_EQ(lines(readFile(run.locs)), want);
        EXPECT_EQ(records(run.out).size(), want.size());
    }
}

TEST(SondrelWindows, ManySamplesOnSeveralThreadsTakeNoMemoryPerSample) {
    if (testutil::kAddressSanitized)
        GTEST_SKIP() << "the sanitizer's quarantine keeps freed records: no bound to test";
    // 4.5 million windows of 4 values on two threads, the records to /dev/null: drawing every
    // corner of the image before describing any took 8 bytes a sample (a 64 MiB list, grown
    // from 32 MiB) and needed about 200 MiB of address space; drawn a job's run at a time, the
    // run stays within 110 MiB, as on one thread.
    const RunResult r = testutil::runLimited(testutil::programPath("sondrel"),
                                             {"--samples", "4500000", "-W", "16,16", "-C", "8",
                                              "-N", "2", "-B", "1", kSmallPhoto, "/dev/null"},
                                             100, 60);
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(SondrelWindows, NoSamplesAndSmallImagesGiveACompleteEmptyFile) {
    Sondrel run;
    RunResult r = run({"--samples", "0"}, kPhoto);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(run.out).size(), 0u);

    r = run({}, kSmallPhoto, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Image extent (   48,   40 ) is smaller than descripor size (   64,  128 ). "
              "Ignoring ...\n");
    EXPECT_EQ(records(run.out, 3780).size(), 0u);
}

// ------------------------------------------------------------------ pyramid mode

TEST(SondrelPyramid, EveryWindowOfEveryLevelInScanOrder) {
    Sondrel run;
    const RunResult r =
        run({"-p", "1", "--stride", "8", "--testlocs", run.locs, "-v", "2"}, kPhoto);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Vec> got = records(run.out);

    const ovra::ColorImage photo = load(kPhoto);
    const IVec2 win(32, 32);
    const ovra::ScalePyramid<2> pyr(photo.extent(), win, 1.2f, 0.0f, 1.0f);
    Library lib;
    std::vector<std::string> want;
    size_t k = 0;
    int level0 = 0;
    for (int level = 0; level < pyr.levelCount; ++level) {
        const IVec2 size = pyr.sizes(level);
        if (size[0] < 32 || size[1] < 32) continue;
        const float s = pyr.scales(level);
        lib.use(ovra::rescale(photo, size, ovra::FilterType::Bilinear));
        const blitz::Array<IVec2, 2> grid = ovra::DenseGrid<2>::get(size, win, IVec2(8, 8));
        for (int i = 0; i < grid.extent(0); ++i)
            for (int j = 0; j < grid.extent(1); ++j, ++k) {
                const IVec2 p = grid(i, j);
                ASSERT_LT(k, got.size());
                EXPECT_TRUE(near(got[k], lib.at(p[0], p[1]))) << "level " << level << " " << p;
                if (level == 0) ++level0;
                std::ostringstream line;
                line << kPhoto << std::setprecision(4);
                for (double v :
                     {p[0] * double(s), p[1] * double(s), 32 * double(s), 32 * double(s)})
                    line << " " << std::setw(10) << v;
                want.push_back(line.str());
            }
    }
    EXPECT_EQ(k, got.size());
    EXPECT_EQ(level0, 13 * 9);  // the full-size level: (128-32)/8+1 by (96-32)/8+1 windows
    EXPECT_EQ(lines(readFile(run.locs)), want);
    std::ostringstream note;
    note << "Image " << kPhoto << " | Descriptors " << std::setw(8) << got.size() << "\n";
    EXPECT_NE(r.out.find(note.str()), std::string::npos) << r.out;

    // A corner has no effect on the pyramid; it is still announced.
    const RunResult c = run({"-p", "1", "--topleft", "1,2", "-v", "3"}, kPhoto);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("Top-Left corner specified ( 1, 2 ) \n"), std::string::npos) << c.out;
    EXPECT_EQ(records(run.out).size(), got.size());
}

TEST(SondrelPyramid, BadRatioAndStrideAreErrors) {
    Sondrel run;
    RunResult r = run({"-p", "1", "--scaleratio", "1"}, kPhoto);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Caught Exception: Scale ratio must be greater than 1\t[ in "
              "ScalePyramid::constructor() ]\n");
    EXPECT_EQ(records(run.out).size(), 0u);
    r = run({"-p", "1", "--stride", "0"}, kPhoto);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Caught Exception: Window stride must be at least 1 in both directions\t[ in "
              "compute() ]\n");
}

// ------------------------------------------------------------------ hard-example lists

namespace {

std::string hardLine(const std::string& name, int x, int y, int w, int h, double scale,
                     double score) {
    std::ostringstream os;
    os << name << "\t" << std::setw(6) << x << " " << std::setw(6) << y << " " << std::setw(6) << w
       << " " << std::setw(6) << h << " " << std::setw(9) << std::setprecision(5) << scale << " "
       << std::setw(13) << std::scientific << std::setprecision(8) << score << "\n";
    return os.str();
}

// The descriptor of a listed window: the image at the line's scale (extent / scale truncated,
// as the detector's pyramid), the corner divided by the scale, a box larger than the window
// centred on.
Vec hardWindow(Library& lib, const std::string& image, int x, int y, int w, int h, float scale) {
    const ovra::ColorImage img = load(image);
    const IVec2 level(static_cast<int>(img.extent(0) / scale),
                      static_cast<int>(img.extent(1) / scale));
    lib.use(ovra::rescale(img, level, ovra::FilterType::Bilinear));
    const int cx =
        static_cast<int>(std::floor(x / scale)) + std::max(0, static_cast<int>(w / scale - 32)) / 2;
    const int cy =
        static_cast<int>(std::floor(y / scale)) + std::max(0, static_cast<int>(h / scale - 32)) / 2;
    return lib.at(cx, cy);
}

}  // namespace

TEST(SondrelHard, ListedWindowsPassingTheFilterWithSkips) {
    Sondrel run;
    const std::string list = run.dir.file("hard.txt");
    writeFile(list, hardLine(kPhoto, 37, 20, 40, 40, 1.2, 0.5) +          // written
                        hardLine(kPhoto, 10, 10, 32, 32, 1.0, -0.5) +     // score too low
                        hardLine(kPhoto, 0, 0, 64, 64, 1.2004, 0.3) +     // centred in its box
                        hardLine(kSmallPhoto, 4, 2, 32, 32, 1.0, 0.0) +   // score equal: kept
                        hardLine(kSmallPhoto, 16, 2, 32, 32, 1.0, 2.0) +  // ends at the last col
                        hardLine(kSmallPhoto, 15, 8, 32, 32, 1.0, 2.0) +  // ends at the last row
                        hardLine(kPhoto, -8, 0, 32, 32, 1.0, 1.0));       // left of the image
    Library lib;
    const Vec a = hardWindow(lib, kPhoto, 37, 20, 40, 40, 1.2f);
    const Vec b = hardWindow(lib, kPhoto, 0, 0, 64, 64, 1.2f);  // level reused: 1.2004 ~ 1.2
    const Vec c = hardWindow(lib, kSmallPhoto, 4, 2, 32, 32, 1.0f);
    const Vec d = lib.at(16, 2), e = lib.at(15, 8);
    const std::string left = list + ":7: window 32x32 at -8,0 does not fit the 128x96 level of " +
                             kPhoto + " at scale 1\n";

    // Every candidate.
    RunResult r = run({"--dumphard", "1", "--samples", "0", "-v", "3"}, list);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, left);
    EXPECT_NE(r.out.find("From stream is good again and can read\n"), std::string::npos);
    EXPECT_NE(r.out.find("Written 5 features\n"), std::string::npos);
    std::vector<Vec> got = records(run.out);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(same(got[0], a));
    EXPECT_TRUE(same(got[1], b));
    EXPECT_TRUE(same(got[2], c));
    EXPECT_TRUE(same(got[3], d));
    EXPECT_TRUE(same(got[4], e));

    // The default skips one candidate before each written one, across lines.
    r = run({"--dumphard", "1"}, list);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, left);
    got = records(run.out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(same(got[0], b));
    EXPECT_TRUE(same(got[1], d));

    // Label P keeps low scores and leaves out the listed corner: nothing is written.
    ASSERT_EQ(
        run({"--dumphard", "1", "--samples", "0", "-l", "P", "--hardscore", "1"}, list).status, 0);
    EXPECT_EQ(records(run.out).size(), 0u);

    // A budget of 1 MiB holds 455 descriptors: 7 lines give samples 0, every candidate.
    r = run({"--dumphard", "1", "--memorylimit", "1", "-v", "2"}, list);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Upper memory limit is 1, Descriptor size (in bytes) is 2304\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Total lines is 7, jitter windows are 1, maximum descriptors is 455, "
                         "samples value 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(records(run.out).size(), 5u);
}

// A listed window is written when it lies on its level, up to and including the level's last
// column and row; one pixel further, or left of or above the level, it is reported and skipped.
TEST(SondrelHard, WindowsThatFitTheirLevelAreWrittenOthersReported) {
    struct Case {
        const std::string& image;
        int x, y;
        double scale;
        const char* refusal;  // what follows the line number; nullptr: written
    };
    // kSmallPhoto is 48 x 40; kPhoto at scale 1.5 is a level of 85 x 64.
    const Case cases[] = {
        {kSmallPhoto, 16, 0, 1.0, nullptr},  // ends at the last column
        {kSmallPhoto, 17, 0, 1.0, "window 32x32 at 17,0 does not fit the 48x40 level of "},
        {kSmallPhoto, 0, 8, 1.0, nullptr},  // ends at the last row
        {kSmallPhoto, 0, 9, 1.0, "window 32x32 at 0,9 does not fit the 48x40 level of "},
        {kSmallPhoto, 16, 8, 1.0, nullptr},  // the bottom right corner
        {kSmallPhoto, -1, 0, 1.0, "window 32x32 at -1,0 does not fit the 48x40 level of "},
        {kSmallPhoto, 0, -1, 1.0, "window 32x32 at 0,-1 does not fit the 48x40 level of "},
        {kPhoto, 80, 48, 1.5, nullptr},  // corner 53,32 on the level
        {kPhoto, 81, 48, 1.5, "window 32x32 at 54,32 does not fit the 85x64 level of "},
        {kPhoto, 80, 50, 1.5, "window 32x32 at 53,33 does not fit the 85x64 level of "},
    };
    Sondrel run;
    const std::string list = run.dir.file("hard.txt");
    std::string text, err;
    std::vector<Vec> expected;
    Library lib;
    int line = 0;
    for (const Case& c : cases) {
        text += hardLine(c.image, c.x, c.y, 32, 32, c.scale, 1.0);
        ++line;
        if (c.refusal) {
            std::ostringstream scale;
            scale << c.scale;
            err += list + ":" + std::to_string(line) + ": " + c.refusal + c.image + " at scale " +
                   scale.str() + "\n";
        } else {
            expected.push_back(
                hardWindow(lib, c.image, c.x, c.y, 32, 32, static_cast<float>(c.scale)));
        }
    }
    writeFile(list, text);
    const RunResult r = run({"--dumphard", "1", "--samples", "0"}, list);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, err);
    const std::vector<Vec> got = records(run.out);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], expected[i])) << i;
}

// The records of pelmora's hard-example list are the windows pelmora scored: a linear model
// applied to each gives the listed score, on every level of a scan (levels of int(extent /
// scale) pixels, 98 x 73 at scale 1.3). At the default ratio 1.2 some corners p of a level have
// scale * p just above a whole number, which pelmora lists at that number (x 30 for p 25 at
// scale 1.2, y 36 for p 25 at 1.44): they are taken at p, not at the p - 1 that the quotient
// x / scale gives.
TEST(SondrelHard, RecordsScoreAsPelmoraListedThemOnEveryLevel) {
    struct Case {
        const char *ratio, *start;
        int width, height;  // of a textured image; 0: the photograph
    };
    // At ratio 1.05 the fourth level of a 448 pixels wide image has the scale 1.1576248, listed
    // as 1.15762: 448 / 1.1576248 gives the scanned width 386, 448 / 1.15762 would give 387.
    // The start scale 1.00001 is listed as 1 on the first line (5 significant digits), whose
    // level would be 128 wide instead of 127, and as 1.00001 on the others.
    for (const Case& c : {Case{"1.3", "1", 0, 0}, Case{"1.2", "1", 0, 0},
                          Case{"1.05", "1", 448, 40}, Case{"1.3", "1.00001", 0, 0}}) {
        const char* ratio = c.ratio;
        SCOPED_TRACE(std::string("scale ratio ") + ratio + ", start scale " + c.start);
        Sondrel run;
        const std::string model = run.dir.file("model.bin"), list = run.dir.file("hard.txt");
        std::string image = kPhoto;
        if (c.width > 0) {
            image = run.dir.file("textured.png");
            writeTexturedImage(image, c.width, c.height);
        }
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        std::vector<double> w(kFeatures);
        for (double& v : w) v = uni(rng);
        const double b = 0.25;
        testutil::writeLinearModelFile(model, w, b);
        std::vector<std::string> scan = kSmall;
        scan.insert(scan.end(), {"--scaleratio", ratio, "--startscale", c.start, "--no_nonmax", "1",
                                 "--falsetxt", list, "--label", "N", "--svmthreshold", "-1e30",
                                 model, image, run.dir.file("det.txt")});
        const RunResult p = testutil::run(testutil::programPath("pelmora"), scan);
        ASSERT_EQ(p.status, 0) << p.err;

        // The listed scales and scores (the fields after the image name's tab).
        std::vector<double> listed;
        std::vector<std::string> scales;
        for (const std::string& l : lines(readFile(list))) {
            std::istringstream fields(l.substr(l.rfind('\t') + 1));
            double x, y, width, height, score;
            std::string scale;
            ASSERT_TRUE(fields >> x >> y >> width >> height >> scale >> score) << l;
            listed.push_back(score);
            if (std::find(scales.begin(), scales.end(), scale) == scales.end())
                scales.push_back(scale);
        }
        ASSERT_GE(scales.size(), 4u) << readFile(list);

        const RunResult r = run({"--dumphard", "1", "--samples", "0", "--hardscore", "-1e30",
                                 "--scaleratio", ratio, "--startscale", c.start},
                                list);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<Vec> got = records(run.out);
        ASSERT_EQ(got.size(), listed.size());
        for (size_t k = 0; k < got.size(); ++k) {
            // Single-precision sums: within 1e-5 of the magnitude of the terms.
            double score = -b, magnitude = std::fabs(b);
            for (int i = 0; i < kFeatures; ++i) {
                score += w[i] * got[k](i);
                magnitude += std::fabs(w[i] * got[k](i));
            }
            EXPECT_NEAR(score, listed[k], 1e-5 * magnitude) << "line " << k + 1;
        }
    }
}

TEST(SondrelHard, UnusableLinesAreReportedAndSkipped) {
    Sondrel run;
    const std::string list = run.dir.file("hard.txt");
    writeFile(list, hardLine(kPhoto, 0, 0, 32, 32, 1.0, 1.0) +       // written
                        kPhoto + " 1 2 x 4 1.0 1.0\n" +              // not a number
                        kPhoto + " 1 2 3\n" +                        // too few fields
                        hardLine(kPhoto, 0, 0, 32, 32, 0.0, 1.0) +   // scale 0
                        hardLine(kPhoto, 0, 0, 32, 32, -2.0, 1.0) +  // negative scale
                        hardLine(kPhoto, 0, 0, 32, 32, 1e-6, 1.0) +  // enlarges too much
                        hardLine(kPhoto, 0, 0, 32, 32, 200, 1.0) +   // empty level
                        hardLine(kPhoto, 8, 16, 32, 32, 1.0, 1.0) +  // written
                        kPhoto + " 8 16 32 32 1.0 1.");              // cut off
    const RunResult r = run({"--dumphard", "1", "--samples", "0", "-v", "3"}, list);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each line is taken as it is read: the reports come in the order of the lines.
    EXPECT_EQ(r.err, list + ":2: width 'x' is not an integer\n" + list +
                         ":3: expected 7 fields (image x y width height scale score), found 4\n" +
                         list + ":4: scale '0' is not a positive number\n" + list +
                         ":5: scale '-2' is not a positive number\n" + list +
                         ":6: scale 1e-06 enlarges " + kPhoto + " more than 4 times\n" + list +
                         ":7: scale 200 makes an empty level of " + kPhoto + "\n" + list +
                         ":9: line cut off (no line end)\n");
    EXPECT_NE(r.out.find("Written 2 features\n"), std::string::npos);
    Library lib;
    lib.use(load(kPhoto));
    const std::vector<Vec> got = records(run.out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(same(got[0], lib.at(0, 0)));
    EXPECT_TRUE(same(got[1], lib.at(8, 16)));
}

// A line whose level would take more than 1 GiB of colour pixels is reported and skipped before
// anything is resampled: 2400 x 2400 pixels at scale 0.25 make 9600 x 9600.
TEST(SondrelHard, LevelOfMoreThanOneGibibyteIsSkipped) {
    Sondrel run;
    const std::string image = run.dir.file("big.png"), list = run.dir.file("hard.txt");
    writeTexturedImage(image, 2400, 2400);
    writeFile(list,
              hardLine(image, 0, 0, 32, 32, 0.25, 1.0) + hardLine(image, 8, 8, 32, 32, 1.0, 1.0));
    const RunResult r = run({"--dumphard", "1", "--samples", "0", "-v", "3"}, list);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, list + ":1: scale 0.25 makes a level of 9600x9600 pixels of " + image +
                         ", 1105920000 bytes, more than the limit of 1073741824\n");
    EXPECT_NE(r.out.find("Written 1 features\n"), std::string::npos);
}

TEST(SondrelHard, UnreadableInputsAndBudgetsAreErrors) {
    Sondrel run;
    const std::string list = run.dir.file("hard.txt");
    struct Case {
        std::string text;
        std::vector<std::string> extra;
        std::string message;
    };
    const Case cases[] = {
        {hardLine(kPhoto, 0, 0, 32, 32, 1.0, 1.0) +
             hardLine(run.dir.file("gone.png"), 0, 0, 32, 32, 1.0, 1.0),
         {},
         "Unable to read image: " + run.dir.file("gone.png") + "\t[ in ImageOp::read ]"},
        {hardLine(kPhoto, 0, 0, 32, 32, 1.0, 1.0),
         {"--memorylimit", "1", "--poscases", "400", "--negcases", "55"},
         "Upper memory limit of 1 MiB leaves no room for hard examples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        writeFile(list, c.text);
        std::vector<std::string> args = {"--dumphard", "1", "--samples", "0"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(args, list);
        EXPECT_EQ(r.status, 1);
        const std::string where =
            c.message.find("\t[") == std::string::npos ? "\t[ in compute() ]" : "";
        EXPECT_EQ(r.err, "Caught Exception: " + c.message + where + "\n");
        // A run that ends in an error leaves no record visible: the count stays 0, and records
        // already written behind it make the reader refuse the file.
        if (testutil::fileExists(run.out)) {
            const std::string read = readUnfinished(run.out);
            if (read != "no exception") {
                EXPECT_EQ(read, refusedUnfinished(run.out));
            }
        }
    }
    for (const std::string& list : {run.dir.file("missing.txt"), run.dir.path()}) {
        std::remove(run.out.c_str());
        const RunResult r = run({"--dumphard", "1"}, list);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Caught Exception: Unable to open hard test case file " + list +
                             "\t[ in compute() ]\n");
        EXPECT_FALSE(testutil::fileExists(run.out));
    }
}

// ------------------------------------------------------------------ start-up and errors

TEST(SondrelStartup, HelpVersionAndOptionErrors) {
    Sondrel run;
    // Under a fixed invocation name: the usage line shows it, not the build tree's folder.
    RunResult r = testutil::runAs(testutil::programPath("sondrel"), "sondrel",
                                  {"--help", kPhoto, run.out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Densly compute HOG features over images (Release date "),
              std::string::npos);
    EXPECT_NE(r.out.find("\nUsage: sondrel [options]  infile  outfile \n"), std::string::npos)
        << r.out;
    // Own options between the descriptor and the common options.
    const size_t maxvalue = r.out.find("--maxvalue"), samples = r.out.find("--samples"),
                 pyramid = r.out.find("--pyramid"), proc = r.out.find("--proc");
    EXPECT_TRUE(maxvalue < samples && samples < pyramid && pyramid < proc) << r.out;
    EXPECT_FALSE(testutil::fileExists(run.out));

    r = testutil::run(testutil::programPath("sondrel"), {"--version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 6), "0.0.1\n");

    const std::vector<std::vector<std::string>> optionErrors = {
        {"--label", "Q", kPhoto, run.out},
        {"--samples", "-1", kPhoto, run.out},
        {"--topleft", "a,b", kPhoto, run.out},
        {"--nosuchoption", kPhoto, run.out},
        {kPhoto},
        {},
    };
    for (const auto& args : optionErrors) {
        r = testutil::run(testutil::programPath("sondrel"), args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.err.substr(0, 6), "Error ") << r.err;
        EXPECT_FALSE(testutil::fileExists(run.out));
    }
    r = testutil::run(testutil::programPath("sondrel"), {"--label", "P", "--topleft", "1x2", "-W",
                                                         "32,32", "-C", "4", kPhoto, run.out});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(SondrelStartup, RunErrorsExitWithOneAndTheirMessage) {
    // On several threads, whatever the machine: the same messages as on one.
    setenv("OMP_NUM_THREADS", "3", 1);
    Sondrel run;
    const std::string damaged = run.dir.file("damaged.png");
    writeFile(damaged, readFile(kPhoto).substr(0, 200));
    // A few header bytes declaring 30000 x 30000 pixels: refused before any pixel is decoded.
    const std::string huge = run.dir.file("huge.ppm");
    writeFile(huge, "P6\n30000 30000\n255\n" + std::string(30, '\0'));
    const std::string missingDir = run.dir.file("no/desc.bin");
    // An image whose header is damaged right after its magic number (text: not a list for it),
    // one wider than the decoder reads, and a named pipe given as a list: each an image that
    // cannot be read, with the reason.
    const std::string damagedPnm = run.dir.file("damaged.ppm");
    writeFile(damagedPnm, "P310 2 255\n1 2 3 4 5 6\n");
    const std::string wide = run.dir.file("wide.pbm");
    writeFile(wide, "P4\n32768 1\n" + std::string(4096, '\0'));
    const std::string listPipe = run.dir.file("list.pipe");
    ASSERT_EQ(mkfifo(listPipe.c_str(), 0600), 0);
    testutil::PipeWriterOnDemand listWriter(listPipe);
    // The descriptor file must be one that can be written at any place: its record count is
    // written last, near its start. A pipe is refused before anything is written into it.
    const std::string outPipe = run.dir.file("out.pipe");
    ASSERT_EQ(mkfifo(outPipe.c_str(), 0600), 0);
    testutil::PipeReader outReader(outPipe);
    const std::string notSeekable =
        ": it must be a regular file that can be written at any place, not a pipe";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--proc", "RGB_Sqrt", kPhoto, run.out},
         "Exception: Error in preprocessor option argument. Method 'RGB_Sqrt' is unsupported\t[ "
         "in PreprocessorOption::check() ]"},
        {{"--norm", "NormL1", kPhoto, run.out},
         "Exception: Error in normalizer option argument. Method 'NormL1' is unsupported\t[ in "
         "NormalizerOption::check() ]"},
        {{"--proc", "RGB_Bar", kPhoto, run.out},
         "Exception: Unsupported preprocessor (Derv Scale = 0 )RGB_Bar\t[ in compute ]"},
        {{kPhoto, missingDir},
         "Exception: Unable to open output file " + missingDir + "\t[ in compute() ]"},
        {{kPhoto, "/dev/full"},
         "Exception: Unable to write output file /dev/full\t[ in compute() ]"},
        {{"-p", "1", kPhoto, "/dev/full"},
         "Exception: Unable to write output file /dev/full\t[ in compute() ]"},
        {{"--testlocs", "/dev/full", kPhoto, run.out},
         "Exception: Unable to write tested locations file /dev/full\t[ in compute() ]"},
        {{damaged, run.out},
         "Exception: Unable to read image: " + damaged + "\t[ in ImageOp::read ]"},
        {{huge, run.out}, "Exception: Unable to read image: " + huge + "\t[ in ImageOp::read ]"},
        {{damagedPnm, run.out},
         "Exception: Unable to read image: " + damagedPnm + "\t[ in ImageOp::read ]"},
        {{wide, run.out}, "Exception: Unable to read image: " + wide + "\t[ in ImageOp::read ]"},
        {{listPipe, run.out},
         "Exception: Unable to read image: " + listPipe + "\t[ in ImageOp::read ]"},
        {{kPhoto, outPipe},
         "Exception: Unable to write output file " + outPipe + notSeekable + "\t[ in compute() ]"},
        {{"-p", "1", kPhoto, outPipe},
         "Exception: Unable to write output file " + outPipe + notSeekable + "\t[ in compute() ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = kSmall;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = testutil::run(testutil::programPath("sondrel"), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Caught " + c.err + "\n");
    }
    EXPECT_EQ(outReader.finish(), "");
    EXPECT_EQ(listWriter.finish(), 0) << "the list pipe was opened and waited for a writer";

    // An image that fails after others were written: the file keeps record count 0 (every
    // window of the levels too, written at their places by several threads), so a reader
    // refuses it instead of taking it for a file without records.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-p", "1"}}) {
        const RunResult r = run(extra, run.list({kPhoto, kSmallPhoto, damaged}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "Caught Exception: Unable to read image: " + damaged + "\t[ in ImageOp::read ]\n");
        EXPECT_EQ(readUnfinished(run.out), refusedUnfinished(run.out));
        EXPECT_GT(readFile(run.out).size(), 2 * (13u + 4u * kFeatures));
    }
    unsetenv("OMP_NUM_THREADS");
}

// ------------------------------------------------------------------ extreme option values

// Each bound of the options, one past it, huge, negative and empty values on a 16 x 16 image
// (a 16 x 16 window of 9 blocks), the program's memory bounded to 1 GiB: a legal value runs
// normally, any other ends the run with its message and status 1 or 2; never a crash, a
// sanitizer report or a huge allocation. "@" stands for the scratch folder; "@hard.txt" lists
// the whole image once.
TEST(SondrelStartup, ExtremeOptionValuesAreRefusedOrRunWithinBounds) {
    const char* below = testutil::kBelowMin;
    const char* above = testutil::kAboveMax;
    const testutil::ExtremeCase cases[] = {
        {{"--gscale", "10922.333"}, nullptr},
        {{"--gscale", "10922.34"}, "gscale 10922.3 gives a smoothing kernel of radius 32768"},
        {{"--gscale", "3e38"}, "gscale 3e+38"},
        {{"--proc", "Lab_Bar", "--gscale", "1e9"}, "gscale 1e+09"},
        {{"--orientbin", "2147483647"}, "orientbin 2147483647"},
        {{"--orientbin", "1000000000", "--pyramid", "1"}, "orientbin 1000000000"},
        // A block of 1024 x 1024 pixels is the largest (the image is then skipped).
        {{"--window", "1024,1024", "--cellsize", "512", "--descstride", "1024"}, nullptr},
        {{"--window", "1024,1026", "--cellsize", "512,513", "--descstride", "1024"},
         "(cellsize 512x513 times numcell 2x2) has more than 1048576 pixels"},
        {{"--cellsize", "3000,3000"}, "cellsize 3000x3000"},
        {{"--cellsize", "100000,100000", "--numcell", "100000,100000"}, "numcell 100000x100000"},
        {{"--window", "2147483647,2147483647", "--descstride", "2147483647"}, nullptr},
        {{"--window", "2147483647,2147483647"}, "(window 2147483647x2147483647"},
        {{"--samples", "0"}, nullptr},
        {{"--samples", "1000"}, nullptr},
        {{"--samples", "-1"}, below},
        {{"--samples", ""}, "'samples'"},
        {{"--topleft", "0,0"}, nullptr},
        {{"--topleft", "2147483647,2147483647"}, nullptr},
        {{"--topleft", "2147483600,0", "--samples", "3"}, nullptr},
        {{"--topleft", "-2147483648,-2147483648"}, nullptr},
        {{"--topleft", ""}, "'topleft'"},
        {{"--pyramid", "1", "--stride", "1,1"}, nullptr},
        {{"--pyramid", "1", "--stride", "2147483647,2147483647"}, nullptr},
        {{"--pyramid", "1", "--stride", "0,0"}, "stride"},
        {{"--pyramid", "1", "--stride", "-1,8"}, "stride"},
        {{"--pyramid", "1", "--scaleratio", "3e38", "--startscale", "3e38"}, nullptr},
        {{"--label", "Q"}, above},
        {{"--dumphard", "1", "--memorylimit", "2147483647", "--poscases", "2147483647",
          "--negcases", "2147483647", "@hard.txt"},
         nullptr},
        {{"--dumphard", "1", "--memorylimit", "-2147483648", "@hard.txt"},
         "Upper memory limit of -2147483648 MiB"},
        {{"--dumphard", "1", "--memorylimit", "1", "--poscases", "-2147483648", "@hard.txt"},
         nullptr},
        {{"--dumphard", "1", "--hardscore", "-3e38", "--samples", "2147483647", "@hard.txt"},
         nullptr},
        {{"--dumphard", "1", "--topleft", "2147483647,2147483647", "@hard.txt"}, nullptr},
        // A hard example's level smaller than the window is padded to it: up to 1 GiB of colour
        // pixels (9459 x 9459; not run here, its preprocessing alone passes the memory bound).
        {{"--dumphard", "1", "--window", "9460,9460", "--cellsize", "1024", "--numcell", "1",
          "--descstride", "9460", "@hard.txt"},
         "to the window 9460x9460 takes 1073899200 bytes, more than the limit of 1073741824"},
        {{"--dumphard", "1", "--window", "2147483647,2147483647", "--descstride", "2147483647",
          "@hard.txt"},
         "to the window 2147483647x2147483647"},
        {{"--memorylimit", ""}, "'memorylimit'"},
    };
    TempDir dir;
    const std::string image = dir.file("img.png"), out = dir.file("desc.bin");
    writeTexturedImage(image, 16, 16);
    writeFile(dir.file("hard.txt"), hardLine(image, 0, 0, 16, 16, 1.0, 1.0));
    const std::vector<std::string> base = {"--window", "16,16", "--cellsize", "4"};
    for (const testutil::ExtremeCase& c : cases) {
        std::vector<std::string> args = testutil::extremeArgs(base, c.args, dir);
        const bool input = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
            return !a.empty() && a[0] == '@';
        });
        if (!input) args.push_back(image);
        args.push_back(out);
        testutil::expectExtremeRun("sondrel", args, c.args, c.refusal);
    }
}
