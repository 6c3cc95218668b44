// The pyramid scan's fast path against the plain path of one window.
//
// Fast: the level made from the byte copy where the vector unit reads one, the level's block
// maps, the scores of every window of a level in one call (pelmora's scan, one thread, and a
// band of it as another thread scores it) and the vectors of whole window columns (sondrel
// --pyramid 1). Plain: the level made by the plain rescale, each window's blocks voted one
// block at a time and its score summed in window-vector order (pelmora --nopyramid 1 --topleft,
// sondrel --topleft), on the portable loops. Sampled windows of several levels of a table of
// geometries that reach every edge of the block-map code, on every vector unit; and the
// programs' own pyramid runs against their one-window runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "descpipeline.h"
#include "linearscorer.h"
#include "ovra/compactimage.h"
#include "ovra/cpudispatch.h"
#include "ovra/densegrid.h"
#include "ovra/imageio.h"
#include "ovra/rescale.h"
#include "rawdescio.h"
#include "svm_model_writer.h"
#include "testutil.h"
#include "vectorunits.h"

namespace {

using ovra::test::forEachUnit;

typedef blitz::TinyVector<int, 2> IVec2;
using ovra::simd::Level;

struct Geometry {
    const char* proc;  // preprocessor keyword
    const char* norm;  // normaliser keyword
    int bins;
    bool fullcirc;
    IVec2 cell, cells, blockStep;
    float wtscale, gscale, edgeth;
    IVec2 window, stride;  // window size, window step of the scan
    IVec2 image;           // size of the crop of the photograph
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << g.proc << " " << g.norm << " bins " << g.bins << (g.fullcirc ? " full" : "")
              << " cell " << g.cell << " cells " << g.cells << " descstride " << g.blockStep
              << " wtscale " << g.wtscale << " gscale " << g.gscale << " edgeth " << g.edgeth
              << " window " << g.window << " stride " << g.stride << " image " << g.image;
}

// clang-format off
const Geometry kGeometries[] = {
    // proc, norm, bins, fullcirc, cellsize, numcell, descstride, wtscale, gscale, edgeth,
    //  window, stride, image
    // One orientation bin: the low and high corner of every vote are the same bin.
    {"RGB_Sqrt_Grad", "NormL2Hys", 1, false, {8, 8}, {2, 2}, {8, 8}, 2.0f, 0.0f, 0.0f,
     {32, 48}, {8, 8}, {80, 96}},
    {"RGB_Sqrt_Grad", "NormL1Sqrt", 1, true, {4, 4}, {2, 2}, {4, 4}, 2.0f, 0.0f, 0.0f,
     {24, 32}, {4, 4}, {61, 53}},
    {"Lab_Bar", "NormL2", 1, false, {5, 7}, {3, 1}, {3, 5}, 0.0f, 1.0f, 20.0f,
     {29, 33}, {6, 4}, {70, 57}},
    {"RGB_Grad", "NoNorm", 1, true, {1, 1}, {1, 1}, {1, 1}, 0.0f, 0.0f, 0.0f,
     {9, 7}, {2, 3}, {13, 11}},
    // Two to four bins, every cell size from 1 to 8, unequal ones, one to four cells a block.
    {"RGB_Grad", "NoNorm", 2, false, {1, 2}, {4, 1}, {1, 1}, 1.0f, 0.0f, 0.0f,
     {9, 7}, {2, 3}, {15, 9}},
    {"RGB_Bar", "NormL2Hys", 2, true, {3, 2}, {4, 3}, {2, 1}, 2.0f, 0.5f, 0.0f,
     {17, 13}, {3, 2}, {31, 27}},
    {"Lab_Grad", "NormL1Sqrt", 3, false, {2, 3}, {2, 4}, {5, 3}, 0.5f, 0.8f, 10.0f,
     {21, 26}, {5, 4}, {47, 41}},
    {"RGB_Sqrt_Bar", "NormL2", 3, true, {6, 1}, {1, 4}, {4, 1}, 2.0f, 1.5f, 0.0f,
     {20, 11}, {4, 1}, {37, 19}},
    {"RGB_Sqrt_Grad", "NormL2Hys", 4, false, {7, 5}, {1, 2}, {7, 5}, 2.0f, 0.0f, 0.0f,
     {21, 30}, {7, 5}, {53, 71}},
    {"Lab_Bar", "NormL1Sqrt", 4, true, {4, 6}, {3, 2}, {6, 4}, 1.0f, 0.7f, 0.0f,
     {30, 28}, {9, 6}, {67, 49}},
    // Nine and eighteen bins, block steps below, at and above the cell size.
    {"RGB_Sqrt_Grad", "NormL2Hys", 9, false, {8, 8}, {2, 2}, {8, 8}, 2.0f, 0.0f, 0.0f,
     {64, 128}, {8, 8}, {96, 150}},
    {"RGB_Grad", "NormL2", 9, true, {5, 5}, {3, 3}, {3, 3}, 0.0f, 0.0f, 5.0f,
     {25, 31}, {3, 5}, {43, 52}},
    {"Lab_Grad", "NoNorm", 9, false, {8, 3}, {1, 3}, {5, 2}, 2.0f, 1.0f, 0.0f,
     {26, 19}, {5, 7}, {57, 38}},
    {"RGB_Bar", "NormL1Sqrt", 18, false, {6, 6}, {2, 2}, {6, 3}, 2.0f, 0.6f, 0.0f,
     {24, 24}, {6, 6}, {59, 45}},
    {"RGB_Sqrt_Bar", "NormL2Hys", 18, true, {2, 7}, {4, 1}, {3, 7}, 1.0f, 1.0f, 40.0f,
     {19, 22}, {2, 3}, {35, 29}},
    {"Lab_Grad", "NormL2", 18, true, {3, 8}, {2, 1}, {1, 2}, 0.0f, 0.0f, 0.0f,
     {11, 17}, {1, 2}, {17, 23}},
    // The most bins whose pixel columns are dense, and the fewest whose votes are scattered.
    {"RGB_Sqrt_Grad", "NormL2Hys", 24, true, {4, 4}, {2, 2}, {4, 4}, 2.0f, 0.0f, 0.0f,
     {20, 24}, {4, 4}, {41, 37}},
    {"RGB_Grad", "NormL1Sqrt", 25, false, {3, 5}, {3, 2}, {3, 5}, 1.0f, 0.0f, 0.0f,
     {18, 21}, {3, 5}, {39, 44}},
    // Window sizes that are not a multiple of the step; images smaller than a vector.
    {"RGB_Sqrt_Grad", "NormL1Sqrt", 9, false, {4, 4}, {2, 2}, {4, 4}, 2.0f, 0.0f, 0.0f,
     {15, 13}, {4, 3}, {15, 13}},
    {"RGB_Grad", "NormL2Hys", 2, true, {2, 2}, {3, 3}, {2, 2}, 2.0f, 0.0f, 0.0f,
     {7, 11}, {3, 4}, {11, 14}},
    {"Lab_Bar", "NoNorm", 3, false, {1, 1}, {2, 2}, {1, 1}, 0.0f, 0.5f, 0.0f,
     {5, 6}, {2, 2}, {7, 9}},
};
// clang-format on

// The photograph, cropped to `size` at a corner that depends on the case (different pixels for
// different cases).
ovra::ColorImage crop(const ovra::ColorImage& photo, const IVec2& size, int k) {
    const int x0 = (k * 13) % (photo.extent(0) - size[0] + 1);
    const int y0 = (k * 7) % (photo.extent(1) - size[1] + 1);
    ovra::ColorImage out(size[0], size[1]);
    for (int x = 0; x < size[0]; ++x)
        for (int y = 0; y < size[1]; ++y) out(x, y) = photo(x0 + x, y0 + y);
    return out;
}

POHistParam params(const Geometry& g) {
    POHistParam p;
    p.cellsize.push_back(ovra::TinyVecOpt<int, 2>(g.cell[0], g.cell[1]));
    p.numcell.push_back(ovra::TinyVecOpt<int, 2>(g.cells[0], g.cells[1]));
    p.descstride.push_back(ovra::TinyVecOpt<int, 2>(g.blockStep[0], g.blockStep[1]));
    p.orientbin.push_back(g.bins);
    p.wtscale.push_back(g.wtscale);
    p.fullcirc = g.fullcirc;
    p.gscale.push_back(g.gscale);
    p.epsilon.push_back(1.0f);
    p.maxvalue.push_back(0.2f);
    p.edgeth.push_back(g.edgeth);
    return p;
}

// The windows of a level in scan order (the slider's).
std::vector<IVec2> levelWindows(const IVec2& size, const IVec2& win, const IVec2& step) {
    std::vector<IVec2> out;
    ovra::ImageSlider<2> slider(size, win, step);
    for (auto it = slider.begin(); it.validFlag; ++it) out.push_back(*it);
    return out;
}

// The windows and scores of a pelmora detection list of one image (every window, no fusion).
struct Scored {
    IVec2 at;
    float scale;
    double score;
};
std::vector<Scored> scoredWindows(const std::string& file) {
    std::ifstream in(file);
    std::vector<Scored> out;
    std::string line;
    std::getline(in, line);  // the image's separator line
    Scored d;
    int w, h, tag;
    while (in >> d.at[0] >> d.at[1] >> w >> h >> d.scale >> d.score >> tag) out.push_back(d);
    return out;
}

// Every record of a descriptor file.
std::vector<std::vector<float>> records(const std::string& file) {
    RawDescIn in(file, 0);
    std::vector<std::vector<float>> out;
    blitz::Array<float, 1> v;
    while (in) {
        in.next(v);
        out.emplace_back(v.begin(), v.end());
    }
    return out;
}

// What the plain path gives for the sampled windows of one level.
struct PlainLevel {
    IVec2 size;
    std::vector<IVec2> windows;      // every window of the level, scan order
    std::vector<int> sampled;        // indexes into windows
    std::vector<float> vectors;      // per sampled window, `length` values
    std::vector<float> scores;       // per sampled window
    std::vector<double> allowances;  // per sampled window
};

}  // namespace

TEST(PyramidPath, SampledWindowsEqualThePlainPathOnEveryUnit) {
    ovra::ColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_226x150.png"), photo);
    int k = 0;
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(testing::Message() << "case " << k << ": " << g);
        const ovra::ColorImage image = crop(photo, g.image, k);
        const POHistParam param = params(g);
        ovra::VectorOpt<std::string> procs, norms;
        procs.push_back(g.proc);
        norms.push_back(g.norm);
        std::ostringstream quiet;
        DescPipeline plain(param, procs, norms, g.window, 16, 0, quiet);
        DescPipeline fast(param, procs, norms, g.window, 16, 0, quiet);
        const int len = plain.windowDescriptor().length;
        ASSERT_GT(len, 0);

        std::mt19937 rng(static_cast<unsigned>(k));
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        blitz::Array<double, 1> w(len);
        for (int i = 0; i < len; ++i) w(i) = uni(rng);
        const double bias = 0.3;
        const LinearScorer plainScore(w, bias, plain.windowDescriptor());
        const LinearScorer fastScore(w, bias, fast.windowDescriptor());

        // The first, a middle and the last level of the pyramid.
        const ovra::ScalePyramid<2> pyramid(g.image, g.window, 1.25f, 0.0f, 1.0f);
        ASSERT_GE(pyramid.levelCount, 1);
        std::vector<int> levels = {0, pyramid.levelCount / 2, pyramid.levelCount - 1};
        levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

        std::vector<PlainLevel> want;
        {
            const ovra::simd::ScopedLimit portable(Level::Scalar);
            for (int level : levels) {
                PlainLevel p;
                p.size = pyramid.sizes(level);
                if (p.size[0] < g.window[0] || p.size[1] < g.window[1]) continue;
                p.windows = levelWindows(p.size, g.window, g.stride);
                const int n = static_cast<int>(p.windows.size());
                // The first and last window, and a few more at random.
                p.sampled = {0, n - 1};
                std::uniform_int_distribution<int> any(0, n - 1);
                for (int s = 0; s < 4; ++s) p.sampled.push_back(any(rng));
                plain.preprocess(ovra::rescale(image, p.size, ovra::FilterType::Bilinear));
                std::vector<float> x(len);
                for (int s : p.sampled) {
                    plain.windowDescriptor().describe(p.windows[s], x.data());
                    p.vectors.insert(p.vectors.end(), x.begin(), x.end());
                    p.scores.push_back(plainScore(p.windows[s]));
                    double size = bias;
                    for (int i = 0; i < len; ++i) size += std::fabs(x[i] * w(i));
                    p.allowances.push_back(1e-5 * size);
                }
                want.push_back(p);
            }
        }
        ASSERT_FALSE(want.empty());

        forEachUnit([&](Level) {
            DescPipeline::WinDesc& d = fast.windowDescriptor();
            d.setWindowStride(g.stride);
            ovra::RescaleBuffer buffer;
            const ovra::CompactImage bytes =
                ovra::rescaleReadsCompact() ? ovra::CompactImage(image) : ovra::CompactImage();
            for (const PlainLevel& p : want) {
                SCOPED_TRACE(testing::Message() << "level " << p.size);
                fast.preprocess(
                    ovra::rescale(image, &bytes, p.size, ovra::FilterType::Bilinear, buffer));
                const int n = static_cast<int>(p.windows.size());
                // pelmora: every window of the level in one call, and the windows from a third
                // of the way on as the next thread's band.
                std::vector<float> scores(n);
                fastScore(p.windows.data(), n, scores.data());
                const int from = n / 3;
                std::vector<float> band(n - from);
                fastScore(p.windows.data() + from, n - from, band.data());
                for (int j = from; j < n; ++j)
                    ASSERT_EQ(band[j - from], scores[j]) << "window " << p.windows[j];
                // sondrel: the window column of each sampled window, from its top.
                std::vector<float> x;
                for (std::size_t s = 0; s < p.sampled.size(); ++s) {
                    const IVec2 at = p.windows[p.sampled[s]];
                    ASSERT_TRUE(d.onLattice(at)) << at;
                    EXPECT_NEAR(scores[p.sampled[s]], p.scores[s], p.allowances[s]) << at;
                    std::vector<IVec2> column;
                    for (const IVec2& q : p.windows)
                        if (q[0] == at[0] && q[1] <= at[1]) column.push_back(q);
                    const int rows = static_cast<int>(column.size());
                    x.resize(static_cast<std::size_t>(rows) * len);
                    d.describe(column.data(), rows, x.data());
                    const float* got = x.data() + static_cast<std::size_t>(rows - 1) * len;
                    const float* ref = p.vectors.data() + s * len;
                    float worst = 0.0f;
                    for (int i = 0; i < len; ++i)
                        worst = std::max(
                            worst, std::fabs(got[i] - ref[i]) / std::max(1.0f, std::fabs(ref[i])));
                    EXPECT_LE(worst, 1e-5f) << at;
                }
            }
        });
        ++k;
    }
}

TEST(PyramidPath, ProgramsScanAsTheirOneWindowRuns) {
    // The programs themselves, on the widest vector unit: the windows of pelmora's pyramid scan
    // (full-size level) score as pelmora --nopyramid 1 --topleft scores them, and sondrel
    // --pyramid 1 writes the vectors that sondrel --topleft writes, for the default descriptor
    // with one orientation bin and a full-circle Lab bar descriptor with three.
    const std::vector<std::vector<std::string>> geometries = {
        {"-W", "32,40", "-B", "1"},
        {"-W", "24,24", "-C", "3,4", "-N", "3,2", "-G", "5,4", "-B", "3", "-O", "1", "--proc",
         "Lab_Bar", "-S", "1", "--norm", "NormL2Hys"},
    };
    const std::string image = testutil::dataPath("chelsea_crop_128x96.png");
    testutil::TempDir dir;
    const std::string model = dir.file("m.bin"), det = dir.file("det.txt");
    const std::string desc = dir.file("d.bin"), locs = dir.file("locs.txt");
    const auto run = [&](const char* program, std::vector<std::string> args,
                         const std::vector<std::string>& files) {
        args.insert(args.end(), files.begin(), files.end());
        const testutil::RunResult r = testutil::run(testutil::programPath(program), args);
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    };
    for (const std::vector<std::string>& g : geometries) {
        SCOPED_TRACE(testing::PrintToString(g));
        // The feature length from sondrel's own record.
        run("sondrel", g, {image, desc});
        const std::vector<std::vector<float>> centred = records(desc);
        ASSERT_EQ(centred.size(), 1u);
        const int len = static_cast<int>(centred[0].size());
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        std::vector<double> w(len);
        double allowance = 0.25;
        for (double& v : w) allowance += std::fabs(v = uni(rng));
        allowance *= 1e-5;  // every value of a normalised block is at most 1
        testutil::writeLinearModelFile(model, w, -0.25);

        std::vector<std::string> scan = g;
        scan.insert(scan.end(), {"--endscale", "1", "--no_nonmax", "1", "-m", "-1000"});
        run("pelmora", scan, {model, image, det});
        const std::vector<Scored> windows = scoredWindows(det);
        ASSERT_GE(windows.size(), 3u);
        std::vector<std::string> pyramid = g;
        pyramid.insert(pyramid.end(), {"--pyramid", "1", "--endscale", "1", "--testlocs", locs});
        run("sondrel", pyramid, {image, desc});
        const std::vector<std::vector<float>> vectors = records(desc);
        ASSERT_EQ(vectors.size(), windows.size());
        std::ifstream where(locs);
        std::vector<IVec2> corners;
        std::string name;
        for (int x, y, ww, wh; where >> name >> x >> y >> ww >> wh;) corners.push_back(IVec2(x, y));
        ASSERT_EQ(corners.size(), windows.size());

        for (std::size_t k : {std::size_t(0), windows.size() / 2, windows.size() - 1}) {
            const Scored& s = windows[k];
            SCOPED_TRACE(testing::Message() << "window " << s.at);
            ASSERT_EQ(s.scale, 1.0f);
            const std::string corner = std::to_string(s.at[0]) + "," + std::to_string(s.at[1]);
            std::vector<std::string> one = g;
            one.insert(one.end(), {"--nopyramid", "1", "--topleft", corner, "-m", "-1000",
                                   "--no_nonmax", "1"});
            run("pelmora", one, {model, image, det});
            const std::vector<Scored> plain = scoredWindows(det);
            ASSERT_EQ(plain.size(), 1u);
            EXPECT_NEAR(s.score, plain[0].score, allowance);

            const IVec2 at = corners[k];
            std::vector<std::string> topleft = g;
            topleft.insert(topleft.end(),
                           {"--topleft", std::to_string(at[0]) + "," + std::to_string(at[1])});
            run("sondrel", topleft, {image, desc});
            const std::vector<std::vector<float>> ref = records(desc);
            ASSERT_EQ(ref.size(), 1u);
            ASSERT_EQ(ref[0].size(), vectors[k].size());
            float worst = 0.0f;
            for (std::size_t i = 0; i < ref[0].size(); ++i)
                worst = std::max(worst, std::fabs(vectors[k][i] - ref[0][i]));
            EXPECT_LE(worst, 1e-5f) << at;
        }
    }
}
