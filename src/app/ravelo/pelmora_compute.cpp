// The code of pelmora_compute.h: the detector's scan of one image.

#include "pelmora_compute.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "descpipeline.h"
#include "heapretention.h"
#include "linearscorer.h"
#include "orderedwork.h"
#include "ovra/compactimage.h"
#include "ovra/densegrid.h"
#include "ovra/exception.h"
#include "ovra/extendborder.h"
#include "ovra/imageio.h"
#include "ovra/rescale.h"
#include "ovra/threadstart.h"
#include "pelmora_Tarvo.h"
#include "pelmora_results.h"
#include "sharedimage.h"
#include "threadcount.h"

float svmthreshold = 0.0f;
float threshold = 0.0f;
bool no_nonmax = false;
ovra::TinyVecOpt<int, 2> avsize(0, 0);
ovra::TinyVecOpt<int, 2> margin(0, 0);
ovra::TinyVecOpt<int, 2> topleft(-1, -1);
bool nopyramid = false;
int softmax = 0;
ovra::TinyVecOpt<float, 2> score2prob(0.0f, 0.0f);
ovra::TinyVecOpt<float, 3> nonmaxsigma(0.0f, 0.0f, 0.0f);
std::string outimage;
bool alignin = false;
ovra::TinyVecOpt<int, 2> alignmargin(0, 0);
std::string outhist;
char label = 0;
std::string falsetxt;
std::string modelfile;

typedef blitz::TinyVector<int, 2> IVec2;

void readImageSliderOption(ovra::Cmdline& cmdline) {
    using IntPair = ovra::TinyVecOpt<int, 2>;
    using FloatPair = ovra::TinyVecOpt<float, 2>;
    using FloatTriple = ovra::TinyVecOpt<float, 3>;
    cmdline.commonOptions.add_options()("svmthreshold,m",
                                        ovra::option(&svmthreshold)->defaultValue(0.0f),
                                        "threshold on svm score")(
        "threshold,t", ovra::option(&threshold)->defaultValue(0.1f), "threshold to classify")(
        "no_nonmax", ovra::bool_option(&no_nonmax), "do not perform non maximum suppression")(
        "avsize", ovra::option(&avsize)->minValue(IntPair(0, 0)),
        "compute image margin to add using average size")(
        "margin", ovra::option(&margin)->minValue(IntPair(0, 0)),
        "pixels margin at each side in normalized image")(
        "topleft", ovra::option(&topleft),
        "top-left X,Y-coordinate of descriptor window\n"
        "(Default window at image center; used iff pyramid=false)")(
        "nopyramid", ovra::bool_option(&nopyramid),
        "do not create scale space pyramid, use center window")(
        "softmax", ovra::option(&softmax)->defaultValue(0)->minValue(0)->maxValue(3),
        "transformation function method used  to convert scores to probabilities. Values "
        "(0=hardclip,1=sigmoid,2=softclip,3=none). NOTE 1: score2prob provides A,B parameters "
        "for sigmoid and softclip method. NOTE 2: (score2prob[0],svmthreshold) provides A,B "
        "values for hardclip methods.")(
        "score2prob,p", ovra::option(&score2prob)->defaultValue(FloatPair(1.0f, 0.0f)),
        "(A,B) parameters of sigmoid function (1+exp(A*score+B)^-1 or soft clip "
        "log(1+exp(A*(score-B)")("nonmaxsigma,z",
                                 ovra::option(&nonmaxsigma)
                                     ->defaultValue(FloatTriple(12.0f, 24.0f, 1.2f))
                                     ->minValue(FloatTriple(0.0f, 0.0f, 0.0f)),
                                 "smooth sigma for non-max suppression (x,y, scale)")(
        "outimage,i", ovra::option(&outimage),
        "align input image to max of classifier\n"
        "  (valid iff no_nonmax=1 && alignin=1) ELSE\n"
        "  mark classification result on input image")(
        "alignin", ovra::bool_option(&alignin), "align input image (outimage must be specified)")(
        "alignmargin",
        ovra::option(&alignmargin)->defaultValue(IntPair(4, 4))->minValue(IntPair(0, 0)),
        "margin to add to aligned image")("outhist,c", ovra::option(&outhist),
                                          "write score histogram (for roc curve)")(
        "label,l", ovra::option(&label)->defaultValue(DefaultLabel)->minValue('N')->maxValue('P'),
        "show label (Default means ignore label)")(
        "falsetxt,d", ovra::option(&falsetxt)->defaultValue(std::string()),
        "output false + descriptor windows (for hard retraining)");

    cmdline.requiredArguments("modelfile", ovra::option(&modelfile), "learned SVM light model file",
                              1);
}

ovra::DetectInfo bound(float score, float scale, const IVec2& p, const IVec2& e) {
    const float wx = static_cast<float>(e[0]) * scale;
    const float wy = static_cast<float>(e[1]) * scale;
    ovra::DetectInfo d;
    d.score = score;
    d.scale = scale;
    d.x = scaledWindowEdge(p[0], e[0], scale);
    d.y = scaledWindowEdge(p[1], e[1], scale);
    d.width = static_cast<int>(std::floor(wx));
    d.height = static_cast<int>(std::floor(wy));
    d.px = p[0];
    d.py = p[1];
    return d;
}

IVec2 borderPad(const IVec2& extent, const IVec2& av, const IVec2& mg) {
    IVec2 pad(0, 0);
    if (!(static_cast<long long>(mg[0]) * av[0] > 0 || static_cast<long long>(mg[1]) * av[1] > 0))
        return pad;
    // Both pad components are divided by avsize.x first, then by avsize.y; the larger wins.
    // Products in 64 bits; a border that would make the padded image larger than any image the
    // library can hold, or than the largest image a run builds, is refused before allocating.
    long long p[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        if (av[k] == 0) continue;
        for (int d = 0; d < 2; ++d)
            p[d] = std::max(p[d], static_cast<long long>(extent[d]) * mg[d] / av[k]);
    }
    const long long padded[2] = {extent[0] + 2 * p[0], extent[1] + 2 * p[1]};
    const auto refuse = [&](const std::string& what) {
        std::ostringstream msg;
        msg << "Border of " << p[0] << "x" << p[1] << " pixels (margin " << mg[0] << "," << mg[1]
            << " with avsize " << av[0] << "," << av[1] << ") around an image of " << extent[0]
            << "x" << extent[1] << what;
        throw ovra::Exception("compute()", msg.str());
    };
    if (padded[0] > kMaxPaddedExtent || padded[1] > kMaxPaddedExtent)
        refuse(" exceeds the largest image extent " + std::to_string(kMaxPaddedExtent));
    const long long bytes = ovra::imageBytes(padded[0], padded[1], sizeof(ovra::Color));
    if (bytes > ovra::kMaxBuiltImageBytes)
        refuse(" makes a padded image of " + std::to_string(padded[0]) + "x" +
               std::to_string(padded[1]) + " pixels, " + std::to_string(bytes) +
               " bytes, more than the limit of " + std::to_string(ovra::kMaxBuiltImageBytes));
    for (int d = 0; d < 2; ++d) pad[d] = static_cast<int>(p[d]);
    return pad;
}

ovra::ColorImage padImage(const ovra::ColorImage& image, const IVec2& pad) {
    const IVec2 extent = image.extent();
    const IVec2 centre(extent[0] / 2, extent[1] / 2);
    // Source index s lands at s - (centre - before) = s + pad.
    const IVec2 before = centre + pad;
    const IVec2 after = extent - centre - 1 + pad;
    return blitz::extendBorder(image, before, after, centre, ovra::Color(0.0f, 0.0f, 0.0f));
}

namespace {

typedef DescPipeline::WinDesc WinDesc;

// Pixel columns a band is rescaled and preprocessed in at a time (when its preprocessors take
// strips): a strip of the tallest level (3 floats a pixel) stays within the second-level cache.
const int kStripColumns = 32;

// Scores windows of the image or level last preprocessed: a linear model straight from the
// block caches, a kernel model from the assembled window vector.
class WindowScorer {
public:
    // Windows of each level are expected on the slider's lattice of the given step.
    WindowScorer(const Pelmora& classifier, WinDesc& windesc, const IVec2& step)
        : classifier(classifier), windesc(windesc) {
        windesc.setWindowStride(step);
        if (classifier.isLinear())
            linear.reset(new LinearScorer(classifier.weights(), classifier.bias(), windesc));
    }
    void preprocess(const ovra::ColorImage& image) { windesc.preprocess(image); }
    // Preprocesses a band of a level whose windows (in the band's coordinates) are
    // first + (ix, iy) * step, ix < count[0], iy < count[1].
    void preprocessBand(const ovra::ColorImage& band, const IVec2& first, const IVec2& count) {
        windesc.setNextLattice(first, count);
        windesc.preprocess(band);
    }
    // preprocess (whole) or preprocessBand (not whole) of the image of the given extent that
    // strips(first, count) gives strip by strip (WinDesc::preprocessStrips); false, with
    // nothing done, when the preprocessors take images only whole. The caller then scores
    // exactly the windows of the lattice, all rows of a window column in one call, columns in
    // order: a linear model, or a kernel model whose runs of windows (operator() of several)
    // hold whole columns, reads the gradients as the strips make them (WinDesc's rings), and
    // strips must stay callable until endStrips.
    template <class Strips>
    bool preprocessStrips(const IVec2& extent, Strips&& strips, bool whole, const IVec2& first,
                          const IVec2& count) {
        if (!whole) windesc.setNextLattice(first, count);
        const bool ring = linear || count[1] <= runLength();
        return windesc.preprocessStrips(extent, kStripColumns, strips, ring);
    }
    // Whether the bands of a linear model will be preprocessed into rings (see
    // WinDesc::stripsInRings), so that a band holds only a few of its pixel columns at once.
    bool bandsInRings() const { return linear && windesc.stripsInRings(); }
    // Releases the strips of preprocessStrips once its windows are scored.
    void endStrips() { windesc.endStrips(); }
    float operator()(const IVec2& p) const {
        return linear ? (*linear)(p) : classifier(windesc(p));
    }
    // Scores of the windows at p[0..n-1], in that order. Kernel models score the window
    // vectors, assembled a run of windows of one column at a time.
    void operator()(const IVec2* p, int n, float* out) const {
        if (linear) {
            (*linear)(p, n, out);
            return;
        }
        const int len = windesc.length;
        const int most = runLength();
        for (int k = 0; k < n;) {
            int m = 1;
            while (k + m < n && m < most && p[k + m][0] == p[k][0]) ++m;
            vectors.resize(static_cast<size_t>(m) * len);
            windesc.describe(p + k, m, vectors.data());
            for (int j = 0; j < m; ++j) {
                const blitz::Array<float, 1> x(vectors.data() + static_cast<size_t>(j) * len,
                                               blitz::shape(len), blitz::neverDeleteData);
                out[k + j] = classifier(x);
            }
            k += m;
        }
    }

private:
    // Most windows of one column a kernel model's vectors are assembled for at once.
    int runLength() const {
        return std::max(1, std::min(256, (1 << 22) / std::max(windesc.length, 1)));
    }

    const Pelmora& classifier;
    WinDesc& windesc;
    std::unique_ptr<LinearScorer> linear;
    mutable std::vector<float> vectors;
};

bool fits(const IVec2& extent, const IVec2& win) {
    return extent[0] >= win[0] && extent[1] >= win[1];
}

// What one thread scans with: its own descriptor pipeline (the caller's for the first thread),
// a scorer on it, and the storage its pyramid levels are made in, kept from level to level and
// image to image; the rescaling weight tables are made once for all threads.
struct ScanContext {
    ScanContext(const Pelmora& classifier, WinDesc& windesc,
                const std::shared_ptr<ovra::RescaleTables>& tables)
        : scorer(classifier, windesc, IVec2(stride[0], stride[1])), levels(tables) {}
    ScanContext(const Pelmora& classifier, std::unique_ptr<DescPipeline> own,
                const std::shared_ptr<ovra::RescaleTables>& tables)
        : pipeline(std::move(own)),
          scorer(classifier, pipeline->windowDescriptor(), IVec2(stride[0], stride[1])),
          levels(tables) {}
    std::unique_ptr<DescPipeline> pipeline;
    WindowScorer scorer;
    ovra::RescaleBuffer levels;
};

// Scores of a run of windows of one level, in scan order.
struct BandScores {
    std::vector<IVec2> positions;
    std::vector<float> scores;
};

// Per image: whether it was skipped and how many windows it had.
struct ImageTally {
    bool skipped = false;
    int count = 0;
};

// Pixels of the bands that all threads hold at once at most (see scanPyramid), where a band's
// rescaled pixels and gradients are held whole: about 40 MB of rescaled pixels, gradients and
// block columns; about 20 MB where the bands are preprocessed in strips (twice the pixels,
// bands of 2^19 on eight threads, took less processor time but no less wall time: larger jobs
// leave the threads more unevenly loaded at the end).
const std::size_t kBandBudget = std::size_t(1) << 21;
// Most pixels of such a band: its rescaled pixels, gradients and block columns stay within a
// few megabytes, which one thread also scans faster than a whole large level (about 5 % at
// 1280 x 960).
const std::size_t kBandMost = std::size_t(1) << 19;
// The same where the bands are preprocessed into rings (a band then holds its block columns,
// about 2 bytes a pixel at the default geometry, and rings of a few pixel columns): neighbouring
// bands rescale and preprocess the pixel columns of one window width both, so fewer, larger
// bands do less work. At 1280 x 960, whole levels on one thread were 2 to 4 % faster than
// bands of 2^19, and bands of 2^19 on eight threads took about 4 % less processor time and
// 5 % less wall time than bands of 2^18; larger still gained nothing.
const std::size_t kRingBandBudget = std::size_t(1) << 22;
const std::size_t kRingBandMost = std::size_t(1) << 21;
// Fewest pixels and window columns of a band.
const std::size_t kLeastBand = std::size_t(1) << 16;
const int kBandColumns = 8;
// Where the bands go through rings, a band's windows span at least this many window widths:
// two neighbouring bands both rescale and preprocess the pixel columns of a window width (and
// the reach either side), so a narrower band does that part of its work again, and a tall
// photograph's levels, whose bands the pixel counts above make narrow, were cut into bands of
// a few window columns (a 1000 x 6000 photograph's level 0 into 12 bands of 9 or 10 window
// columns, 1,660 pixel columns rescaled for its 1,000). That photograph on eight threads took
// 1.09 s of processor time with such bands, 0.90 s with bands of four window widths and 0.84 s
// with eight, but small photographs, whose largest level is then one job, gained nothing from
// eight.
const int kRingBandWindows = 4;

// The most pixels one job takes of a level: the most of a band, a thread's share of the
// budget (those of rings where the bands are preprocessed into rings), and no more than about
// half a thread's share of the pyramid's pixels (so that the threads finish together), but at
// least kLeastBand.
std::size_t bandPixels(int threads, std::size_t pyramidPixels, bool rings) {
    const std::size_t t = static_cast<std::size_t>(std::max(threads, 1));
    const std::size_t most = rings ? kRingBandMost : kBandMost;
    const std::size_t budget = rings ? kRingBandBudget : kBandBudget;
    return std::max(kLeastBand, std::min({most, budget / t, pyramidPixels / (2 * t)}));
}

// Submits the jobs that score every window of every level of the image's pyramid, in scan
// order (largest level first). A level taller than one and a half kTileRows is cut into tiles
// of window rows (tileCount); a level (a tile's share of it) of more pixels than bandPixels
// is cut into bands of whole window columns; each band of each tile is one job, any other
// level one job (`rings`: the scorer's bandsInRings, which allows larger bands):
//
//   level (x across)   |<---- band 0 ---->|
//                                  |<---- band 1 ---->|
//   windows            [ix 0 .. ix1 - 1 ]  [ix1 .. ix2 - 1]
//
//   a tall level       |<-- band 0 -->|<-- band 1 -->|     tile 0: window rows 0 .. iy1 - 1
//   (y down)           |    job 0     |    job 2     |     (pixel rows to the last window's
//                      |--------------|--------------|     bottom, plus the reach)
//                      |    job 1     |    job 3     |     tile 1: window rows iy1 .. on
//                                                          (from its first window's top,
//                                                          less the reach)
//
//   The jobs go in order band by band, tile by tile within a band; the band's last tile
//   passes on the windows of all its tiles in scan order (window column by window column,
//   each top to bottom, tile after tile).
//
//   per image (caller's thread)  decoding (the image library takes one thread); then its
//                                pixels turned into the byte copy in parts of 64 columns by
//                                the caller and every free worker (OrderedWork::spread);
//                                SharedImage read-only to all threads. Where rescale reads
//                                bytes (AVX2, AVX-512) and there is no border, no float image
//                                is made at all
//   per run (start)              the first image decoded on a thread of its own while the
//                                model is read and the threads start; each worker makes its
//                                own descriptor pipeline and scorer on its own thread
//                                meanwhile
//   per run, shared              RescaleTables (weight tables, made once under a lock)
//   per band (any thread)        the band's pixel columns in strips of kStripColumns, left
//                                to right, made as the block maps read them: each strip
//                                rescaled (rescaleRect into the thread's RescaleBuffer;
//                                level 0: the strip's own columns widened from the bytes, or
//                                the float image's columns) and its gradients made at once
//                                into a ring of a few pixel columns (WinDesc::preprocessStrips
//                                with its rings, ovra::ColumnRing; the colour pass keeps the
//                                last columns it reads in a ring of four), which the block
//                                maps read block column after block column while the band's
//                                windows are scored, window column after window column.
//                                Preprocessors that take only whole images (smoothed
//                                gradients, strips) get the band rescaled whole; where some
//                                block of the band's windows is not read from a block map (or
//                                a kernel model's run of windows would split a column), the
//                                strips make the band's whole gradients first, as before
//   per band (caller's thread)   the take: windows to the result chain in scan order; while
//                                the caller waits for the oldest band, it runs waiting bands
//                                itself (n threads: the caller and n - 1 workers)
//
// A band job rescales only the level's pixel columns (and, in a tile, pixel rows) its windows
// cover, plus `reach` pixels either side (the pixels the preprocessor reads around each pixel:
// the band's own border pixels are then never used; ovra::rescaleRect), preprocesses that band
// and scores its windows, which keep the lattice of the whole level
// (WinDescriptor::setNextLattice), so every score has the bits of the whole level's.
// Neighbouring bands share the pixel columns of one window width, neighbouring tiles the pixel
// rows of one window height. Each thread holds only a few columns of its band:
//
//   strip (kStripColumns)   rescale   colour pass      ring of R pixel columns   block map
//   columns x .. x + 31  ----------> (4 planar  ----> gradients of column px  -> block column
//   (RescaleBuffer)                   columns)        at px % R (8 bytes a       kx, made in
//                                                     pixel, R = 64 for the      increasing kx
//                                                     default geometry)          as windows ask
//
// A block column asks for its pixel columns in increasing order; the ring makes strips up to
// the one it needs. R is the smallest power of two above a block's width plus a strip (plus,
// with several geometries, a window's block span and a window step); a column asked for after
// it left the ring throws (a logic error), never reads stale values. The gradients of the band
// (8 bytes a pixel) and its rescaled pixels (12 bytes a pixel) are held whole only where the
// rings do not apply (the whole rescaled band only for the preprocessors that take whole
// images), so memory grows with the thread count by one band's block columns and rings per
// thread, not one level's. The takes
// pass the windows on to the holder in scan order (bands are consecutive runs of it: the
// slider walks column by column).
void scanPyramid(OrderedWork<ScanContext>& work, const std::shared_ptr<SharedImage>& image,
                 const std::string& name, ResultChain& holder, std::ostream* locs, const IVec2& pad,
                 const std::shared_ptr<ImageTally>& tally, int verbose, int reach, bool rings) {
    const IVec2 win = window;
    const IVec2 step = stride;
    // The end scale's warning goes out in turn, after this image's "Processing file".
    std::string warning;
    ovra::ScalePyramid<2> pyramid(image->extent(), win, scaleratio, endscale, startscale, &warning);
    if (!warning.empty()) work.submit(nullptr, [warning]() { std::cout << warning; });
    if (verbose >= 7) {
        std::ostringstream os;
        os << "Scale levels" << std::setw(2) << pyramid.levelCount;
        if (pyramid.levelCount > 0)
            os << std::setprecision(2) << ", Start scale = " << std::setw(6) << pyramid.scales(0)
               << ", End scale = " << std::setw(6) << pyramid.scales(pyramid.levelCount - 1);
        const std::string text = os.str();
        work.submit(nullptr, [text]() { std::cout << text << std::endl; });
    }

    std::size_t pixels = 0;
    for (int level = 0; level < pyramid.levelCount; ++level) {
        const IVec2 size = pyramid.sizes(level);
        if (fits(size, win)) pixels += static_cast<std::size_t>(size[0]) * size[1];
    }
    const std::size_t most = bandPixels(static_cast<int>(work.threads()), pixels, rings);

    // The jobs of every level, laid out twice: once for the largest rectangle a job may rescale
    // (each thread's level storage is made that large at once, instead of growing job after
    // job), then job after job as they are submitted. None is kept between the two, so a
    // pyramid of millions of levels (a scale ratio just above 1) holds no list of its jobs.
    struct Band {
        int level, ix0, ix1, iy0, iy1, left, right, top, bottom, tileCount;
        bool lastTile;
        IVec2 first;
        // The rectangle's scores, and those of the tiles of its band of columns before it (the
        // last tile of a band passes them all on, in scan order).
        std::shared_ptr<std::vector<std::shared_ptr<BandScores>>> tiles;
    };
    // (In 64 bits: a window's width is not bounded here.)
    long long leastColumns = kBandColumns;
    if (rings)
        leastColumns =
            std::max(leastColumns,
                     (kRingBandWindows * static_cast<long long>(win[0]) + step[0] - 1) / step[0]);
    // Calls each(band) for every job, in scan order.
    const auto planBands = [&](const auto& each) {
        for (int level = 0; level < pyramid.levelCount; ++level) {
            const IVec2 size = pyramid.sizes(level);
            // A level that rounding made smaller than the window holds no window.
            if (!fits(size, win)) continue;
            const ovra::ImageSlider<2> slider(size, win, step);
            const int columns = slider.positions.extent(0), rows = slider.positions.extent(1);
            if (columns < 1 || rows < 1) continue;
            const int tiles = tileCount(size[1], rows, win[1], step[1]);
            // A tile's share of the level's pixels decides the bands of columns.
            const std::size_t area = static_cast<std::size_t>(size[0]) * size[1] / tiles;
            int bands = 1;
            if (most > 0 && area > most)
                bands = static_cast<int>(std::min<std::size_t>(
                    (area + most - 1) / most,
                    static_cast<std::size_t>(std::max(1LL, columns / leastColumns))));
            for (int b = 0; b < bands; ++b) {
                const int ix0 = static_cast<int>(static_cast<long long>(columns) * b / bands);
                const int ix1 = static_cast<int>(static_cast<long long>(columns) * (b + 1) / bands);
                auto scores = tiles > 1
                                  ? std::make_shared<std::vector<std::shared_ptr<BandScores>>>()
                                  : nullptr;
                for (int t = 0; t < tiles; ++t) {
                    Band band;
                    band.level = level;
                    band.ix0 = ix0;
                    band.ix1 = ix1;
                    band.iy0 = static_cast<int>(static_cast<long long>(rows) * t / tiles);
                    band.iy1 = static_cast<int>(static_cast<long long>(rows) * (t + 1) / tiles);
                    band.tiles = scores;
                    band.lastTile = t == tiles - 1;
                    // The window columns' (rows') first and last pixel columns (rows), widened by
                    // the reach.
                    band.first = slider.positions(band.ix0, band.iy0);
                    band.left = band.top = 0;
                    band.right = size[0];
                    band.bottom = size[1];
                    if (bands > 1)
                        bandColumns(band.first[0], slider.positions(band.ix1 - 1, 0)[0], win[0],
                                    reach, size[0], band.left, band.right);
                    if (tiles > 1)
                        bandColumns(band.first[1], slider.positions(0, band.iy1 - 1)[1], win[1],
                                    reach, size[1], band.top, band.bottom);
                    band.tileCount = tiles;
                    each(band);
                }
            }
        }
    };

    std::size_t largest = 0;
    planBands([&](const Band& band) {
        const IVec2 size = pyramid.sizes(band.level);
        // (Level 0's bands of whole columns are the image's own columns, unless there are only
        // bytes.)
        if (!image->floats() || size[0] != image->extent()[0] || size[1] != image->extent()[1] ||
            band.tileCount > 1)
            largest = std::max(largest, static_cast<std::size_t>(band.right - band.left) *
                                            (band.bottom - band.top));
    });

    planBands([&](const Band& band) {
        const float s = pyramid.scales(band.level);
        const IVec2 size = pyramid.sizes(band.level);
        {
            const int ix0 = band.ix0, ix1 = band.ix1, iy0 = band.iy0, iy1 = band.iy1,
                      left = band.left, right = band.right, top = band.top, bottom = band.bottom;
            const IVec2 first = band.first;
            auto result = std::make_shared<BandScores>();
            const SharedImage* source = image.get();
            auto job = [source, size, win, step, ix0, ix1, iy0, iy1, first, left, right, top,
                        bottom, largest, result](ScanContext& context) {
                // The heap may have grown for the jobs before (the levels of a large
                // photograph): their buffers on huge pages too.
                adviseHugePages();
                const int height = bottom - top;
                // Pixel columns left + x .. left + x + n - 1 of the level, rows top .. bottom - 1.
                const auto columns = [source, size, left, top, height, &context](int x, int n) {
                    return source->levelRect(size, left + x, n, top, height, context.levels);
                };
                const bool whole = left == 0 && right == size[0] && top == 0 && bottom == size[1];
                const IVec2 firstWindow(first[0] - left, first[1] - top),
                    windows(ix1 - ix0, iy1 - iy0);
                // The strips are released however the job ends (they refer to this job's
                // context and image).
                struct EndStrips {
                    WindowScorer& scorer;
                    ~EndStrips() { scorer.endStrips(); }
                } endStrips{context.scorer};
                if (!context.scorer.preprocessStrips(IVec2(right - left, height), columns, whole,
                                                     firstWindow, windows)) {
                    context.levels.reserve(3 * largest);
                    const ovra::ColorImage pixels = columns(0, right - left);
                    if (whole)
                        context.scorer.preprocess(pixels);
                    else
                        context.scorer.preprocessBand(pixels, firstWindow, windows);
                }
                std::vector<IVec2>& positions = result->positions;
                positions.reserve(static_cast<std::size_t>(ix1 - ix0) * (iy1 - iy0));
                for (int ix = ix0; ix < ix1; ++ix)
                    for (int iy = iy0; iy < iy1; ++iy)
                        positions.push_back(IVec2(first[0] + (ix - ix0) * step[0] - left,
                                                  first[1] + (iy - iy0) * step[1] - top));
                result->scores.resize(positions.size());
                context.scorer(positions.data(), static_cast<int>(positions.size()),
                               result->scores.data());
                // Back to the level's coordinates.
                for (IVec2& p : positions) {
                    p[0] += left;
                    p[1] += top;
                }
            };
            // The band's tiles so far; the last one passes on the windows of all of them, column
            // by column of windows (each column top to bottom, tile after tile).
            std::shared_ptr<std::vector<std::shared_ptr<BandScores>>> tiles = band.tiles;
            const int windowColumns = ix1 - ix0;
            const bool lastTile = band.lastTile;
            auto take = [result, tiles, lastTile, windowColumns, s, win, pad, name, &holder, locs,
                         tally, image]() {
                const auto pass = [&](const IVec2& p, float score) {
                    ovra::DetectInfo d = bound(score, s, p, win);
                    d.x -= pad[0];
                    d.y -= pad[1];
                    holder(d);
                    ++tally->count;
                    if (locs)
                        writeTestedLocation(*locs, name, static_cast<double>(p[0] * s - pad[0]),
                                            static_cast<double>(p[1] * s - pad[1]),
                                            static_cast<double>(win[0] * s),
                                            static_cast<double>(win[1] * s));
                };
                if (!tiles) {
                    for (std::size_t k = 0; k < result->positions.size(); ++k)
                        pass(result->positions[k], result->scores[k]);
                    return;
                }
                tiles->push_back(result);
                if (!lastTile) return;
                for (int c = 0; c < windowColumns; ++c)
                    for (const std::shared_ptr<BandScores>& tile : *tiles) {
                        const std::size_t n = tile->positions.size() / windowColumns;
                        for (std::size_t k = c * n; k < (c + 1) * n; ++k)
                            pass(tile->positions[k], tile->scores[k]);
                    }
                tiles->clear();
            };
            work.submit(job, take);
        }
    });
}

// Submits the job that scores the one window of the image (centred, or at topleft); an image
// that cannot hold it is skipped with a message.
void scanOneWindow(OrderedWork<ScanContext>& work, const std::shared_ptr<SharedImage>& image,
                   const std::string& name, ResultChain& holder, std::ostream* locs,
                   const IVec2& pad, const std::shared_ptr<ImageTally>& tally) {
    const IVec2 win = window;
    const IVec2 extent = image->extent();
    std::ostringstream skip;
    const bool cornerSet = topleft[0] >= 0 && topleft[1] >= 0;
    const IVec2 p = cornerSet ? IVec2(topleft[0], topleft[1])
                              : IVec2((extent[0] - win[0]) / 2, (extent[1] - win[1]) / 2);
    if (!fits(extent, win)) {
        skip << "Image extent "
             << "( " << std::setw(4) << extent[0] << ", " << std::setw(4) << extent[1] << " )"
             << " is smaller than descripor size "
             << "( " << std::setw(4) << win[0] << ", " << std::setw(4) << win[1] << " )"
             << ". Ignoring ...";
    } else if (static_cast<long long>(p[0]) + win[0] > extent[0] ||
               static_cast<long long>(p[1]) + win[1] > extent[1]) {
        // In 64 bits: a corner near the largest int must not wrap around into the image.
        skip << "Window at top-left ( " << std::setw(4) << p[0] << ", " << std::setw(4) << p[1]
             << " ) of size ( " << std::setw(4) << win[0] << ", " << std::setw(4) << win[1]
             << " ) does not fit in image extent ( " << std::setw(4) << extent[0] << ", "
             << std::setw(4) << extent[1] << " ). Ignoring ...";
    }
    if (!skip.str().empty()) {
        const std::string text = skip.str();
        work.submit(nullptr, [text, tally]() {
            std::cerr << text << std::endl;
            tally->skipped = true;
        });
        return;
    }
    auto score = std::make_shared<float>(0.0f);
    const SharedImage* source = image.get();
    auto job = [source, p, score](ScanContext& context) {
        context.scorer.preprocess(source->view());
        *score = context.scorer(p);
    };
    auto take = [score, p, win, pad, name, &holder, locs, tally, image]() {
        ovra::DetectInfo d = bound(*score, 1.0f, p, win);
        d.x -= pad[0];
        d.y -= pad[1];
        holder(d);
        tally->count = 1;
        if (locs) writeTestedLocation(*locs, name, p[0] - pad[0], p[1] - pad[1], win[0], win[1]);
    };
    work.submit(job, take);
}

// Runs part(0) on the calling thread and every other part on a thread of its own (in turn when
// no thread can be made), and returns when all have run; rethrows the first exception a part
// threw. For the first image, whose decoding runs while the workers start.
void partsOnOwnThreads(int parts, const std::function<void(int)>& part) {
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(std::max(parts, 0)));
    const auto run = [&part, &errors](int k) {
        try {
            part(k);
        } catch (...) {
            errors[static_cast<std::size_t>(k)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (int k = 1; k < parts; ++k)
        if (!ovra::startThread(threads, [&run, k]() { run(k); })) run(k);
    if (parts > 0) run(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

// reach: how many pixels away along x a pixel's preprocessed values may depend on.
void runImageSlider(const std::list<std::string>& files, WinDesc& windesc,
                    const ovra::WinProcessor<float>& winproc, int reach, int verbose) {
    verifyRunFiles(files);
    const int threads = threadCount();
    // With more than one thread, the first image is decoded on a thread of its own while the
    // pipelines are made and the workers start. No other thread uses the image library
    // meanwhile: the thread is joined before the first read (and on any way out before it). Why
    // a file cannot be decoded is reported in turn (it is not decoded again: the image library's
    // own messages then come once, as on one thread). The thread starts only once the model is
    // read: the model reader ends the process on a bad file, which must not happen while the
    // image library is at work on another thread.
    struct FirstImage {
        std::thread thread;
        ovra::ImageIO::Decoded decoded;
        std::exception_ptr error;  // why the first file was not decoded
        void join() {
            if (thread.joinable()) thread.join();
        }
        ~FirstImage() { join(); }
    } firstImage;
    // Released in reverse order: holder, tested-locations stream, classifier.
    std::unique_ptr<Pelmora> classifier(new Pelmora(modelfile, verbose));
    if (verbose >= 3) std::cout << "Created classifier" << std::endl;
    if (classifier->featureLength() != winproc.length) {
        std::cout << "Classifier length " << classifier->featureLength() << std::endl;
        throw ovra::Exception("compute()",
                              "Dimension mismatch between window feature vector and SVM learned "
                              "feature vectors");
    }
    if (threads > 1 && !files.empty()) {
        const std::string name = files.front();
        try {
            firstImage.thread = std::thread([&firstImage, name]() {
                try {
                    firstImage.decoded = ovra::ImageIO::decode(name, partsOnOwnThreads);
                } catch (...) {
                    firstImage.error = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // (The first image is then decoded in turn.)
        }
    }
    const bool cornerSet = topleft[0] >= 0 && topleft[1] >= 0;
    if (cornerSet && verbose >= 3)
        std::cout << "Top-Left corner specified ( " << topleft[0] << ", " << topleft[1] << " ) "
                  << std::endl;
    if (nopyramid && verbose >= 3)
        std::cout << "No pyramid specified. Compare center/top-left window only" << std::endl;

    const bool severalInputs = files.size() > 1;
    const bool imageOut = ResultChain::verifyImageOut(outimage, severalInputs);

    LocationsFile locsFile(testlocs);
    std::ostream* locs = locsFile.stream();

    std::unique_ptr<ResultChain> holder(new ResultChain(imageOut, severalInputs, verbose));
    if (verbose >= 4) holder->print(std::cout);

    // One pipeline and scorer per thread; the first is the caller's thread's, on the caller's
    // pipeline; each worker makes its own on its own thread while this thread reads the first
    // image.
    const auto tables = std::make_shared<ovra::RescaleTables>();
    std::unique_ptr<ScanContext> first(new ScanContext(*classifier, windesc, tables));
    const bool rings = first->scorer.bandsInRings();
    const Pelmora& model = *classifier;
    const OrderedWork<ScanContext>::Make makeContext = [&model, tables]() {
        std::unique_ptr<DescPipeline> own(
            new DescPipeline(descParam, proc, norm, window, cachesize, 0, std::cout));
        return std::unique_ptr<ScanContext>(new ScanContext(model, std::move(own), tables));
    };
    const bool border = static_cast<long long>(margin[0]) * avsize[0] > 0 ||
                        static_cast<long long>(margin[1]) * avsize[1] > 0;
    unsigned total = 0;
    try {
        // Declared inside the try: its workers stop before the holder is finished. More jobs
        // may wait than one image has levels (a waiting job holds only the shared image), so the
        // workers still have whole levels to scan while this thread reads the next image. On
        // one thread every job runs at submission and nothing gains from waiting results: each
        // is taken at the next submission, so an image and its levels' results are freed before
        // the next image is read, whose buffers then reuse the same memory (no heap growth and
        // no fresh pages per image).
        const std::size_t ahead = threads == 1 ? 1 : 64 + 4 * static_cast<std::size_t>(threads);
        OrderedWork<ScanContext> work(std::move(first), static_cast<std::size_t>(threads - 1),
                                      makeContext, ahead);
        ResultChain& chain = *holder;
        // The levels of a pyramid are made from the image's byte copy where rescale reads one
        // (then, without a border, the float image is not made at all).
        const bool wantBytes = !nopyramid && ovra::rescaleReadsCompact();
        // The decoded pixels are converted by this thread and every free worker.
        const ovra::ImageIO::Spread spread =
            [&work](int parts, const std::function<void(int)>& part) { work.spread(parts, part); };
        firstImage.join();
        for (const std::string& name : files) {
            std::shared_ptr<SharedImage> image;
            IVec2 pad(0, 0);
            std::exception_ptr readError;
            // The first image as decoded beforehand, when it was.
            ovra::ImageIO::Decoded& decoded = firstImage.decoded;
            const bool wasDecoded = !decoded.empty() && decoded.file() == name;
            // (Set for the first file only.)
            const std::exception_ptr notDecoded = std::exchange(firstImage.error, nullptr);
            const auto readInto = [&](auto& target) {
                if (notDecoded)
                    std::rethrow_exception(notDecoded);
                else if (wasDecoded)
                    ovra::ImageIO::read(decoded, target, spread);
                else
                    ovra::ImageIO::read(name, target, spread);
            };
            try {
                ovra::ColorImage input;
                ovra::CompactImage bytes;
                if (border) {
                    readInto(input);
                    pad = borderPad(input.extent(), avsize, margin);
                    const ovra::ColorImage padded = padImage(input, pad);
                    image = std::make_shared<SharedImage>(
                        padded, wantBytes ? ovra::CompactImage(padded) : ovra::CompactImage());
                } else if (wantBytes) {
                    // Only the byte copy: every level, level 0 too, is made from it.
                    readInto(bytes);
                    image = bytes.empty() ? std::make_shared<SharedImage>(input)
                                          : std::make_shared<SharedImage>(std::move(bytes));
                } else {
                    readInto(input);
                    image = std::make_shared<SharedImage>(input);
                }
            } catch (...) {
                readError = std::current_exception();
            }
            // An image that cannot be read ends the run once the images before it are done.
            if (readError) {
                work.submit(nullptr, [readError]() { std::rethrow_exception(readError); });
                break;
            }
            // The heap may have grown for this image: its levels' and bands' buffers are on
            // huge pages too.
            adviseHugePages();
            auto tally = std::make_shared<ImageTally>();
            work.submit(nullptr, [name, verbose, &chain]() {
                if (verbose >= 6) std::cout << "Processing file " << name << std::endl;
                chain.clear();
            });
            // An error while the jobs are laid out is reported in turn too.
            std::exception_ptr layoutError;
            try {
                if (nopyramid)
                    scanOneWindow(work, image, name, chain, locs, pad, tally);
                else
                    scanPyramid(work, image, name, chain, locs, pad, tally, verbose, reach, rings);
            } catch (...) {
                layoutError = std::current_exception();
            }
            if (layoutError) {
                work.submit(nullptr, [layoutError]() { std::rethrow_exception(layoutError); });
                break;
            }
            work.submit(nullptr, [name, tally, verbose, &total, &chain]() {
                if (tally->skipped) return;
                total += tally->count;
                chain.write(name);
                if (verbose >= 4)
                    std::cout << "Processed " << std::setw(5) << tally->count << " windows in file "
                              << name << std::endl;
            });
        }
        work.drain();
    } catch (...) {
        // The results of the images already done are completed; the first error is reported.
        try {
            holder->finish();
        } catch (...) {
        }
        throw;
    }
    if (verbose >= 1) std::cout << "Tested " << total << " windows" << std::endl;
    holder->finish();
    holder.reset();
    locsFile.close();
    classifier.reset();
}

}  // namespace

void compute() {
    DescPipeline pipeline(descParam, proc, norm, window, cachesize, verbose, std::cout);
    // The stride steps the windows of a pyramid level; one window per image takes none.
    if (!nopyramid && (stride[0] < 1 || stride[1] < 1))
        throw ovra::Exception("compute()", "Window stride must be at least 1 in both directions");
    std::list<std::string> files;
    getImageFilename(files, infile, imageext);
    runImageSlider(files, pipeline.windowDescriptor(), pipeline.windowProcessor(), pipeline.reach(),
                   verbose);
}
