// The detector end to end (the built program on small images with hand-made model files) and
// the geometry helpers of its scan loop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "descpipeline.h"
#include "extremerun.h"
#include "linearscorer.h"
#include "ovra/densegrid.h"
#include "ovra/imageio.h"
#include "ovra/rescale.h"
#include "pelmora_Tarvo.h"
#include "pelmora_compute.h"
#include "svm_model_writer.h"
#include "testutil.h"
#include "texturedimage.h"

using testutil::fileExists;
using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using testutil::writeTexturedImage;

// Small detector geometry: 16 x 16 window, 8 x 8 blocks of 4 x 4 cells at stride 4: 3 x 3
// blocks of 36 values.
const int kFeatures = 9 * 36;
const std::vector<std::string> kSmall = {
    "--window", "16,16", "--cellsize", "4", "--numcell", "2", "--descstride", "4", "--stride", "8"};

template <class T>
void put(std::string& s, T v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A binary linear model file: weights w (num_features + 1 values) and threshold b.
std::string linearModel(int numFeatures, const std::vector<double>& w, double b) {
    std::string s("V6.01\0\0\0\0\0", 10);
    put<int32_t>(s, 201);
    put<int32_t>(s, 0);  // kernel_type
    put<int32_t>(s, 0);  // param_d
    put<double>(s, 0.0);
    put<double>(s, 0.0);
    put<double>(s, 0.0);
    put<int32_t>(s, 0);  // empty custom text
    put<int32_t>(s, numFeatures);
    put<int32_t>(s, 0);  // num_train_docs
    put<int32_t>(s, 1);  // num_sv
    put<double>(s, b);
    for (int i = 0; i <= numFeatures; ++i)
        put<double>(s, i < static_cast<int>(w.size()) ? w[i] : 0.0);
    put<int32_t>(s, 0);  // no sub-models
    put<double>(s, 0.0);
    put<double>(s, 0.0);
    return s;
}

// A radial-basis kernel model without support vectors: every window scores -b.
std::string emptyKernelModel(int numFeatures, double b) {
    std::string s("V6.01\0\0\0\0\0", 10);
    put<int32_t>(s, 201);
    put<int32_t>(s, 2);  // kernel_type
    put<int32_t>(s, 0);
    put<double>(s, 0.5);
    put<double>(s, 0.0);
    put<double>(s, 0.0);
    put<int32_t>(s, 0);
    put<int32_t>(s, numFeatures);
    put<int32_t>(s, 0);
    put<int32_t>(s, 1);  // num_sv: no records
    put<double>(s, b);
    put<int32_t>(s, 0);
    put<double>(s, 0.0);
    put<double>(s, 0.0);
    return s;
}

// Every window scores -b.
std::string constantModel(int numFeatures, double score) {
    return linearModel(numFeatures, {}, -score);
}

// "r,g,b" of a pixel.
std::string rgb(const ovra::IntColor& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

const char* kSeparator = "     0      0      0      0      0      0      0";

// One line of the detection list, read back as numbers.
struct Detection {
    int x, y, width, height;
    float scale;
    double score;
    int tag;
};

// The detections of a list file holding one image: its separator line, then the detections.
std::vector<Detection> detections(const std::string& file) {
    const std::vector<std::string> l = lines(readFile(file));
    std::vector<Detection> out;
    if (l.empty() || l[0] != kSeparator) {
        ADD_FAILURE() << "no separator line first in " << file;
        return out;
    }
    for (size_t i = 1; i < l.size(); ++i) {
        std::istringstream in(l[i]);
        Detection d;
        in >> d.x >> d.y >> d.width >> d.height >> d.scale >> d.score >> d.tag;
        EXPECT_TRUE(in && in.peek() == EOF) << l[i];
        out.push_back(d);
    }
    return out;
}

// Compares detections field by field; scores to a relative 1e-5 (single-precision sums). A
// fused box's corner is ceil(mode - size / 2): a mode that single-precision steps leave a
// rounding error past the centre moves it one pixel on, so with fused detections (tag 2) the
// corner may also be one more than the hand-worked one.
void expectDetections(const std::vector<Detection>& got, const std::vector<Detection>& expected,
                      const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        const Detection &g = got[i], &e = expected[i];
        const int slack = e.tag == 2 ? 1 : 0;
        EXPECT_TRUE(g.x >= e.x && g.x <= e.x + slack) << what << " #" << i << " x " << g.x;
        EXPECT_TRUE(g.y >= e.y && g.y <= e.y + slack) << what << " #" << i << " y " << g.y;
        EXPECT_EQ(g.width, e.width) << what << " #" << i;
        EXPECT_EQ(g.height, e.height) << what << " #" << i;
        EXPECT_EQ(g.scale, e.scale) << what << " #" << i;
        EXPECT_NEAR(g.score, e.score, 1e-5 * e.score) << what << " #" << i;
        EXPECT_EQ(g.tag, e.tag) << what << " #" << i;
    }
}

struct Fixture {
    TempDir dir;
    std::string model = dir.file("model.bin");
    std::string image = dir.file("img.png");
    std::string out = dir.file("det.txt");

    Fixture(int w = 36, int h = 36, double score = 0.5) {
        writeFile(model, constantModel(kFeatures, score));
        writeTexturedImage(image, w, h);
    }
    // Runs pelmora with the small geometry, extra options, then model, input and output.
    RunResult run(std::vector<std::string> extra, const std::string& input = "") const {
        std::vector<std::string> args = kSmall;
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(model);
        args.push_back(input.empty() ? image : input);
        args.push_back(out);
        return testutil::run(testutil::programPath("pelmora"), args);
    }
};

// One descriptor per cell size and bin count given (the last repeated), each of 2 x 2 cells at
// a block stride of 8 with the programs' other defaults and the gradient scale gscale.
POHistParam descParams(const std::vector<int>& cells, const std::vector<int>& bins = {9},
                       float gscale = 0.0f) {
    POHistParam param;
    for (int v : cells) param.cellsize.push_back(ovra::TinyVecOpt<int, 2>(v, v));
    param.numcell.push_back(ovra::TinyVecOpt<int, 2>(2, 2));
    param.descstride.push_back(ovra::TinyVecOpt<int, 2>(8, 8));
    for (int b : bins) param.orientbin.push_back(b);
    param.wtscale.push_back(2.0f);
    param.gscale.push_back(gscale);
    param.epsilon.push_back(8.0f);
    param.maxvalue.push_back(0.2f);
    param.edgeth.push_back(0.0f);
    return param;
}

}  // namespace

// ------------------------------------------------------------------ geometry helpers

TEST(Bound, MapsTheWindowCentreBackToTheInput) {
    const ovra::DetectInfo d = bound(0.25f, 1.2f, {8, 16}, {64, 128});
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, 20);
    EXPECT_EQ(d.width, 76);
    EXPECT_EQ(d.height, 153);
    EXPECT_EQ(d.px, 8);
    EXPECT_EQ(d.py, 16);
    EXPECT_EQ(d.score, 0.25f);
    EXPECT_EQ(d.scale, 1.2f);
    // Odd extents: the centre uses the truncated half.
    const ovra::DetectInfo e = bound(0.0f, 1.0f, {3, 5}, {15, 17});
    EXPECT_EQ(e.x, 3);
    EXPECT_EQ(e.y, 5);
    EXPECT_EQ(e.width, 15);
}

TEST(BorderPad, TakesTheLargerOfBothAverageSizes) {
    struct Case {
        blitz::TinyVector<int, 2> extent, av, mg, pad;
    };
    const Case cases[] = {
        {{640, 480}, {64, 128}, {16, 16}, {160, 120}}, {{640, 480}, {64, 128}, {16, 0}, {160, 0}},
        {{640, 480}, {0, 128}, {16, 16}, {80, 60}},    {{640, 480}, {64, 128}, {0, 0}, {0, 0}},
        {{640, 480}, {0, 0}, {16, 16}, {0, 0}},        {{32, 32}, {16, 16}, {4, 4}, {8, 8}},
    };
    for (const Case& c : cases) {
        const blitz::TinyVector<int, 2> pad = borderPad(c.extent, c.av, c.mg);
        EXPECT_EQ(pad[0], c.pad[0]) << c.av << c.mg;
        EXPECT_EQ(pad[1], c.pad[1]) << c.av << c.mg;
    }
}

TEST(BorderPad, BorderBeyondTheLargestImageIsRefused) {
    // The products are taken in 64 bits: 65536 * 65536 does not wrap to 0.
    const blitz::TinyVector<int, 2> pad = borderPad({36, 36}, {65536, 0}, {65536, 0});
    EXPECT_EQ(pad[0], 36);
    EXPECT_EQ(pad[1], 0);
    // A 1-pixel image may grow to 32767 pixels, not one more.
    EXPECT_EQ(borderPad({1, 1}, {1, 1}, {16383, 0})[0], 16383);
    EXPECT_NE(testutil::exceptionWhat([] {
                  borderPad({1, 1}, {1, 1}, {16384, 0});
              }),
              "(no exception)");
    const std::string what = testutil::exceptionWhat([] {
        borderPad({640, 480}, {1, 1}, {2147483647, 2147483647});
    });
    EXPECT_NE(what.find("(margin 2147483647,2147483647 with avsize 1,1)"), std::string::npos)
        << what;
    EXPECT_NE(what.find("exceeds the largest image extent 32767"), std::string::npos) << what;
}

// The padded image may take 1 GiB of colour pixels (12 bytes each), not one pixel row more; the
// size is computed before anything is allocated, so the refused cases cost nothing here.
TEST(BorderPad, PaddedImageOfMoreThanOneGibibyteIsRefused) {
    struct Case {
        blitz::TinyVector<int, 2> extent, av, mg;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        // A 24-megapixel photograph with the usual margin: 9000 x 6000 pixels, 648 MB.
        {{6000, 4000}, {64, 128}, {16, 16}, nullptr},
        {{16, 16}, {16, 16}, {4721, 4721}, nullptr},  // 9458 x 9458: 1073445168 bytes
        {{16, 16}, {16, 16}, {4722, 4722}, "makes a padded image of 9460x9460 pixels"},
        {{16, 16}, {16, 16}, {16375, 1357}, nullptr},  // 32766 x 2730: 1073414160 bytes
        {{16, 16}, {16, 16}, {16375, 1358}, "32766x2732 pixels, 1074200544 bytes"},
        {{16, 16}, {16, 16}, {16375, 16375}, "(margin 16375,16375 with avsize 16,16)"},
        {{16, 16}, {1, 1}, {1000, 1000}, "more than the limit of 1073741824"},
    };
    for (const Case& c : cases) {
        const std::string what = testutil::exceptionWhat([&] { borderPad(c.extent, c.av, c.mg); });
        if (!c.refusal)
            EXPECT_EQ(what, "(no exception)") << c.mg;
        else
            EXPECT_NE(what.find(c.refusal), std::string::npos) << what;
    }
}

// Every option of the descriptor geometry is checked before anything is built: each bound passes
// and one past it is refused, with a message naming the options at fault.
TEST(DescriptorOptions, GeometryIsCheckedAgainstItsBoundsBeforeBuilding) {
    using IVec2 = blitz::TinyVector<int, 2>;
    struct Case {
        IVec2 window, cellsize, numcell, descstride;
        int orientbin;
        float gscale;
        const char* error;  // empty: accepted
    };
    const IVec2 w16(16, 16), c4(4, 4), n2(2, 2), d4(4, 4);
    const int big = 2147483647;
    const float widest = 32767.0f / 3.0f;
    const Case cases[] = {
        {w16, c4, n2, d4, 9, 0.0f, ""},
        {w16, c4, n2, d4, 9, widest, ""},
        {w16, c4, n2, d4, 9, std::nextafter(widest, 1e30f),
         "gscale 10922.3 gives a smoothing kernel of radius 32768, more than the largest image "
         "extent 32767"},
        {w16, c4, n2, d4, 9, 1e9f, "gscale 1e+09 gives a smoothing kernel of radius 3e+09"},
        // One block of 2 x 2 cells fills an 8 x 8 window: 4 * 2^24 values is the longest vector.
        {{8, 8}, c4, n2, d4, 1 << 24, 0.0f, ""},
        {{8, 8},
         c4,
         n2,
         d4,
         (1 << 24) + 1,
         0.0f,
         "Block of numcell 2x2 cells of orientbin 16777217 bins holds more than 67108864 values"},
        {{12, 8}, c4, n2, d4, 1 << 23, 0.0f, ""},
        {{12, 8},
         c4,
         n2,
         d4,
         (1 << 23) + 1,
         0.0f,
         "Window feature vector of more than 67108864 values (window 12x8, descstride 4x4, "
         "numcell 2x2, orientbin 8388609)"},
        {w16, c4, n2, d4, 1000000000, 0.0f,
         "Block of numcell 2x2 cells of orientbin 1000000000 bins holds more than 67108864 values"},
        {w16, c4, n2, d4, big, 0.0f, "orientbin 2147483647"},
        {{big, big}, {1, 1}, {big, big}, d4, 1, 0.0f, "numcell 2147483647x2147483647"},
        {{big, big}, {1, 1}, {1, 1}, d4, 1, 0.0f, "Window feature vector of more than"},
        {{big, big}, {1, 1}, {1, 1}, {big, big}, big, 0.0f, "orientbin 2147483647"},
        {{big, big}, {1, 1}, {8192, 1}, {big, big}, 8192, 0.0f, ""},
        {w16, {8, 8}, n2, d4, 9, 0.0f, ""},
        {w16,
         {9, 4},
         n2,
         d4,
         9,
         0.0f,
         "Block of 18x8 pixels (cellsize 9x4 times numcell 2x2) does not fit in the window of "
         "16x16"},
        {w16, c4, {5, 2}, d4, 9, 0.0f, "Block of 20x8 pixels"},
        {w16, {3000, 3000}, n2, d4, 9, 0.0f, "Block of 6000x6000 pixels"},
        {w16,
         {100000, 100000},
         {100000, 100000},
         d4,
         9,
         0.0f,
         "Block of 10000000000x10000000000 pixels"},
        {{big, big}, {big, big}, {big, big}, d4, 9, 0.0f, "Block of 4611686014132420609x"},
        // The block's tables grow with its area: 1024 x 1024 pixels at most.
        {{2048, 2048}, {512, 512}, n2, {2048, 2048}, 9, 0.0f, ""},
        {{2048, 2048},
         {512, 513},
         n2,
         {2048, 2048},
         9,
         0.0f,
         "Block of 1024x1026 pixels (cellsize 512x513 times numcell 2x2) has more than 1048576 "
         "pixels"},
        {{1023, 2048}, {512, 1}, n2, {2048, 2048}, 9, 0.0f, "does not fit in the window"},
        {w16, c4, n2, {big, big}, 9, 0.0f, ""},
    };
    for (const Case& c : cases) {
        POHistParam param;
        param.cellsize.push_back(c.cellsize);
        param.numcell.push_back(c.numcell);
        param.descstride.push_back(c.descstride);
        param.orientbin.push_back(c.orientbin);
        param.gscale.push_back(c.gscale);
        const std::string what =
            testutil::exceptionWhat([&] { checkDescriptorOptions(param, 1, c.window); });
        if (std::string(c.error).empty()) {
            EXPECT_EQ(what, "(no exception)") << (&c - cases);
        } else {
            EXPECT_NE(what.find(c.error), std::string::npos) << (&c - cases) << ": " << what;
            EXPECT_NE(what.find("[ in compute() ]"), std::string::npos) << what;
        }
    }
    // The window vector sums over all descriptors.
    POHistParam two;
    two.cellsize = {IVec2(4, 4)};
    two.numcell = {IVec2(2, 2)};
    two.descstride = {IVec2(4, 4)};
    two.orientbin = {1 << 23, (1 << 23) + 1};
    two.gscale = {0.0f};
    EXPECT_NE(testutil::exceptionWhat([&] {
                  checkDescriptorOptions(two, 2, IVec2(8, 8));
              }).find("orientbin 8388609"),
              std::string::npos);
    two.orientbin = {1 << 23, 1 << 23};
    EXPECT_EQ(testutil::exceptionWhat([&] { checkDescriptorOptions(two, 2, IVec2(8, 8)); }),
              "(no exception)");
}

// A command line with a bad keyword or a strip preprocessor without a gradient scale is told
// about that first, descriptor by descriptor, even when a descriptor's geometry is refused too.
TEST(DescriptorOptions, KeywordErrorsComeBeforeGeometryErrors) {
    using IVec2 = blitz::TinyVector<int, 2>;
    struct Case {
        std::vector<std::string> proc, norm;
        std::vector<int> cell, bins;
        float gscale;
        IVec2 window;
        const char* error;
    };
    const char* badProc = "Method 'bad' is unsupported\t[ in PreprocessorOption::check() ]";
    const char* strip = "Unsupported preprocessor (Derv Scale = 0 )RGB_Bar\t[ in compute ]";
    const Case cases[] = {
        // The block of 16 x 16 pixels does not fit in the window of 10 x 10.
        {{"bad"}, {"NormL1Sqrt"}, {8}, {9}, 0.0f, IVec2(10, 10), badProc},
        {{"RGB_Bar"}, {"NormL1Sqrt"}, {8}, {9}, 0.0f, IVec2(10, 10), strip},
        {{"RGB_Grad"},
         {"NormL2", "nope"},
         {8},
         {9},
         0.0f,
         IVec2(10, 10),
         "Method 'nope' is unsupported\t[ in NormalizerOption::check() ]"},
        // Descriptor 1 holds too many values and has a bad keyword: the keyword is named.
        {{"RGB_Grad", "bad"}, {"NormL1Sqrt"}, {8}, {9, 1 << 30}, 0.0f, IVec2(64, 128), badProc},
        // Descriptor 0's errors come before descriptor 1's.
        {{"RGB_Bar", "bad"}, {"NormL1Sqrt"}, {8}, {9}, 0.0f, IVec2(64, 128), strip},
        // With good keywords the geometry is still refused.
        {{"RGB_Grad"}, {"NormL1Sqrt"}, {8}, {9}, 0.0f, IVec2(10, 10), "does not fit in the window"},
    };
    for (const Case& c : cases) {
        const POHistParam param = descParams(c.cell, c.bins, c.gscale);
        ovra::VectorOpt<std::string> procs, norms;
        for (const std::string& k : c.proc) procs.push_back(k);
        for (const std::string& k : c.norm) norms.push_back(k);
        std::ostringstream quiet;
        const std::string what = testutil::exceptionWhat(
            [&] { DescPipeline pipe(param, procs, norms, c.window, 16, 0, quiet); });
        EXPECT_NE(what.find(c.error), std::string::npos) << (&c - cases) << ": " << what;
    }
}

TEST(PadImage, PlacesTheInputAtThePadOffset) {
    ovra::ColorImage img(3, 2);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) img(x, y) = ovra::Color(x, y, 10 * x + y);

    struct Case {
        blitz::TinyVector<int, 2> pad;
    };
    for (const Case& c : {Case{{2, 1}}, Case{{0, 0}}, Case{{1, 0}}, Case{{0, 3}}}) {
        const ovra::ColorImage p = padImage(img, c.pad);
        ASSERT_EQ(p.extent(0), 3 + 2 * c.pad[0]);
        ASSERT_EQ(p.extent(1), 2 + 2 * c.pad[1]);
        for (int x = 0; x < p.extent(0); ++x)
            for (int y = 0; y < p.extent(1); ++y) {
                // Nearest input pixel (edge replication).
                const int sx = std::min(std::max(x - c.pad[0], 0), 2);
                const int sy = std::min(std::max(y - c.pad[1], 0), 1);
                EXPECT_EQ(p(x, y)[2], img(sx, sy)[2]) << x << "," << y;
            }
    }
}

TEST(LinearScorer, EqualsTheModelScoreOnAPhotograph) {
    // The scores window by window (cached blocks) and a level at a time (block maps), against
    // the model's own score of the assembled window vector, over every window of every pyramid
    // level: the same value window by window, within 1e-5 x (sum |w_i x_i| + |b|) for a level.
    struct Case {
        const char* proc;
        const char* cellsize;  // pairs separated by ':'
    };
    const Case cases[] = {{"RGB_Sqrt_Grad", "8,8"}, {"RGB_Grad,Lab_Grad", "8,8:6,6"}};
    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), photo);
    for (const Case& c : cases) {
        std::vector<int> cellSizes;
        std::istringstream cells(c.cellsize);
        for (std::string piece; std::getline(cells, piece, ':');)
            cellSizes.push_back(std::stoi(piece));
        const POHistParam param = descParams(cellSizes);
        ovra::VectorOpt<std::string> procs, norms;
        std::istringstream names(c.proc);
        for (std::string piece; std::getline(names, piece, ',');) procs.push_back(piece);
        norms.push_back("NormL1Sqrt");
        const blitz::TinyVector<int, 2> win(48, 48);
        std::ostringstream quiet;
        DescPipeline pipe(param, procs, norms, win, 16, 0, quiet);
        DescPipeline::WinDesc& windesc = pipe.windowDescriptor();
        const int n = windesc.length;

        std::mt19937 rng(7);
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        std::vector<double> w(n + 1);
        for (double& v : w) v = uni(rng);
        TempDir dir;
        writeFile(dir.file("m.bin"), linearModel(n, w, 0.3));
        const Pelmora classifier(dir.file("m.bin"), 0);
        LinearScorer scorer(classifier.weights(), classifier.bias(), windesc);
        windesc.setWindowStride(blitz::TinyVector<int, 2>(4, 4));

        ovra::ScalePyramid<2> pyramid(photo.extent(), win, 1.05f, 0.0f, 1.0f);
        int windows = 0;
        for (int level = 0; level < pyramid.levelCount; ++level) {
            const ovra::ColorImage img =
                ovra::rescale(photo, pyramid.sizes(level), ovra::FilterType::Bilinear);
            pipe.preprocess(img);
            ovra::ImageSlider<2> slider(img.extent(), win, blitz::TinyVector<int, 2>(4, 4));
            std::vector<blitz::TinyVector<int, 2>> pos;
            for (auto it = slider.begin(); it.validFlag; ++it) pos.push_back(*it);
            std::vector<float> batch(pos.size());
            scorer(pos.data(), static_cast<int>(pos.size()), batch.data());
            for (size_t k = 0; k < pos.size(); ++k) {
                const blitz::Array<float, 1> x = windesc(pos[k]);
                const float ref = classifier(x);
                EXPECT_EQ(scorer(pos[k]), ref) << c.proc << " " << pos[k];
                double size = 0.3;
                for (int i = 0; i < n; ++i) size += std::fabs(x(i) * w[i]);
                EXPECT_NEAR(batch[k], ref, 1e-5 * size + 1e-6 * std::fabs(ref))
                    << c.proc << " " << pos[k];
                ++windows;
            }
        }
        EXPECT_GT(windows, 300) << c.proc;
    }
}

TEST(LinearScorer, WeightsFarOutsideFloatRangeScoreAsTheModelDoes) {
    // The level-at-a-time scores take float products: a weight beyond the range of float gave
    // an infinity or NaN there where the model's double sum is finite, and weights in float's
    // subnormal range lost most of their digits. Every window must get the model's score.
    const POHistParam param = descParams({8});
    ovra::VectorOpt<std::string> procs, norms;
    procs.push_back("RGB_Sqrt_Grad");
    norms.push_back("NormL2Hys");
    const blitz::TinyVector<int, 2> win(32, 32);
    std::ostringstream quiet;
    DescPipeline pipe(param, procs, norms, win, 16, 0, quiet);
    DescPipeline::WinDesc& windesc = pipe.windowDescriptor();
    const int n = windesc.length;

    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_crop_128x96.png"), photo);
    ovra::ImageSlider<2> slider(photo.extent(), win, blitz::TinyVector<int, 2>(8, 8));
    std::vector<blitz::TinyVector<int, 2>> pos;
    for (auto it = slider.begin(); it.validFlag; ++it) pos.push_back(*it);

    struct Case {
        const char* name;
        double scale;  // of every weight and of b
        bool huge;     // one block holds +1e39 and -1e39 (inf - inf in float), another 1e39
    };
    for (const Case& c : {Case{"huge", 1.0, true}, Case{"subnormal", 1e-40, false}}) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        std::vector<double> w(n + 1);
        for (double& v : w) v = c.scale * uni(rng);
        if (c.huge) {
            w[0] = 1e39;
            w[1] = -1e39;
            w[40] = 1e39;
        }
        const double b = 0.3 * c.scale;
        TempDir dir;
        writeFile(dir.file("m.bin"), linearModel(n, w, b));
        const Pelmora classifier(dir.file("m.bin"), 0);
        LinearScorer scorer(classifier.weights(), classifier.bias(), windesc);
        windesc.setWindowStride(blitz::TinyVector<int, 2>(8, 8));
        pipe.preprocess(photo);
        std::vector<float> batch(pos.size());
        scorer(pos.data(), static_cast<int>(pos.size()), batch.data());
        int finite = 0;
        for (size_t k = 0; k < pos.size(); ++k) {
            const blitz::Array<float, 1> x = windesc(pos[k]);
            // The model's score: the double sum in index order, minus b, rounded to float.
            double s = 0;
            for (int i = 0; i < n; ++i) s += static_cast<double>(x(i)) * w[i];
            const float ref = static_cast<float>(s - b);
            if (!std::isfinite(ref)) {
                EXPECT_EQ(batch[k], ref) << c.name << " " << pos[k];
                continue;
            }
            ++finite;
            double size = std::fabs(b);
            for (int i = 0; i < n; ++i) size += std::fabs(x(i) * w[i]);
            ASSERT_TRUE(std::isfinite(batch[k])) << c.name << " " << pos[k] << " model " << ref;
            EXPECT_NEAR(
                batch[k], ref,
                1e-5 * size + 1e-6 * std::fabs(ref) + 2 * std::numeric_limits<float>::denorm_min())
                << c.name << " " << pos[k];
        }
        EXPECT_GT(finite, 20) << c.name;
    }
}

// ------------------------------------------------------------------ end to end

TEST(PelmoraRun, ScansEveryCentredWindowOfEveryLevel) {
    Fixture f;
    const std::string locs = f.dir.file("locs.txt");
    const RunResult r =
        f.run({"--scaleratio", "2", "--no_nonmax", "1", "--testlocs", locs, "-v", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Tested 10 windows\n");
    EXPECT_EQ(r.err, "");

    // Level 1 (36 x 36): 3 x 3 windows centred at 2, 10, 18; level 2 (18 x 18): one at 1.
    std::vector<std::string> expect;
    for (int x : {2, 10, 18})
        for (int y : {2, 10, 18}) {
            std::ostringstream l;
            l << f.image << ' ' << std::setw(10) << x << ' ' << std::setw(10) << y
              << "         16         16";
            expect.push_back(l.str());
        }
    expect.push_back(f.image + "          2          2         32         32");
    EXPECT_EQ(lines(readFile(locs)), expect);

    const std::vector<std::string> det = lines(readFile(f.out));
    ASSERT_EQ(det.size(), 11u);
    EXPECT_EQ(det[0], kSeparator);
    EXPECT_EQ(det[1], "     2      2     16     16         1 5.00000000e-01   1");
    EXPECT_EQ(det[2], "     2     10     16     16   1.00000 5.00000000e-01   1");
    EXPECT_EQ(det[10], "     2      2     32     32   2.00000 5.00000000e-01   1");
}

TEST(PelmoraRun, MeanShiftFusesTheWindowsIntoTaggedDetections) {
    // A 24 x 16 image holds two windows of 16 x 16 at scale 1, at x = 0 and x = 8, both
    // scoring 0.5 (weight 0.5 through the default hard clip). Their centres (8, 8) and (16, 8)
    // lie 8 pixels apart.
    struct Case {
        std::vector<std::string> extra;
        std::vector<Detection> expected;
    };
    // K = 1 / sqrt(sx * sy * ln(ss)) normalises the density.
    const double k = 1 / std::sqrt(12 * 24 * std::log(1.2));
    const double kNarrow = 1 / std::sqrt(std::log(1.2));
    const Case cases[] = {
        // Default bandwidth 12, 24, 1.2: one mode between them at x = 12 (reached from the
        // first centre, just below 12), density 2 * 0.5 * exp(-(4/12)^2 / 2) * K = 0.13054;
        // its box is centred there: x = ceil(12 - 8) = 4.
        {{}, {{4, 0, 16, 16, 1, 2 * 0.5 * std::exp(-(4.0 / 12) * (4.0 / 12) / 2) * k, 2}}},
        // A bandwidth of 1 pixel keeps them apart: two modes at the windows' own centres, each
        // of density 0.5 / sqrt(ln 1.2) = 1.171 (the other window adds exp(-32)).
        {{"--nonmaxsigma", "1,1,1.2", "--threshold", "0.5"},
         {{0, 0, 16, 16, 1, 0.5 * kNarrow, 2}, {8, 0, 16, 16, 1, 0.5 * kNarrow, 2}}},
        // The same two modes, both below the final threshold.
        {{"--nonmaxsigma", "1,1,1.2", "--threshold", "1.2"}, {}},
    };
    for (const Case& c : cases) {
        Fixture f(24, 16);
        std::vector<std::string> extra = {"-v", "1"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const RunResult r = f.run(extra);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Tested 2 windows\n");
        expectDetections(detections(f.out), c.expected, c.extra.empty() ? "" : c.extra[1]);
    }
}

TEST(PelmoraRun, ThresholdsTransferAndBandwidthOptions) {
    // One window per image (--nopyramid 1): the 16 x 16 window at (10, 10) of the 36 x 36 image,
    // scoring 0.5. Mean shift leaves its centre in place, so the fused detection has the
    // window's box and the density t(0.5) * K, K = 1 / sqrt(sx * sy * ln(ss)), where t is the
    // transfer function: by default the hard clip A * (score - svmthreshold) with A = 1.
    const double k = 1 / std::sqrt(12 * 24 * std::log(1.2));
    auto fused = [](double score) { return std::vector<Detection>{{10, 10, 16, 16, 1, score, 2}}; };
    const std::vector<Detection> none;
    struct Case {
        std::vector<std::string> options;
        std::vector<Detection> expected;
    };
    const Case cases[] = {
        // The default final threshold 0.1 drops the density 0.5 * K = 0.069.
        {{}, none},
        {{"--threshold", "0.05"}, fused(0.5 * k)},
        // The SVM threshold both selects the window and shifts the hard clip: 0.3 * K = 0.0414
        // passes the final threshold 0.01. (With the two thresholds swapped the density would
        // be 0.49 * K = 0.0676, below a final threshold of 0.2: nothing.)
        {{"--svmthreshold", "0.2", "--threshold", "0.01"}, fused(0.3 * k)},
        {{"--svmthreshold", "0.2", "--threshold", "0.05"}, none},
        {{"--svmthreshold", "-1", "--threshold", "0.1"}, fused(1.5 * k)},
        // Only scores above the SVM threshold are taken.
        {{"--svmthreshold", "0.5", "--threshold", "0"}, none},
        // Code 3 is the hard clip as well.
        {{"--softmax", "3", "--svmthreshold", "0.2", "--threshold", "0.01"}, fused(0.3 * k)},
        // The hard clip takes A from --score2prob; its B is the SVM threshold, not the option's.
        {{"--score2prob", "4,7", "--threshold", "0.2"}, fused(4 * 0.5 * k)},
        // Code 1, sigmoid 1 / (1 + exp(A * score + B)).
        {{"--softmax", "1", "--score2prob", "-2,0", "--threshold", "0.1"},
         fused(k / (1 + std::exp(-1.0)))},
        {{"--softmax", "1", "--score2prob", "2,0", "--threshold", "0.1"}, none},
        {{"--softmax", "1", "--score2prob", "2,0", "--threshold", "0.01"},
         fused(k / (1 + std::exp(1.0)))},
        // Code 2, soft clip log(1 + exp(A * (score - B))) / A.
        {{"--softmax", "2", "--score2prob", "1,0.5", "--threshold", "0.05"},
         fused(std::log(2.0) * k)},
        {{"--softmax", "2", "--score2prob", "2,0", "--threshold", "0.05"},
         fused(std::log(1 + std::exp(1.0)) / 2 * k)},
        // The bandwidth sets the normalisation of the density.
        {{"--nonmaxsigma", "6,12,1.2"}, fused(0.5 / std::sqrt(6 * 12 * std::log(1.2)))},
        {{"--nonmaxsigma", "12,24,2", "--threshold", "0.01"},
         fused(0.5 / std::sqrt(12 * 24 * std::log(2.0)))},
        // Without fusion the list holds the thresholded window itself, tag 1; the final
        // threshold and the transfer function play no part.
        {{"--no_nonmax", "1"}, {{10, 10, 16, 16, 1, 0.5, 1}}},
        {{"--no_nonmax", "1", "--threshold", "5", "--softmax", "1"}, {{10, 10, 16, 16, 1, 0.5, 1}}},
        {{"--no_nonmax", "1", "--svmthreshold", "0.5"}, none},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::vector<std::string> extra = {"--nopyramid", "1"};
        extra.insert(extra.end(), c.options.begin(), c.options.end());
        const RunResult r = f.run(extra);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string what;
        for (const std::string& o : c.options) what += o + " ";
        expectDetections(detections(f.out), c.expected, what);
    }
}

TEST(PelmoraRun, HardExampleListFollowsTheLabel) {
    struct Case {
        const char* label;
        const char* svmthreshold;
        size_t lines;  // 0: no file
    };
    const Case cases[] = {{"N", "0", 10}, {"P", "1", 10}, {"P", "0", 0}, {"O", "0", 0}};
    for (const Case& c : cases) {
        Fixture f;
        const std::string hard = f.dir.file("hard.txt");
        const RunResult r = f.run({"--scaleratio", "2", "--label", c.label, "--svmthreshold",
                                   c.svmthreshold, "--falsetxt", hard});
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::string(c.label) == "O") {
            EXPECT_FALSE(fileExists(hard));
            continue;
        }
        const std::vector<std::string> l = lines(readFile(hard));
        ASSERT_EQ(l.size(), c.lines) << c.label << " " << c.svmthreshold;
        if (!l.empty()) {
            EXPECT_EQ(l[0], f.image + "\t     2      2     16     16         1 5.00000000e-01");
        }
    }
}

TEST(PelmoraRun, KernelModelsScoreTheAssembledWindow) {
    Fixture f;
    writeFile(f.model, emptyKernelModel(kFeatures, -0.25));
    const RunResult r = f.run({"--scaleratio", "2", "--no_nonmax", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> det = lines(readFile(f.out));
    ASSERT_EQ(det.size(), 11u);
    EXPECT_EQ(det[10], "     2      2     32     32   2.00000 2.50000000e-01   1");
}

TEST(PelmoraRun, KernelModelOfDegreeOneScoresAsTheLinearModel) {
    // (1 * <x, sv> + 0)^1 with alpha 1 is the linear score <x, sv> - b: the kernel path (window
    // vectors assembled a column at a time) and the linear path (block maps) list the same
    // windows with the same scores, over every window of every level of a photograph.
    TempDir dir;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    std::vector<float> sv(kFeatures);
    double size = 0.25;
    for (float& v : sv) {
        v = uni(rng);
        size += std::fabs(v);
    }
    testutil::KernelModelSpec k;
    k.kernelType = 1;
    k.degree = 1;
    k.s = 1.0;
    k.r = 0.0;
    k.supportVectors = {sv};
    k.alphas = {1.0};
    k.b = 0.25;
    testutil::writeKernelModelFile(dir.file("kernel.bin"), k);
    testutil::writeLinearModelFile(dir.file("linear.bin"),
                                   std::vector<double>(sv.begin(), sv.end()), 0.25);
    std::vector<std::vector<std::string>> outputs;
    for (const char* model : {"kernel.bin", "linear.bin"}) {
        std::vector<std::string> args = kSmall;
        for (const char* a : {"--scaleratio", "1.1", "--no_nonmax", "1", "--svmthreshold", "-1000"})
            args.push_back(a);
        args.push_back(dir.file(model));
        args.push_back(testutil::dataPath("chelsea_crop_128x96.png"));
        args.push_back(dir.file("det.txt"));
        const RunResult r = testutil::run(testutil::programPath("pelmora"), args);
        ASSERT_EQ(r.status, 0) << r.err;
        outputs.push_back(lines(readFile(dir.file("det.txt"))));
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    ASSERT_GT(outputs[0].size(), 200u);
    for (size_t i = 1; i < outputs[0].size(); ++i) {
        std::istringstream a(outputs[0][i]), b(outputs[1][i]);
        int box[2][4], tag[2];
        double scale[2], score[2];
        a >> box[0][0] >> box[0][1] >> box[0][2] >> box[0][3] >> scale[0] >> score[0] >> tag[0];
        b >> box[1][0] >> box[1][1] >> box[1][2] >> box[1][3] >> scale[1] >> score[1] >> tag[1];
        for (int j = 0; j < 4; ++j) EXPECT_EQ(box[0][j], box[1][j]) << outputs[0][i];
        // Normalised values are at most 1: |score error| <= 1e-5 x (sum |sv_i| + |b|) per path.
        EXPECT_NEAR(score[0], score[1], 2e-5 * size) << outputs[0][i];
    }
}

TEST(PelmoraRun, SideFilesThatCannotBeOpenedAreSkipped) {
    Fixture f;
    const std::string hard = f.dir.file("no/such/dir/hard.txt");
    const std::string locs = f.dir.file("no/such/dir/locs.txt");
    const RunResult r = f.run({"--scaleratio", "2", "--no_nonmax", "1", "--label", "N",
                               "--falsetxt", hard, "--testlocs", locs, "-v", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Could not open file to write tested/dumped locations " + locs +
                         ". Ignoring ...\nUnable to open file " + hard +
                         " for writing false +/-. Disabling false out.\n");
    EXPECT_EQ(r.out, "Tested 10 windows\n");
    EXPECT_EQ(lines(readFile(f.out)).size(), 11u);
}

TEST(PelmoraRun, ScoreHistogramCountsEveryWindow) {
    Fixture f;
    const std::string hist = f.dir.file("hist.txt");
    const RunResult r = f.run({"--scaleratio", "2", "--outhist", hist});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> l = lines(readFile(hist));
    ASSERT_EQ(l.size(), 4000u);
    long sum = 0;
    for (const std::string& s : l) sum += std::stol(s);
    EXPECT_EQ(sum, 10);
    EXPECT_EQ(l[2050], "10");  // score 0.5 in bins of 0.01 from -20
}

TEST(PelmoraRun, MarksAndAlignsImages) {
    // A 48 x 48 window (121 blocks of 36 values) centred in a 64 x 64 image: at (8, 8).
    TempDir dir;
    const std::string model = dir.file("model.bin"), image = dir.file("img.png");
    writeFile(model, constantModel(121 * 36, 0.5));
    writeTexturedImage(image, 64, 64);
    ovra::IntColorImage input;
    ovra::ImageIO::read(image, input);
    auto run = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--window",    "48,48", "--cellsize",   "4",
                                         "--numcell",   "2",     "--descstride", "4",
                                         "--nopyramid", "1",     "--no_nonmax",  "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {model, image, dir.file("det.txt")});
        return testutil::run(testutil::programPath("pelmora"), args);
    };

    const std::string marked = dir.file("marked.png");
    RunResult r = run({"--outimage", marked});
    ASSERT_EQ(r.status, 0) << r.err;
    ovra::IntColorImage img;
    ovra::ImageIO::read(marked, img);
    ASSERT_EQ(img.extent(0), 64);
    ASSERT_EQ(img.extent(1), 64);
    // The label's black background at the box corner, with the score in light text.
    int labelW = 0, labelH = 0;
    while (rgb(img(8 + labelW, 8)) == "0,0,0") ++labelW;
    while (rgb(img(8, 8 + labelH)) == "0,0,0") ++labelH;
    EXPECT_GE(labelW, 36);
    EXPECT_GE(labelH, 15);
    int bright = 0;
    // Elsewhere: the yellow outline one pixel inside the box (8..55), the magenta one two
    // pixels inside, and the input image everywhere else.
    auto on = [](int x, int y, int lo, int hi) {
        return (x == lo || x == hi || y == lo || y == hi) && x >= lo && x <= hi && y >= lo &&
               y <= hi;
    };
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 64; ++y) {
            if (x >= 8 && x < 8 + labelW && y >= 8 && y < 8 + labelH) {
                bright += img(x, y)[0] > 128 ? 1 : 0;
                continue;
            }
            const std::string expected = on(x, y, 9, 54)    ? "255,255,0"
                                         : on(x, y, 10, 53) ? "255,0,255"
                                                            : rgb(input(x, y));
            ASSERT_EQ(rgb(img(x, y)), expected) << x << "," << y;
        }
    EXPECT_GT(bright, 10);

    // The best detection (here the only window) widened by the margin, cut out unchanged;
    // outside the image each pixel repeats the nearest image pixel.
    const std::string crop = dir.file("crop.png");
    r = run({"--alignin", "1", "--alignmargin", "4,12", "--outimage", crop});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(image), 0u) << r.out;
    ovra::ImageIO::read(crop, img);
    ASSERT_EQ(img.extent(0), 56);
    ASSERT_EQ(img.extent(1), 72);
    for (int x = 0; x < 56; ++x)
        for (int y = 0; y < 72; ++y) {
            // The crop starts at (8 - 4, 8 - 12).
            const int ix = x + 4, iy = std::min(std::max(y - 4, 0), 63);
            const std::string expected = rgb(input(ix, iy));
            ASSERT_EQ(rgb(img(x, y)), expected) << x << "," << y;
        }
}

TEST(PelmoraRun, NoPyramidScoresOneWindow) {
    struct Case {
        std::vector<std::string> extra;
        const char* locs;  // empty: image skipped
    };
    const Case cases[] = {
        {{}, "10 10 16 16"},
        {{"--topleft", "3,4"}, "3 4 16 16"},
        {{"--topleft", "3x4"}, "3 4 16 16"},
        {{"--topleft", "-1,5"}, "10 10 16 16"},
        {{"--topleft", "20,0"}, "20 0 16 16"},
        {{"--topleft", "21,0"}, ""},
        {{"--topleft", "0,40"}, ""},
        {{"--topleft", "2147483600,0"}, ""},
        {{"--topleft", "0,2147483647"}, ""},
    };
    for (const Case& c : cases) {
        Fixture f;
        const std::string locs = f.dir.file("locs.txt");
        std::vector<std::string> extra = {"--nopyramid", "1",  "--no_nonmax", "1",
                                          "--testlocs",  locs, "-v",          "1"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const RunResult r = f.run(extra);
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream in(readFile(locs));
        std::string name, x, y, w, h;
        if (std::string(c.locs).empty()) {
            EXPECT_EQ(readFile(locs), "");
            EXPECT_EQ(readFile(f.out), "");
            EXPECT_NE(r.err.find("does not fit in image extent (   36,   36 ). Ignoring ..."),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out, "Tested 0 windows\n");
            continue;
        }
        in >> name >> x >> y >> w >> h;
        EXPECT_EQ(x + " " + y + " " + w + " " + h, c.locs) << c.extra.size();
        EXPECT_EQ(r.out, "Tested 1 windows\n");
        EXPECT_EQ(lines(readFile(f.out)).size(), 2u);
    }
}

TEST(PelmoraRun, ImageSmallerThanTheWindow) {
    Fixture f(10, 20);
    RunResult r = f.run({"--nopyramid", "1", "-v", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Image extent (   10,   20 ) is smaller than descripor size (   16,   16 ). "
              "Ignoring ...\n");
    EXPECT_EQ(readFile(f.out), "");
    EXPECT_EQ(r.out.find("Processed"), std::string::npos);

    // In pyramid mode the image has no level but its (empty) results are written.
    r = f.run({"-v", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(f.out), std::string(kSeparator) + "\n");
    EXPECT_NE(r.out.find("Processed     0 windows in file " + f.image), std::string::npos) << r.out;
}

TEST(PelmoraRun, LevelRoundedBelowTheWindowIsSkipped) {
    // Window 15 x 15 on an 18 x 18 image at ratio 1.2: the second level's extent, 18 / 1.2 in
    // single precision, truncates to 14. Only the first level's window is scanned.
    Fixture f(18, 18);
    writeFile(f.model, constantModel(4 * 36, 0.5));
    const std::string locs = f.dir.file("locs.txt");
    const RunResult r =
        f.run({"--window", "15,15", "--scaleratio", "1.2", "--testlocs", locs, "-v", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Scale levels 2,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tested 1 windows\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(locs), f.image + "          1          1         15         15\n");
}

TEST(PelmoraRun, BorderShiftsResultsBackToTheInput) {
    Fixture f(32, 32);
    const std::string locs = f.dir.file("locs.txt");
    // pad = 32 * 4 / 16 = 8 on each side: a 48 x 48 image whose centred window is at 16.
    RunResult r = f.run({"--nopyramid", "1", "--margin", "4,4", "--avsize", "16,16", "--testlocs",
                         locs, "--no_nonmax", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(locs), f.image + "          8          8         16         16\n");
    EXPECT_EQ(lines(readFile(f.out))[1],
              "     8      8     16     16         1 5.00000000e-01   1");

    // Pyramid mode: the first window of the padded image lies in the border.
    r = f.run({"--scaleratio", "4", "--margin", "4,4", "--avsize", "16,16", "--testlocs", locs,
               "--no_nonmax", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(readFile(locs))[0], f.image + "         -8         -8         16         16");
    EXPECT_EQ(lines(readFile(f.out))[1],
              "    -8     -8     16     16         1 5.00000000e-01   1");

    // margin.x * avsize.x = 2^32 turns the border on (no wrap to 0): pad = 32 * 65536 / 65536.
    r = f.run({"--scaleratio", "4", "--margin", "65536,0", "--avsize", "65536,0", "--testlocs",
               locs, "--no_nonmax", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(readFile(locs))[0], f.image + "        -32          0         16         16");
}

TEST(PelmoraRun, LinearScoresFollowTheImage) {
    // Windows over a real photograph with a model that weighs every value by 1: the score of a
    // window is the sum of its normalised block values, so windows score differently and the
    // detection list reflects that.
    TempDir dir;
    const std::string model = dir.file("m.bin");
    writeFile(model, linearModel(kFeatures, std::vector<double>(kFeatures, 1.0), 0.0));
    const std::string out = dir.file("det.txt");
    std::vector<std::string> args = kSmall;
    for (const char* a : {"--no_nonmax", "1", "--nopyramid", "1"}) args.push_back(a);
    args.push_back(model);
    args.push_back(testutil::dataPath("chelsea_crop_128x96.png"));
    args.push_back(out);
    const RunResult r = testutil::run(testutil::programPath("pelmora"), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> det = lines(readFile(out));
    ASSERT_EQ(det.size(), 2u);
    std::istringstream in(det[1]);
    int x, y, w, h, tag;
    float scale, score;
    in >> x >> y >> w >> h >> scale >> score >> tag;
    EXPECT_EQ(x, 56);
    EXPECT_EQ(y, 40);
    // Square roots of L1-normalised values: each block sums to between 1 and 6.
    EXPECT_GT(score, 9.0f);
    EXPECT_LT(score, 54.0f);
}

TEST(PelmoraRun, UnreadableImageInAListEndsTheRunKeepingEarlierResults) {
    Fixture f;
    const std::string bad = f.dir.file("bad.png");
    writeFile(bad, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'x'));
    const std::string list = f.dir.file("list.txt");
    writeFile(list, f.image + "\n" + bad + "\n" + f.image + "\n");
    const RunResult r = f.run({"--scaleratio", "2", "--no_nonmax", "1"}, list);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Caught Exception: Unable to read image: " + bad + "\t[ in ImageOp::read ]\n");
    const std::vector<std::string> det = lines(readFile(f.out));
    EXPECT_EQ(det.size(), 11u);
}

TEST(PelmoraRun, ImageListedTwiceIsScannedTwiceAndMarkedIntoOneImage) {
    // The same file under two spellings gives the same marked image name, drawn twice with the
    // same boxes: nothing of another image is lost, so the run is not refused.
    Fixture f;
    const std::string list = f.dir.file("list.txt"), marks = f.dir.file("marks");
    writeFile(list, f.image + "\n" + f.dir.path() + "/./img.png\n");
    for (const char* align : {"0", "1"}) {
        const RunResult r = f.run({"--scaleratio", "2", "--no_nonmax", "1", "--svmthreshold",
                                   "-100", "--alignin", align, "--outimage", marks},
                                  list);
        ASSERT_EQ(r.status, 0) << align << "\n" << r.err;
        const std::vector<std::string> det = lines(readFile(f.out));
        ASSERT_EQ(det.size() % 2, 0u);
        EXPECT_EQ(std::count(det.begin(), det.end(), kSeparator), 2) << align;
        EXPECT_EQ(det[det.size() / 2], kSeparator) << align;
        EXPECT_TRUE(fileExists(marks + (align[0] == '1' ? "/img.png" : "/img.jpg"))) << align;
    }
    // Two different images of that name still are.
    TempDir other;
    writeTexturedImage(other.file("img.png"), 36, 36);
    writeFile(list, f.image + "\n" + other.file("img.png") + "\n");
    const RunResult r = f.run({"--outimage", marks}, list);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(") are the same file\t[ in compute() ]"), std::string::npos) << r.err;
}

TEST(PelmoraRun, DanglingLinkInTheInputDirectoryEndsTheRunBeforeAnyOutput) {
    Fixture f;
    const std::string images = f.dir.file("images");
    std::filesystem::create_directory(images);
    writeFile(images + "/a.png", readFile(f.image));
    std::filesystem::create_symlink(f.dir.file("gone.png"), images + "/broken.png");
    // Whatever the extension filter: the directory test of each entry comes first.
    for (const char* ext : {"", "png", "jpg"}) {
        const RunResult r = f.run({"--imageext", ext}, images);
        EXPECT_EQ(r.status, 1) << ext;
        EXPECT_EQ(r.err, "Caught boost::filesystem::is_directory: No such file or directory: \"" +
                             images + "/broken.png\"\n")
            << ext;
        EXPECT_FALSE(fileExists(f.out)) << ext;
    }
}

TEST(PelmoraRun, VerboseNotes) {
    Fixture f;
    RunResult r = f.run({"--scaleratio", "2", "-v", "0"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = f.run({"--scaleratio", "2", "-v", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* note : {"Number of Descriptors 1\n", "Win Descriptor ::",
                             "No Post Processor, feature length   324\n", "Created classifier\n",
                             "Operations on results :: \n", "Processing file ",
                             "Scale levels 2, Start scale =      1, End scale =      2\n",
                             "Processed    10 windows in file ", "Tested 10 windows\n"})
        EXPECT_NE(r.out.find(note), std::string::npos) << note << "\n" << r.out;
}

TEST(PelmoraRun, EndScaleWarningFollowsTheImagesProcessingNote) {
    Fixture f;
    const RunResult r = f.run({"--scaleratio", "2", "--endscale", "5", "-v", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Processing file " + f.image +
                         "\n Scaling using end scale will create too small image. Changing\n"
                         " to appropiate end scale\n"),
              std::string::npos)
        << r.out;
}

TEST(PelmoraRun, EmptyDirectoryScansNothing) {
    Fixture f;
    const std::string empty = f.dir.file("empty");
    std::filesystem::create_directory(empty);
    const RunResult r = f.run({"-v", "1"}, empty);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Tested 0 windows\n");
    EXPECT_TRUE(fileExists(f.out));
    EXPECT_EQ(readFile(f.out), "");
}

TEST(PelmoraRun, BadInputsEndTheRunWithAMessage) {
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        const char* modelBytes;  // "" keeps the good model, "-" removes it
        int status;
        std::string err;  // expected part of standard error
        bool outputs;     // whether the detection list may exist
    };
    Fixture probe;
    const std::string bs = "\t[ in ";
    const std::vector<Case> cases = {
        {"missing model", {}, "-", 1, "model.bin", false},
        {"truncated model", {}, "V6.01", 1, "model.bin", false},
        {"wrong model length",
         {},
         "short",
         1,
         "Caught Exception: Dimension mismatch between window feature vector and SVM learned "
         "feature vectors" +
             bs + "compute() ]\n",
         false},
        {"bad preprocessor",
         {"--proc", "RGB_Sqrt"},
         "",
         1,
         "Caught Exception: Error in preprocessor option argument. Method 'RGB_Sqrt' is "
         "unsupported" +
             bs + "PreprocessorOption::check() ]\n",
         false},
        {"bad normaliser",
         {"--norm", "NormL1"},
         "",
         1,
         "Caught Exception: Error in normalizer option argument. Method 'NormL1' is "
         "unsupported" +
             bs + "NormalizerOption::check() ]\n",
         false},
        {"strip without scale",
         {"--proc", "RGB_Sqrt_Bar"},
         "",
         1,
         "Caught Exception: Unsupported preprocessor (Derv Scale = 0 )RGB_Sqrt_Bar" + bs +
             "compute ]\n",
         false},
        {"zero stride", {"--stride", "0,8"}, "", 1, "Caught Exception: ", false},
        {"zero stride and bad preprocessor",
         {"--stride", "0,8", "--proc", "RGB_Sqrt"},
         "",
         1,
         "Caught Exception: Error in preprocessor option argument. Method 'RGB_Sqrt' is "
         "unsupported" +
             bs + "PreprocessorOption::check() ]\n",
         false},
        {"block larger than window", {"--cellsize", "12"}, "", 1, "Caught Exception: ", false},
        {"empty list",
         {"--orientbin", ","},
         "",
         2,
         "Error Option --orientbin: VectorOpt[] has zero elements\n",
         false},
        {"scale ratio 1",
         {"--scaleratio", "1"},
         "",
         1,
         "Caught Exception: Scale ratio must be greater than 1" + bs +
             "ScalePyramid::constructor() ]\n",
         true},
    };
    for (const Case& c : cases) {
        Fixture f;
        const std::string hist = f.dir.file("hist.txt"), locs = f.dir.file("locs.txt");
        if (std::string(c.modelBytes) == "-")
            std::filesystem::remove(f.model);
        else if (std::string(c.modelBytes) == "V6.01")
            writeFile(f.model, std::string("V6.01\0\0\0\0\0", 10));
        else if (std::string(c.modelBytes) == "short")
            writeFile(f.model, constantModel(10, 0.5));
        std::vector<std::string> extra = c.extra;
        for (const std::string& a :
             {std::string("--outhist"), hist, std::string("--testlocs"), locs})
            extra.push_back(a);
        const RunResult r = f.run(extra);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
        if (!c.outputs) {
            EXPECT_FALSE(fileExists(f.out)) << c.what;
            EXPECT_FALSE(fileExists(hist)) << c.what;
            EXPECT_FALSE(fileExists(locs)) << c.what;
        }
        if (std::string(c.modelBytes) == "short") {
            EXPECT_EQ(r.out, "Classifier length 10\n");
        }
    }
}

TEST(PelmoraRun, BadInputFiles) {
    Fixture f;
    const std::string corrupt = f.dir.file("corrupt.png");
    writeFile(corrupt, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'x'));
    RunResult r = f.run({}, corrupt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Caught Exception: Unable to read image: " + corrupt + "\t[ in ImageOp::read ]\n");

    const std::string binary = f.dir.file("blob");
    writeFile(binary, std::string("\0\1\2\3 not text", 14));
    r = f.run({}, binary);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Caught Exception: Unable to read image: " + binary + "\t[ in ImageOp::read ]\n");

    // Only the start of a PNG signature: an image cut short, not a list of no names.
    const std::string cut = f.dir.file("cut");
    writeFile(cut, "\x89PNG");
    r = f.run({}, cut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Caught Exception: Unable to read image: " + cut + "\t[ in ImageOp::read ]\n");

    // Images the decoder does not read, given directly: each is an image that cannot be read,
    // never a list (a damaged PNM header is text too) or a silent exit 0.
    const std::string damagedPnm = f.dir.file("damaged.ppm");
    writeFile(damagedPnm, "P310 2 255\n1 2 3 4 5 6\n");
    const std::string tall = f.dir.file("tall.pgm");
    writeFile(tall, "P5 1 40000 255\n" + std::string(40000, '\x7f'));
    const std::string listPipe = f.dir.file("list.pipe");
    ASSERT_EQ(mkfifo(listPipe.c_str(), 0600), 0);
    testutil::PipeWriterOnDemand listWriter(listPipe);
    for (const std::string& input : {damagedPnm, tall, listPipe}) {
        r = f.run({}, input);
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(r.err,
                  "Caught Exception: Unable to read image: " + input + "\t[ in ImageOp::read ]\n");
    }
    EXPECT_EQ(listWriter.finish(), 0) << "the list pipe was opened and waited for a writer";

    // A few header bytes declaring 30000 x 30000 pixels: refused before any pixel is decoded.
    const std::string huge = f.dir.file("huge.ppm");
    writeFile(huge, "P6\n30000 30000\n255\n" + std::string(30, '\0'));
    r = f.run({}, huge);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Caught Exception: Unable to read image: " + huge + "\t[ in ImageOp::read ]\n");

    // A sample over the maximum value the header declares, which the decoder would wrap around
    // (130 of 100 read as 75).
    const std::string over = f.dir.file("over.pgm");
    writeFile(over, "P5\n2 1\n100\n\x64\x82");
    r = f.run({}, over);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Caught Exception: Unable to read image: " + over + "\t[ in ImageOp::read ]\n");

    // A model whose scores would all be NaN.
    writeFile(f.model, linearModel(kFeatures, {0.5, std::nan("")}, 0));
    r = f.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, f.model + ": weight w[1] is nan, not a finite number\n");
    writeFile(f.model, constantModel(kFeatures, 0.5));

    std::filesystem::remove(f.out);
    r = f.run({}, f.dir.file("no-such-input"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("Caught "), 0u) << r.err;
    EXPECT_FALSE(fileExists(f.out));
}

TEST(PelmoraRun, EveryOutputThatCannotBeWrittenEndsTheRunWithExitOne) {
    if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Fixture f;
    // Image outputs are named by their extension: links to the full device.
    const std::string jpg = f.dir.file("full.jpg"), png = f.dir.file("full.png");
    std::filesystem::create_symlink("/dev/full", jpg);
    std::filesystem::create_symlink("/dev/full", png);
    const std::string aligned = "--alignin=1";
    struct Case {
        std::vector<std::string> extra;
        std::string out;  // the detection list ("" : the fixture's)
        std::string err;
    };
    const std::string full = "/dev/full", bs = "\t[ in ";
    const Case cases[] = {
        {{}, full, "Unable to write output file /dev/full" + bs + "List_PPResult::finish() ]"},
        {{"--testlocs", full},
         "",
         "Unable to write tested locations file /dev/full" + bs + "compute() ]"},
        {{"--nopyramid=1", "--testlocs", full},
         "",
         "Unable to write tested locations file /dev/full" + bs + "compute() ]"},
        {{"--outhist", full}, "", "Unable to write file: /dev/full" + bs + "writeArray<T,N> ]"},
        {{"--falsetxt", full, "--label", "N", "-m", "-100"},
         "",
         "Unable to write output file /dev/full" + bs + "Hard_PPResult::write() ]"},
        {{"-i", jpg}, "", "Unable to save file: " + jpg + bs + "ImageOp::save ]"},
        {{"-i", png, aligned, "--no_nonmax=1"},
         "",
         "Unable to save file: " + png + bs + "ImageOp::save ]"},
        {{"-i", f.dir.file("a.png"), aligned, "--no_nonmax=1", "--outhist", full},
         "",
         "Unable to write file: /dev/full" + bs + "writeArray<T,N> ]"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = kSmall;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        for (const std::string& a : {f.model, f.image, c.out.empty() ? f.out : c.out})
            args.push_back(a);
        const RunResult r = testutil::run(testutil::programPath("pelmora"), args);
        EXPECT_EQ(r.status, 1) << c.extra.size() << " " << c.err << "\n" << r.err;
        EXPECT_EQ(r.err, "Caught Exception: " + c.err + "\n") << c.err;
    }
}

TEST(PelmoraRun, TextOutputsStreamIntoPipes) {
    // Every text output is written from its start to its end: each may be a pipe, and holds the
    // bytes a file gets.
    Fixture f;
    const std::vector<std::string> options = {"--falsetxt", "--outhist", "--testlocs"};
    std::vector<std::string> files = {f.out}, pipes = {f.dir.file("det.pipe")};
    std::vector<std::string> extra = {"--label", "N", "-m", "-100"};
    for (const std::string& o : options) {
        files.push_back(f.dir.file(o.substr(2) + ".txt"));
        pipes.push_back(f.dir.file(o.substr(2) + ".pipe"));
    }
    std::vector<std::unique_ptr<testutil::PipeReader>> readers;
    std::vector<std::string> toFiles = extra, toPipes = extra;
    for (std::size_t k = 0; k < options.size(); ++k) {
        toFiles.insert(toFiles.end(), {options[k], files[k + 1]});
        toPipes.insert(toPipes.end(), {options[k], pipes[k + 1]});
    }
    for (const std::string& p : pipes) {
        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        readers.emplace_back(new testutil::PipeReader(p));
    }
    ASSERT_EQ(f.run(toFiles).status, 0);
    std::vector<std::string> args = kSmall;
    args.insert(args.end(), toPipes.begin(), toPipes.end());
    for (const std::string& a : {f.model, f.image, pipes[0]}) args.push_back(a);
    const RunResult r = testutil::run(testutil::programPath("pelmora"), args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (std::size_t k = 0; k < pipes.size(); ++k) {
        const std::string bytes = readers[k]->finish();
        EXPECT_FALSE(bytes.empty()) << pipes[k];
        EXPECT_EQ(bytes, readFile(files[k])) << pipes[k];
    }
}

TEST(PelmoraRun, CommandLineErrorsAndHelp) {
    Fixture f;
    const std::string prog = testutil::programPath("pelmora");
    // Under a fixed invocation name, so that the usage line does not depend on the folder of
    // the build tree (CmdlineProgram.EveryProgramThroughLinksOfEveryLength runs the long ones).
    RunResult r = testutil::runAs(prog, "pelmora", {"--help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("pelmora.Tarvo\n============="), 0u) << r.out;
    // The usage line names the positional arguments in order.
    EXPECT_NE(r.out.find("\nUsage: pelmora [options]  modelfile  infile  outfile \n"),
              std::string::npos)
        << r.out;
    EXPECT_LT(r.out.find("--maxvalue"), r.out.find("--svmthreshold"));
    EXPECT_LT(r.out.find("--falsetxt"), r.out.find("--proc"));

    r = testutil::run(prog, {"--version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("0.0.1\n"), 0u);

    for (const std::vector<std::string>& args : {std::vector<std::string>{f.model, f.image},
                                                 {"--label", "Q", f.model, f.image, f.out},
                                                 {"--softmax", "4", f.model, f.image, f.out},
                                                 {f.model, f.image, f.out, "--nopyramid"},
                                                 {"--window", "2,200", f.model, f.image, f.out}}) {
        r = testutil::run(prog, args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err.find("Error "), 0u) << r.err;
    }
    EXPECT_FALSE(fileExists(f.out));
}

// ------------------------------------------------------------------ extreme option values

namespace {

// One run of a table of extreme option values.
struct ExtremeCase {
    std::vector<std::string> args;  // "@" at the start of a value stands for the scratch folder
    int features;                   // of the model (0: the small geometry's)
    const char* refusal;            // text of the message; nullptr: a normal run
};

using testutil::kAboveMax;
using testutil::kBelowMin;
using testutil::kEmptyList;

// Runs pelmora on a 16 x 16 image for each case, its memory bounded to 1 GiB: a legal value runs
// normally, any other ends the run with its message and status 1 or 2; never a crash, a
// sanitizer report or a huge allocation.
void expectExtremeCases(const std::vector<ExtremeCase>& cases) {
    Fixture f(16, 16);
    for (const ExtremeCase& c : cases) {
        writeFile(f.model, constantModel(c.features ? c.features : kFeatures, 0.5));
        // The small geometry, less the options that the case gives itself.
        std::vector<std::string> args = testutil::extremeArgs(kSmall, c.args, f.dir);
        for (const std::string& a : {f.model, f.image, f.out}) args.push_back(a);
        testutil::expectExtremeRun("pelmora", args, c.args, c.refusal);
    }
}

}  // namespace

// Each bound of the descriptor geometry, one past it, huge, negative and empty values.
TEST(PelmoraRun, ExtremeDescriptorOptionValues) {
    expectExtremeCases({
        {{"--gscale", "10922.333"}, 0, nullptr},  // a kernel of radius 32767
        {{"--gscale", "10922.34"}, 0, "gscale 10922.3 gives a smoothing kernel of radius 32768"},
        {{"--gscale", "15447"}, 0, "gscale 15447"},
        {{"--gscale", "1e9"}, 0, "gscale 1e+09"},
        {{"--gscale", "-1"}, 0, kBelowMin},
        {{"--gscale", ""}, 0, kEmptyList},
        {{"--proc", "RGB_Bar", "--gscale", "10922.34"}, 0, "gscale 10922.3"},
        {{"--orientbin", "1"}, 36, nullptr},
        {{"--orientbin", "0"}, 0, kBelowMin},
        // 9 blocks of 2 x 2 cells: 9 * 4 * 1864135 values is the longest window vector.
        {{"--orientbin", "1864136"}, 0, "orientbin 1864136"},
        {{"--orientbin", "100000000"}, 0, "orientbin 100000000"},
        {{"--orientbin", "2147483647"}, 0, "orientbin 2147483647"},
        {{"--orientbin", ""}, 0, kEmptyList},
        {{"--cellsize", "8"}, 36, nullptr},
        {{"--cellsize", "9"}, 0, "(cellsize 9x9 times numcell 2x2) does not fit in the window"},
        {{"--cellsize", "3000,3000"}, 0, "cellsize 3000x3000"},
        {{"--cellsize", "2147483647"}, 0, "cellsize 2147483647x2147483647"},
        {{"--cellsize", "0"}, 0, kBelowMin},
        {{"--numcell", "4"}, 144, nullptr},
        {{"--numcell", "5"}, 0, "numcell 5x5"},
        {{"--cellsize", "100000", "--numcell", "100000"}, 0, "numcell 100000x100000"},
        {{"--numcell", "2147483647"}, 0, "numcell 2147483647x2147483647"},
        {{"--numcell", "-1"}, 0, kBelowMin},
        {{"--descstride", "1"}, 81 * 36, nullptr},
        {{"--descstride", "2147483647"}, 36, nullptr},
        {{"--descstride", "0"}, 0, kBelowMin},
        {{"--window", "8,8", "--scaleratio", "1.5"}, 36, nullptr},
        {{"--window", "7,8"}, 0, "does not fit in the window of 7x8"},
        {{"--window", "2,2"}, 0, kBelowMin},
        {{"--window", "2147483647,2147483647"}, 0, "(window 2147483647x2147483647"},
        {{"--window", ""}, 0, "'window'"},
        {{"--wtscale", "0"}, 0, nullptr},
        {{"--wtscale", "3e38"}, 0, nullptr},
        {{"--wtscale", "-0.5"}, 0, kBelowMin},
        {{"--epsilon", "0"}, 0, nullptr},
        {{"--epsilon", "3e38"}, 0, nullptr},
        {{"--epsilon", "-1"}, 0, kBelowMin},
        {{"--norm", "NormL2Hys", "--maxvalue", "1"}, 0, nullptr},
        {{"--maxvalue", "1.5"}, 0, kAboveMax},
        {{"--edgeth", "255"}, 0, nullptr},
        {{"--edgeth", "256"}, 0, kAboveMax},
        {{"--proc", ""}, 0, kEmptyList},
    });
}

// Each bound of the scan options, one past it, huge, negative and empty values.
TEST(PelmoraRun, ExtremeScanOptionValues) {
    expectExtremeCases({
        {{"--stride", "1,1"}, 0, nullptr},
        {{"--stride", "2147483647,2147483647"}, 0, nullptr},
        {{"--stride", "0,8"}, 0, "stride"},
        {{"--stride", "-8,-8"}, 0, "stride"},
        // One window per image takes no stride.
        {{"--stride", "0,8", "--nopyramid", "1"}, 0, nullptr},
        {{"--stride", "-8,-8", "--nopyramid", "1", "--topleft", "3,5"}, 0, nullptr},
        {{"--stride", ""}, 0, "'stride'"},
        {{"--scaleratio", "1.0001"}, 0, nullptr},
        {{"--scaleratio", "3e38"}, 0, nullptr},
        {{"--scaleratio", "1"}, 0, "Scale ratio must be greater than 1"},
        {{"--scaleratio", "0.5"}, 0, kBelowMin},
        {{"--scaleratio", ""}, 0, "'scaleratio'"},
        {{"--startscale", "3e38"}, 0, nullptr},
        {{"--startscale", "0.99"}, 0, kBelowMin},
        {{"--endscale", "3e38"}, 0, nullptr},
        {{"--endscale", "-1"}, 0, nullptr},
        {{"--cachesize", "4"}, 0, nullptr},
        {{"--cachesize", "2147483647"}, 0, nullptr},
        {{"--cachesize", "3"}, 0, kBelowMin},
        {{"--verbose", "9"}, 0, nullptr},
        {{"--verbose", "10"}, 0, kAboveMax},
        {{"--verbose", "-1"}, 0, kBelowMin},
        {{"--margin", "65536,0", "--avsize", "65536,0"}, 0, nullptr},
        // A 16-pixel image grows to 16 + 2 * 16375 = 32766 pixels at most.
        {{"--margin", "16375,0", "--avsize", "16,16", "--nopyramid", "1"}, 0, nullptr},
        {{"--margin", "16376,0", "--avsize", "16,16"}, 0, "(margin 16376,0 with avsize 16,16)"},
        {{"--margin", "2147483647,2147483647", "--avsize", "1,1"}, 0, "(margin 2147483647"},
        // The padded image may take 1 GiB: 9458 x 9458 colour pixels (the window, placed past
        // the image, is then skipped without preprocessing); one more margin pixel is refused.
        {{"--margin", "4721,4721", "--avsize", "16,16", "--nopyramid", "1", "--topleft",
          "2147483600,0"},
         0,
         nullptr},
        {{"--margin", "4722,4722", "--avsize", "16,16"}, 0, "(margin 4722,4722 with avsize 16,16)"},
        {{"--margin", "16375,16375", "--avsize", "16,16"}, 0, "(margin 16375,16375"},
        {{"--margin", "1000,1000", "--avsize", "1,1"}, 0, "(margin 1000,1000 with avsize 1,1)"},
        {{"--margin", "-1,0"}, 0, kBelowMin},
        {{"--avsize", "-1,0"}, 0, kBelowMin},
        {{"--avsize", ""}, 0, "'avsize'"},
        {{"--nopyramid", "1", "--topleft", "0,0"}, 0, nullptr},
        {{"--nopyramid", "1", "--topleft", "2147483600,0"}, 0, nullptr},
        {{"--nopyramid", "1", "--topleft", "2147483647,2147483647"}, 0, nullptr},
        {{"--nopyramid", "1", "--topleft", "-2147483648,-2147483648"}, 0, nullptr},
        {{"--topleft", ""}, 0, "'topleft'"},
        {{"--softmax", "3"}, 0, nullptr},
        {{"--softmax", "4"}, 0, kAboveMax},
        {{"--nonmaxsigma", "3e38,3e38,3e38"}, 0, nullptr},
        {{"--nonmaxsigma", "0,0,0"}, 0, "Non-max suppression sigma must be > 0"},
        {{"--nonmaxsigma", "-1,0,0"}, 0, kBelowMin},
        {{"--score2prob", "3e38,-3e38"}, 0, nullptr},
        {{"--svmthreshold", "-3e38", "--threshold", "3e38"}, 0, nullptr},
        {{"--alignin", "1", "--no_nonmax", "1", "--outimage", "@a.png", "--alignmargin",
          "2147483647,2147483647"},
         0,
         "Aligned image too large"},
        {{"--alignin", "1", "--no_nonmax", "1", "--outimage", "@a.png", "--alignmargin",
          "4722,4722"},
         0,
         "(9460x9460 pixels with alignmargin 4722,4722;"},
        {{"--alignmargin", "-1,0"}, 0, kBelowMin},
        {{"--label", "P"}, 0, nullptr},
        {{"--label", "Q"}, 0, kAboveMax},
        {{"--label", ""}, 0, "'label'"},
    });
}
