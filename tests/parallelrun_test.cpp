// The programs spread their work over threads (OMP_NUM_THREADS, default every core); every
// output file, the exit status and the messages must be those of a one-thread run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "descpipeline.h"
#include "ovra/imageio.h"
#include "ovra/rescale.h"
#include "rawdescio.h"
#include "testutil.h"

using testutil::RunResult;
using testutil::TempDir;

namespace {

const std::string kPhoto = testutil::sourcePath("bench/data/basketball1_640x480.png");
const std::string kModel = testutil::sourcePath("data/demo/basketball_template.model");
const std::string kCrop = testutil::dataPath("chelsea_crop_128x96.png");
const std::string kTiny = testutil::dataPath("chelsea_crop_48x40.png");

struct Outcome {
    RunResult run;
    std::vector<std::string> files;  // bytes of each output, "(missing)" when not written
};

struct Case {
    std::string name;
    std::string program;
    int status;  // of every run
    // The arguments for a run whose outputs go to dir; names the output files in `outputs`.
    std::function<std::vector<std::string>(const TempDir& dir, std::vector<std::string>& outputs)>
        args;
};

// Writes every name of dir in text as DIR (temporary names differ between runs).
void nameTheFolderDIR(const TempDir& dir, std::string& text) {
    const std::string name = dir.path();
    std::string out;
    std::string::size_type from = 0;
    for (std::string::size_type p; (p = text.find(name, from)) != std::string::npos;
         from = p + name.size())
        out.append(text, from, p - from).append("DIR");
    text = out.append(text, from, std::string::npos);
}

// Runs the program with args on `threads` threads (OMP_NUM_THREADS).
RunResult runOnThreads(const std::string& program, const std::vector<std::string>& args,
                       int threads) {
    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    RunResult r = testutil::run(testutil::programPath(program), args);
    unsetenv("OMP_NUM_THREADS");
    return r;
}

Outcome runWithThreads(const Case& c, int threads) {
    TempDir dir;
    std::vector<std::string> outputs;
    const std::vector<std::string> args = c.args(dir, outputs);
    Outcome o;
    o.run = runOnThreads(c.program, args, threads);
    for (const std::string& f : outputs)
        o.files.push_back(testutil::fileExists(f) ? testutil::readFile(f) : "(missing)");
    // Temporary names in messages (and in the outputs that name an input made in the
    // temporary folder) differ between runs.
    nameTheFolderDIR(dir, o.run.out);
    nameTheFolderDIR(dir, o.run.err);
    for (std::string& f : o.files) nameTheFolderDIR(dir, f);
    return o;
}

// Rows 0 .. rows - 1 of image (every row when rows < 0), rounded to bytes, as a PNG file.
void writePng(const std::string& file, const ovra::ColorImage& image, int rows = -1) {
    ovra::IntColorImage pixels(image.extent(0), rows < 0 ? image.extent(1) : rows);
    for (int x = 0; x < pixels.extent(0); ++x)
        for (int y = 0; y < pixels.extent(1); ++y)
            for (int c = 0; c < 3; ++c) pixels(x, y)[c] = static_cast<int>(image(x, y)[c] + 0.5f);
    ovra::ImageIO::write(file, pixels);
}

// kPhoto rescaled to width x height, as the PNG file `name` of dir; its path.
std::string rescaledPhoto(const TempDir& dir, const std::string& name, int width, int height) {
    ovra::ColorImage photo;
    ovra::ImageIO::read(kPhoto, photo);
    writePng(dir.file(name), ovra::rescale(photo, blitz::TinyVector<int, 2>(width, height),
                                           ovra::FilterType::Bilinear));
    return dir.file(name);
}

std::string list(const TempDir& dir, const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += n + "\n";
    testutil::writeFile(dir.file("list.txt"), text);
    return dir.file("list.txt");
}

}  // namespace

TEST(ParallelRun, OutputsEqualThoseOfOneThread) {
    const std::vector<Case> cases = {
        {"pelmora: photograph, every side file, verbose", "pelmora", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("det.txt"), d.file("hard.txt"), d.file("locs.txt"), d.file("hist.txt"),
                    d.file("marked.png")};
             return std::vector<std::string>{"--scaleratio",
                                             "1.1",
                                             "--svmthreshold",
                                             "-1.5",
                                             "--falsetxt",
                                             out[1],
                                             "--label",
                                             "N",
                                             "--testlocs",
                                             out[2],
                                             "--outhist",
                                             out[3],
                                             "--outimage",
                                             out[4],
                                             "-v",
                                             "7",
                                             kModel,
                                             kPhoto,
                                             out[0]};
         }},
        {"pelmora: several images, one too small, one unreadable", "pelmora", 1,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("det.txt"), d.file("locs.txt")};
             testutil::writeFile(d.file("broken.png"), "not an image");
             return std::vector<std::string>{
                 "--scaleratio",
                 "1.3",
                 "--no_nonmax",
                 "1",
                 "--svmthreshold",
                 "-100",
                 "--testlocs",
                 out[1],
                 "-v",
                 "6",
                 kModel,
                 list(d, {kPhoto, kCrop, kPhoto, d.file("broken.png"), kPhoto}),
                 out[0]};
         }},
        // A PNG whose image data is cut short is refused after its decoding when its data
        // is checked on another thread (alone: see the test below).
        {"pelmora: a PNG cut in its image data, after others", "pelmora", 1,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("det.txt"), d.file("locs.txt")};
             testutil::writeFile(d.file("cut.png"), testutil::readFile(kCrop).substr(0, 9000));
             return std::vector<std::string>{
                 "--scaleratio", "1.3",  "--testlocs",
                 out[1],         kModel, list(d, {kCrop, kPhoto, d.file("cut.png"), kCrop}),
                 out[0]};
         }},
        // On several threads the larger levels of one photograph are cut into bands of
        // window columns, each made with the preprocessor's reach around it: smoothed and
        // Lab gradients, strips, window strides the block stride does not divide.
        {"pelmora: one photograph in bands, smoothed Lab gradients", "pelmora", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("det.txt"), d.file("locs.txt")};
             return std::vector<std::string>{"--scaleratio", "1.1",      "--gscale",       "1.3",
                                             "--proc",       "Lab_Grad", "--stride",       "4,6",
                                             "--no_nonmax",  "1",        "--svmthreshold", "-100",
                                             "--testlocs",   out[1],     kModel,           kPhoto,
                                             out[0]};
         }},
        {"pelmora: one photograph in bands, strips", "pelmora", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("det.txt"), d.file("locs.txt")};
             return std::vector<std::string>{
                 "--scaleratio",   "1.2",      "--gscale",   "0.7",         "--proc",
                 "RGB_Sqrt_Bar",   "--stride", "5,8",        "--no_nonmax", "1",
                 "--svmthreshold", "-100",     "--testlocs", out[1],        kModel,
                 kPhoto,           out[0]};
         }},
        // A photograph above a megapixel: its larger levels are cut into bands on one thread
        // too, elsewhere than on eight.
        {"pelmora: a photograph above a megapixel", "pelmora", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("det.txt"), d.file("locs.txt")};
             const std::string big = rescaledPhoto(d, "big.png", 1283, 963);
             return std::vector<std::string>{"--scaleratio",   "1.25", "--no_nonmax", "1",
                                             "--svmthreshold", "-100", "--testlocs",  out[1],
                                             kModel,           big,    out[0]};
         }},
        // The end scale's warning for the second image goes out in turn with the notes.
        {"pelmora: an end scale too small for one image of a list", "pelmora", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("det.txt"), d.file("locs.txt")};
             return std::vector<std::string>{
                 "--scaleratio", "1.3", "--endscale", "3",    "--testlocs",
                 out[1],         "-v",  "7",          kModel, list(d, {kPhoto, kCrop, kPhoto}),
                 out[0]};
         }},
        {"pelmora: one window per image", "pelmora", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("det.txt"), d.file("locs.txt")};
             return std::vector<std::string>{"--nopyramid",
                                             "1",
                                             "--no_nonmax",
                                             "1",
                                             "--svmthreshold",
                                             "-100",
                                             "--testlocs",
                                             out[1],
                                             "-v",
                                             "4",
                                             kModel,
                                             list(d, {kPhoto, kCrop, kPhoto}),
                                             out[0]};
         }},
        {"sondrel: every window of every level", "sondrel", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("desc.bin"), d.file("locs.txt")};
             return std::vector<std::string>{
                 "-W",       "32,32",      "-C",
                 "4",        "-p",         "1",
                 "--stride", "4",          "--scaleratio",
                 "1.1",      "--testlocs", out[1],
                 "-v",       "7",          list(d, {kCrop, kTiny, kCrop}),
                 out[0]};
         }},
        // (Windows of 3780 values: several jobs per level, each a band of the level's pixel
        // columns; smoothed gradients read further than the plain ones.)
        {"sondrel: every window of a photograph's levels, in bands of columns", "sondrel", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("desc.bin"), d.file("locs.txt")};
             return std::vector<std::string>{"-p",         "1",    "--stride",     "16,16",
                                             "-S",         "1",    "--scaleratio", "1.5",
                                             "--testlocs", out[1], kPhoto,         out[0]};
         }},
        // (A level of more than 1,152 rows: several jobs per band of columns, each a tile of
        // its window rows.)
        {"sondrel: every window of a tall photograph's levels, in tiles of rows", "sondrel", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("desc.bin"), d.file("locs.txt")};
             const std::string tall = rescaledPhoto(d, "tall.png", 96, 1800);
             EXPECT_GT(tileCount(1800, (1800 - 128) / 16 + 1, 128, 16), 1);
             return std::vector<std::string>{"-p",         "1",    "--stride",     "16,16",
                                             "-S",         "1",    "--scaleratio", "1.5",
                                             "--testlocs", out[1], tall,           out[0]};
         }},
        {"sondrel: an end scale too small for one image of a list", "sondrel", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("desc.bin"), d.file("locs.txt")};
             return std::vector<std::string>{"-W",
                                             "32,32",
                                             "-C",
                                             "4",
                                             "-p",
                                             "1",
                                             "--stride",
                                             "4",
                                             "--scaleratio",
                                             "1.1",
                                             "--endscale",
                                             "2",
                                             "--testlocs",
                                             out[1],
                                             "-v",
                                             "7",
                                             list(d, {kCrop, kTiny, kCrop}),
                                             out[0]};
         }},
        {"sondrel: random windows", "sondrel", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("desc.bin"), d.file("locs.txt")};
             return std::vector<std::string>{"-W",
                                             "32,32",
                                             "-C",
                                             "4",
                                             "--samples",
                                             "700",
                                             "--testlocs",
                                             out[1],
                                             "-v",
                                             "6",
                                             list(d, {kCrop, kTiny, kCrop}),
                                             out[0]};
         }},
        // (Several runs of windows per image: a thread keeps an image's gradients from one run
        // to its next of that image, and only of that image.)
        {"sondrel: random windows, several runs of them per image", "sondrel", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("desc.bin"), d.file("locs.txt")};
             return std::vector<std::string>{"-W",
                                             "64,64",
                                             "--samples",
                                             "1500",
                                             "--testlocs",
                                             out[1],
                                             list(d, {kPhoto, kCrop, kPhoto}),
                                             out[0]};
         }},
        // (Two descriptors: the threads share the small images' blocks, a store per
        // descriptor; on three threads the photograph's take more room than small caches give,
        // so the stores hold some and each thread keeps the rest in its own caches; on eight
        // the stores hold them all.)
        {"sondrel: random windows, two descriptors, small caches", "sondrel", 0,
         [](const TempDir& d, std::vector<std::string>& out) {
             out = {d.file("desc.bin"), d.file("locs.txt")};
             return std::vector<std::string>{"-W",
                                             "32,64",
                                             "--proc",
                                             "RGB_Sqrt_Grad,Lab_Grad",
                                             "--norm",
                                             "NormL2Hys,NormL2",
                                             "--cachesize",
                                             "4",
                                             "--samples",
                                             "900",
                                             "--testlocs",
                                             out[1],
                                             list(d, {kCrop, kPhoto, kCrop}),
                                             out[0]};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome one = runWithThreads(c, 1);
        ASSERT_EQ(one.run.status, c.status) << one.run.err;
        for (const std::string& f : one.files) EXPECT_NE(f, "(missing)");
        EXPECT_GT(one.files[1].size(), 150u);
        for (int threads : {3, 8}) {
            const Outcome many = runWithThreads(c, threads);
            EXPECT_EQ(many.run.status, one.run.status) << threads << " threads";
            EXPECT_EQ(many.run.out, one.run.out) << threads << " threads";
            EXPECT_EQ(many.run.err, one.run.err) << threads << " threads";
            ASSERT_EQ(many.files.size(), one.files.size());
            for (std::size_t k = 0; k < one.files.size(); ++k)
                EXPECT_TRUE(many.files[k] == one.files[k])
                    << threads << " threads, output " << k << " differs";
        }
    }
}

namespace {

// Option sets, each with the window stride along y it gives.
using StrideCases = std::vector<std::pair<std::vector<std::string>, int>>;

// For each case: the windows (x, y) -> output of `run` (options, image, threads) over the image
// tall, whose level 0 is cut into tiles, on one and eight threads, equal those of one thread
// over its top rows (as many as keep the windows on the same rows, near 1,100), which are not
// cut; at least `least` windows compared in each run.
template <class Windows>
void expectTilesAsUncut(
    const TempDir& d, const ovra::ColorImage& tall, int window, const StrideCases& cases,
    const std::function<Windows(const std::vector<std::string>&, const std::string&, int)>& run,
    int least) {
    const int height = tall.extent(1);
    writePng(d.file("tall.png"), tall);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.first));
        const int step = c.second;
        // The shorter image: its windows on the same rows (the slider centres them).
        int rows = 1100;
        while ((rows - window) % step != (height - window) % step) --rows;
        ASSERT_GT(tileCount(height, (height - window) / step + 1, window, step), 1);
        ASSERT_EQ(tileCount(rows, (rows - window) / step + 1, window, step), 1);
        writePng(d.file("top.png"), tall, rows);
        const Windows whole = run(c.first, d.file("top.png"), 1);
        for (int threads : {1, 8}) {
            const Windows tiled = run(c.first, d.file("tall.png"), threads);
            int compared = 0;
            for (const auto& w : whole) {
                const int x = w.first.first, y = w.first.second;
                // (Windows within the reach of the shorter image's last row differ.)
                if (y + window + 16 > rows) continue;
                const auto at = tiled.find(w.first);
                ASSERT_NE(at, tiled.end()) << "window " << x << " " << y;
                EXPECT_TRUE(at->second == w.second)
                    << threads << " threads, window " << x << " " << y;
                ++compared;
            }
            EXPECT_GT(compared, least) << threads << " threads";
        }
    }
}

}  // namespace

TEST(ParallelRun, TilesOfATallLevelScoreAsAnUncutLevel) {
    // A level taller than a tile is scanned in tiles of window rows, each made with the
    // preprocessor's reach above and below it: its windows score as those of an image of the
    // same top rows short enough to be scanned whole, bit for bit (every score is printed with
    // nine digits), on one thread and on eight (bands of columns as well), for the default
    // gradients, smoothed Lab gradients, strips, and a stride the block stride does not divide.
    ovra::ColorImage photo;
    ovra::ImageIO::read(kPhoto, photo);
    const int width = 160, height = 1800, window = 128;
    const ovra::ColorImage tall =
        ovra::rescale(photo, blitz::TinyVector<int, 2>(width, height), ovra::FilterType::Bilinear);
    TempDir d;
    // Every window of level 0 as "x y" -> its detection line.
    const auto scan = [&](const std::vector<std::string>& options, const std::string& image,
                          int threads) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--endscale", "1", "--no_nonmax", "1", "--svmthreshold", "-100",
                                 kModel, image, d.file("det.txt")});
        const RunResult r = runOnThreads("pelmora", args, threads);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::pair<int, int>, std::string> windows;
        std::istringstream in(testutil::readFile(d.file("det.txt")));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            int x, y;
            if (fields >> x >> y) windows[{x, y}] = line;
        }
        return windows;
    };
    const StrideCases cases = {
        {{}, 8},
        {{"--gscale", "1.3", "--proc", "Lab_Grad"}, 8},
        {{"--gscale", "0.7", "--proc", "RGB_Sqrt_Bar"}, 8},
        {{"--stride", "4,6"}, 6},
    };
    expectTilesAsUncut<std::map<std::pair<int, int>, std::string>>(d, tall, window, cases, scan,
                                                                   3 * 150);
}

TEST(ParallelRun, TilesOfATallLevelDescribeWindowsAsAnUncutLevel) {
    // sondrel -p cuts a tall level into tiles of window rows on every thread count, one
    // included: each window's record is the one an image of the same top rows, short enough to
    // be described whole, gives (every value's bits), for the default gradients, smoothed Lab
    // gradients, strips, and a stride the block stride does not divide.
    ovra::ColorImage photo;
    ovra::ImageIO::read(kPhoto, photo);
    const int width = 96, height = 1800, window = 128;
    const ovra::ColorImage tall =
        ovra::rescale(photo, blitz::TinyVector<int, 2>(width, height), ovra::FilterType::Bilinear);
    TempDir d;
    // Every window of level 0 as (x, y) -> its record.
    const auto describe = [&](const std::vector<std::string>& options, const std::string& image,
                              int threads) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-p", "1", "--endscale", "1", "--testlocs", d.file("locs.txt"),
                                 image, d.file("desc.bin")});
        const RunResult r = runOnThreads("sondrel", args, threads);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::pair<int, int>, std::vector<float>> windows;
        std::istringstream locs(testutil::readFile(d.file("locs.txt")));
        RawDescIn in(d.file("desc.bin"), 0);
        blitz::Array<float, 1> record;
        for (std::string line; std::getline(locs, line) && in;) {
            std::istringstream fields(line);
            std::string name;
            int x, y;
            fields >> name >> x >> y;
            in.next(record);
            windows[{x, y}].assign(record.begin(), record.end());
        }
        EXPECT_FALSE(in);
        return windows;
    };
    const StrideCases cases = {
        {{"--stride", "16,16"}, 16},
        {{"-S", "1.3", "--proc", "Lab_Grad", "--stride", "16,8"}, 8},
        {{"-S", "0.7", "--proc", "RGB_Sqrt_Bar", "--stride", "16,16"}, 16},
        {{"--stride", "8,6"}, 6},
    };
    expectTilesAsUncut<std::map<std::pair<int, int>, std::vector<float>>>(d, tall, window, cases,
                                                                          describe, 2 * 55);
}

namespace {

// kCrop with the checksum of its first data chunk spoilt.
std::string cropWithBadDataChecksum() {
    std::string png = testutil::readFile(kCrop);
    for (std::size_t p = 8; p + 12 <= png.size();) {
        const std::size_t length = (std::size_t(static_cast<unsigned char>(png[p])) << 24) |
                                   (std::size_t(static_cast<unsigned char>(png[p + 1])) << 16) |
                                   (std::size_t(static_cast<unsigned char>(png[p + 2])) << 8) |
                                   std::size_t(static_cast<unsigned char>(png[p + 3]));
        if (png.compare(p + 4, 4, "IDAT") == 0) {
            png[p + 8 + length + 3] = static_cast<char>(png[p + 8 + length + 3] ^ 0xff);
            break;
        }
        p += 12 + length;
    }
    return png;
}

}  // namespace

TEST(ParallelRun, APngWithBadImageDataIsRefusedFirstAsOnOneThread) {
    // The first image is decoded on a thread of its own while the workers start, its data
    // checked on another; the image library's own message (for the spoilt checksum) comes once.
    const struct {
        const char* what;
        std::string bytes;
    } pngs[] = {
        {"cut in its image data", testutil::readFile(kCrop).substr(0, 9000)},
        {"with a spoilt data checksum", cropWithBadDataChecksum()},
    };
    const std::string refused =
        "Caught Exception: Unable to read image: DIR/bad.png\t[ in ImageOp::read ]\n";
    for (const auto& png : pngs) {
        for (const bool alone : {true, false}) {
            SCOPED_TRACE(std::string(png.what) + (alone ? ", alone" : ", first of a list"));
            const std::string bytes = png.bytes;
            const Case c{"pelmora", "pelmora", 1,
                         [&bytes, alone](const TempDir& d, std::vector<std::string>& out) {
                             out = {d.file("det.txt")};
                             testutil::writeFile(d.file("bad.png"), bytes);
                             return std::vector<std::string>{
                                 "--scaleratio", "1.3", kModel,
                                 alone ? d.file("bad.png") : list(d, {d.file("bad.png"), kCrop}),
                                 out[0]};
                         }};
            const Outcome one = runWithThreads(c, 1);
            ASSERT_EQ(one.run.status, 1) << one.run.err;
            EXPECT_NE(one.run.err.find(refused), std::string::npos) << one.run.err;
            for (int threads : {2, 8}) {
                const Outcome many = runWithThreads(c, threads);
                EXPECT_EQ(many.run.status, one.run.status) << threads << " threads";
                EXPECT_EQ(many.run.out, one.run.out) << threads << " threads";
                EXPECT_EQ(many.run.err, one.run.err) << threads << " threads";
                EXPECT_EQ(many.files, one.files) << threads << " threads";
            }
        }
    }
}

TEST(ParallelRun, ABadModelEndsTheRunBeforeTheFirstImageIsDecoded) {
    // The model reader ends the process on a bad file; the first image must not be under way
    // on a thread of its own then. The model comes through a named pipe that is written only a
    // while after the program opened it, so an image decoded beforehand would show: the image
    // library reports the spoilt checksum of this PNG on standard error as it decodes it.
    const auto runWith = [](int threads) {
        TempDir d;
        const std::string model = d.file("model"), png = d.file("bad.png");
        testutil::writeFile(png, cropWithBadDataChecksum());
        EXPECT_EQ(::mkfifo(model.c_str(), 0600), 0);
        std::thread writer([&model]() {
            // Until the program opens the pipe (30 s at most), then a pause before the bytes.
            for (int tries = 0; tries < 3000; ++tries) {
                const int fd = ::open(model.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    const char bytes[] = "not a model\n";
                    EXPECT_EQ(::write(fd, bytes, sizeof bytes - 1), ssize_t(sizeof bytes - 1));
                    ::close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        RunResult r =
            runOnThreads("pelmora", {model, list(d, {png, kCrop}), d.file("det.txt")}, threads);
        writer.join();
        nameTheFolderDIR(d, r.out);
        nameTheFolderDIR(d, r.err);
        return r;
    };
    const RunResult one = runWith(1);
    EXPECT_EQ(one.status, 1) << one.err;
    EXPECT_EQ(one.err.find("libpng"), std::string::npos) << one.err;
    for (int threads : {2, 8}) {
        const RunResult many = runWith(threads);
        EXPECT_EQ(many.status, one.status) << threads << " threads";
        EXPECT_EQ(many.out, one.out) << threads << " threads";
        EXPECT_EQ(many.err, one.err) << threads << " threads";
    }
}
