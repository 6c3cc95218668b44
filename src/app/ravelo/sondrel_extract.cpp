// The code of sondrel_extract.h: the dense descriptor extractor's run.

#include "sondrel_extract.h"

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "commonfast.h"
#include "orderedwork.h"
#include "ovra/compactimage.h"
#include "ovra/densegrid.h"
#include "ovra/exception.h"
#include "ovra/extendborder.h"
#include "ovra/fileidentity.h"
#include "ovra/imageio.h"
#include "ovra/rescale.h"
#include "ovra/sharedblocks.h"
#include "sharedimage.h"
#include "sondrel_hardlist.h"
#include "sondrel_options.h"
#include "sondrel_rawdesc.h"
#include "threadcount.h"

namespace sondrel {

JitterWindow::JitterWindow(const IVec2& size, const IVec2& jitterStep, int ringCount)
    : windowSize(size),
      step(jitterStep),
      rings(std::max(ringCount, 0)),
      windowCount(8 * std::max(ringCount, 0) + 1) {
    points.reserve(windowCount);
}

void JitterWindow::generatepointlist(const IVec2& extent, const IVec2& base) {
    points.clear();
    for (int i = -rings; i <= rings; ++i)
        for (int j = -rings; j <= rings; ++j) {
            // 64-bit sums: a corner far outside the image must not wrap around into it.
            const long long px =
                static_cast<long long>(base[0]) + static_cast<long long>(step[0]) * i;
            const long long py =
                static_cast<long long>(base[1]) + static_cast<long long>(step[1]) * j;
            if (px >= 0 && py >= 0 && px + windowSize[0] <= extent[0] &&
                py + windowSize[1] <= extent[1])
                points.push_back(IVec2(static_cast<int>(px), static_cast<int>(py)));
        }
}

namespace {

// The window corner of one sample: with several samples a random corner in range past corner
// (two calls of rand, x first; no room in a dimension leaves the corner itself there), with one
// the given corner or the centred window.
IVec2 sampleCorner(int samples, bool cornerSet, const IVec2& corner, const IVec2& range,
                   const IVec2& extent, const IVec2& win) {
    if (samples > 1) {
        const int r1 = std::rand();
        const int r2 = std::rand();
        IVec2 c(range[0] > 0 ? r1 % range[0] : 0, range[1] > 0 ? r2 % range[1] : 0);
        return c + corner;
    }
    return cornerSet ? corner : IVec2((extent[0] - win[0]) / 2, (extent[1] - win[1]) / 2);
}

bool fits(const IVec2& extent, const IVec2& win) {
    return extent[0] >= win[0] && extent[1] >= win[1];
}

// A pair in the array library's text form: "2 [ " + both components in 10 characters + " ]".
std::string pairText(int a, int b) {
    std::ostringstream os;
    os << "2 [ " << std::setw(10) << a << std::setw(10) << b << " ]";
    return os.str();
}

void printScaleLevels(const ovra::ScalePyramid<2>& pyr) {
    std::ostringstream os;
    os << "Scale levels" << std::setw(2) << pyr.levelCount;
    if (pyr.levelCount > 0)
        os << std::setprecision(1) << ", Start scale = " << std::setw(3) << pyr.scales(0)
           << ", End scale = " << std::setw(3) << pyr.scales(pyr.levelCount - 1);
    std::cout << os.str() << std::endl;
}

// `samples` windows of the image: centred or at topleft, or random ones.
void writeWindows(const ovra::ColorImage& image, const std::string& name, WinDesc& descriptor,
                  RawDescOut& out, std::vector<float>& buffer, std::ostream* locs,
                  JitterWindow& jitter) {
    const IVec2 win = window;
    const IVec2 extent = image.extent();
    const bool cornerSet = topleftSet();
    const IVec2 corner = cornerSet ? IVec2(topleft[0], topleft[1]) : IVec2(0, 0);
    descriptor.preprocess(image);
    IVec2 range = extent - win;
    if (cornerSet) range -= corner;
    for (int k = 0; k < samples; ++k) {
        const IVec2 c = sampleCorner(samples, cornerSet, corner, range, extent, win);
        jitter.generatepointlist(extent, c);
        for (const IVec2& q : jitter.points) {
            descriptor.describe(q, buffer.data());
            out.write(buffer.data());
            if (locs) writeTestedLocation(*locs, name, q[0], q[1], win[0], win[1]);
        }
    }
}

// What one extraction thread describes windows with: its own descriptor pipeline.
struct ExtractContext {
    ExtractContext() : pipeline(descParam, proc, norm, window, cachesize, 0, std::cout) {}
    DescPipeline pipeline;
    ovra::RescaleBuffer levels;  // the storage of its pyramid levels, kept from job to job
    // The image (by its number, imageNumber) whose gradients and block caches the pipeline
    // holds, so that the next run of windows of that image takes them as they are; 0 for none
    // (or a pyramid level).
    std::uint64_t preprocessed = 0;
    // Room for `values` floats of records, which a job describes before it writes them
    // (RawDescOut::writeAt): a column of windows of a level's band, or a run of random windows.
    // Kept from job to job, not cleared (the job writes every value it hands on).
    float* recordRoom(std::size_t values) {
        if (records.size() < values) records.resize(values);
        return records.data();
    }
    std::vector<float> records;
};

// A number for an image of the run, never 0 and never given twice.
std::uint64_t imageNumber() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Random windows per job: about 4 MiB of records, which the job's thread holds until it writes
// them (at least one window).
std::size_t windowsPerJob(int length) {
    return std::max<std::size_t>(1,
                                 (std::size_t(4) << 20) / (4 * std::size_t(std::max(length, 1))));
}

// The most pixels (band width times level height) one job of writePyramid rescales
// and preprocesses: about half a thread's share of the pyramid's pixels, so that the threads
// finish together, but at least kLeastBandPixels and at most kMostBandPixels (what a thread
// holds of a band: its colour pixels, gradients and rescaling buffers, about 24 bytes a pixel).
// Neighbouring bands both preprocess the pixel columns of a window width: the wider the band,
// the less of that.
const long long kLeastBandPixels = 1LL << 16;
const long long kMostBandPixels = 1LL << 19;
// A band narrower than this many window widths of new pixel columns is widened to it, up to
// kMostTallBandPixels: a tall level's bands were a few window columns wide (3 at 1000 x 6000),
// so each pixel column was preprocessed nearly four times; two window widths took a quarter
// less processor time there for about 5 % more memory.
const int kLeastBandWindows = 2;
const long long kMostTallBandPixels = 4 * kMostBandPixels;

long long bandPixels(int threads, long long pyramidPixels) {
    const long long t = std::max(threads, 1);
    return std::max(kLeastBandPixels, std::min(kMostBandPixels, pyramidPixels / (2 * t)));
}

// Every window of every level of the image's pyramid (from its byte copy where bytes is not
// empty, else from image), on work's threads: each level's columns of windows are cut into bands
// of about bandPixels pixels, and a level taller than tileCount allows each band into tiles of
// window rows; each tile of each band is one job, which rescales and preprocesses only the level's
// pixels its windows take (ovra::rescaleRect), on its own pipeline, and writes its records
// straight to their place in the file (RawDescOut::reserve, writeAt), a column of windows at a
// time; the tested locations and messages are written in scan order by the caller.
//
//   level (x across)   |<-- band 0 (job) -->|
//                                      |<-- band 1 (job) -->|    (a window width and the
//   window columns     [0 .. k1 - 1]         [k1 .. k2 - 1]       preprocessors' reach shared)
//   records in file    0 .. k1 * rows - 1,   then k1 * rows .. , in scan order
//   a tile (rows       records c * rows + l0 .. c * rows + l1 - 1 of the band's window
//   l0 .. l1 - 1)      column c (a window height and the reach shared with the next tile)
void writePyramid(OrderedWork<ExtractContext>& work, const ovra::ColorImage& image,
                  ovra::CompactImage bytes, const std::string& name, int length, RawDescOut& out,
                  std::ostream* locs, int verbose) {
    const IVec2 win = window;
    const IVec2 step = stride;
    // The end scale's warning goes out in turn, after this image's "Processing file".
    std::string warning;
    auto shared = bytes.empty() ? std::make_shared<SharedImage>(image)
                                : std::make_shared<SharedImage>(std::move(bytes));
    auto pyramid = std::make_shared<const ovra::ScalePyramid<2>>(shared->extent(), win, scaleratio,
                                                                 endscale, startscale, &warning);
    const ovra::ScalePyramid<2>& pyr = *pyramid;
    if (!warning.empty()) work.submit(nullptr, [warning]() { std::cout << warning; });
    if (verbose >= 7) work.submit(nullptr, [pyramid]() { printScaleLevels(*pyramid); });
    auto count = std::make_shared<int>(0);
    long long pixels = 0;
    for (int level = 0; level < pyr.levelCount; ++level) {
        const IVec2 size = pyr.sizes(level);
        if (fits(size, win)) pixels += static_cast<long long>(size[0]) * size[1];
    }
    const long long most = bandPixels(static_cast<int>(work.threads()), pixels);
    // The window columns of kLeastBandWindows window widths.
    const long long least =
        (static_cast<long long>(kLeastBandWindows) * win[0] + step[0] - 1) / step[0];
    for (int level = 0; level < pyr.levelCount; ++level) {
        const float s = pyr.scales(level);
        const IVec2 size = pyr.sizes(level);
        if (!fits(size, win)) continue;
        const blitz::Array<IVec2, 2> grid = ovra::DenseGrid<2>::get(size, win, step);
        // Whole columns of windows per job, each described as one thread describes it.
        const int rows = grid.extent(1), columns = grid.extent(0);
        if (rows <= 0 || columns <= 0) continue;
        // A tall level in tiles of window rows (tileCount), each about as tall as its windows
        // (and the reach above and below).
        const int tiles = tileCount(size[1], rows, win[1], step[1]);
        const long long tileHeight = std::min<long long>(
            size[1], static_cast<long long>(rows / tiles + 1) * step[1] + win[1]);
        // Window columns whose band (a window width and a step per further column) holds at
        // most `most` pixels of a tile; where that is less than kLeastBandWindows window
        // widths, as many more as a band of kMostTallBandPixels holds; at least one.
        const auto columnsWithin = [&](long long area) {
            return (area / tileHeight - win[0]) / step[0] + 1;
        };
        long long fit = columnsWithin(most);
        if (fit < least) fit = std::max(fit, std::min(least, columnsWithin(kMostTallBandPixels)));
        const int perJob =
            static_cast<int>(std::max<long long>(1, std::min<long long>(columns, fit)));
        for (int first = 0; first < columns; first += perJob) {
            const int last = std::min(columns, first + perJob);
            auto corners = std::make_shared<std::vector<IVec2>>();
            for (int k = first; k < last; ++k)
                for (int l = 0; l < rows; ++l) corners->push_back(grid(k, l));
            const long long firstRecord = out.reserve(static_cast<long long>(corners->size()));
            const SharedImage* source = shared.get();
            // One job per tile of the band: window rows l0 .. l1 - 1 of each of its columns, whose
            // records go to firstRecord + column * rows + l0 on.
            for (int t = 0; t < tiles; ++t) {
                const int l0 = static_cast<int>(static_cast<long long>(rows) * t / tiles);
                const int l1 = static_cast<int>(static_cast<long long>(rows) * (t + 1) / tiles);
                auto job = [source, size, win, step, rows, l0, l1, corners, length, firstRecord,
                            &out](ExtractContext& context) {
                    WinDesc& d = context.pipeline.windowDescriptor();
                    d.setWindowStride(step);
                    context.preprocessed = 0;
                    // Only the level's pixels this job's windows cover, and the pixels the
                    // preprocessor reads around them: the windows keep the whole level's
                    // lattice, so every value is the one the whole level gives.
                    const int columns = static_cast<int>(corners->size()) / rows;
                    const int height = l1 - l0;
                    const IVec2 first = (*corners)[l0];
                    const int reach = context.pipeline.reach();
                    int left, right, top = 0, bottom = size[1];
                    bandColumns(first[0], corners->back()[0], win[0], reach, size[0], left, right);
                    if (height < rows)
                        bandColumns(first[1], (*corners)[l1 - 1][1], win[1], reach, size[1], top,
                                    bottom);
                    if (left > 0 || right < size[0] || top > 0 || bottom < size[1])
                        d.setNextLattice(IVec2(first[0] - left, first[1] - top),
                                         IVec2(columns, height));
                    d.preprocess(source->levelRect(size, left, right - left, top, bottom - top,
                                                   context.levels));
                    std::vector<IVec2> band;
                    band.reserve(static_cast<std::size_t>(columns) * height);
                    for (int c = 0; c < columns; ++c)
                        for (int l = l0; l < l1; ++l) {
                            const IVec2& p = (*corners)[static_cast<std::size_t>(c) * rows + l];
                            band.push_back(IVec2(p[0] - left, p[1] - top));
                        }
                    float* records = context.recordRoom(static_cast<std::size_t>(height) * length);
                    for (int c = 0; c < columns; ++c) {
                        d.describe(band.data() + static_cast<std::size_t>(c) * height, height,
                                   records);
                        out.writeAt(firstRecord + static_cast<long long>(c) * rows + l0, records,
                                    height);
                    }
                };
                // The band's last tile takes its windows' corners in scan order.
                std::function<void()> take;
                if (t == tiles - 1)
                    take = [corners, s, win, name, locs, count, shared]() {
                        *count += static_cast<int>(corners->size());
                        if (!locs) return;
                        for (const IVec2& p : *corners)
                            writeTestedLocation(*locs, name, static_cast<double>(p[0]) * s,
                                                static_cast<double>(p[1]) * s,
                                                static_cast<double>(win[0]) * s,
                                                static_cast<double>(win[1]) * s);
                    };
                work.submit(job, take);
            }
        }
    }
    if (verbose >= 2)
        work.submit(nullptr, [name, count]() {
            std::cout << "Image " << name << " | Descriptors " << std::setw(8) << *count
                      << std::endl;
        });
}

// The room of a run for the block stores of its images (ImageBlocks): twice what every
// thread's block caches take together, so that the stores of the image whose last windows are
// described and of the next one fit together.
struct BlockRoom {
    BlockRoom(int threads, int descriptors)
        : perImage(cachesRoom(threads, descriptors)), left(2 * perImage) {}
    // What every thread's caches take together (cachesize MiB a descriptor each), at most a
    // quarter of the largest long long (a --cachesize of any int, many descriptors and threads).
    static long long cachesRoom(int threads, int descriptors) {
        const long long most = std::numeric_limits<long long>::max() / 4;
        const long long one = static_cast<long long>(std::max(cachesize, 0)) << 20;  // < 2^51
        const long long many =
            static_cast<long long>(std::max(threads, 1)) * std::max(descriptors, 1);
        return one > most / many ? most : one * many;
    }
    const long long perImage;
    std::mutex mutex;
    long long left;  // under mutex
};

// What the threads describing one image's windows share: its gradients (the processors'
// outputs), made once, and its block vectors, made once each in as much room as the threads'
// caches would take together and the run's room has left, or up to twice that where it holds
// every block (the blocks beyond the stores' rows each thread keeps in its own caches; with no
// room left, every block). Made by the first thread to take a job of the image. Held by the
// image's jobs (and the code that submits them): given back to the run's room when the last of
// them has run. The gradients' arrays are only read by the threads, never copied, so their
// storage is counted and freed here alone.
struct ImageBlocks {
    explicit ImageBlocks(std::shared_ptr<BlockRoom> room) : room(std::move(room)) {}
    ~ImageBlocks() {
        std::lock_guard<std::mutex> lock(room->mutex);
        room->left += bytes;
    }
    ImageBlocks(const ImageBlocks&) = delete;
    ImageBlocks& operator=(const ImageBlocks&) = delete;

    // Has d take the image's gradients and block stores, made by the first caller.
    void take(WinDesc& d, const ovra::ColorImage& image) {
        std::call_once(preprocessed, [&]() { outputs = d.preprocessOutputs(image); });
        d.takePreprocessed(IVec2(image.extent(0), image.extent(1)),
                           IVec2(image.lbound(0), image.lbound(1)), outputs);
        std::call_once(made, [&]() {
            std::lock_guard<std::mutex> lock(room->mutex);
            // Stores that hold every block, where twice the caches' room and the run's room
            // allow: the threads' caches then take none of the image's blocks, so the whole
            // takes less than a partial store with full caches beside it (the run's stores
            // still take at most twice the caches' room together).
            long long want = std::min(room->perImage, room->left);
            const long long complete = d.completeSharedBlocksBytes();
            if (complete > want && complete <= std::min(2 * room->perImage, room->left))
                want = complete;
            try {
                stores = d.makeSharedBlocks(want);
            } catch (const std::bad_alloc&) {
                stores.clear();  // no room after all: each thread keeps its caches
            }
            for (const auto& b : stores) {
                view.push_back(b.get());
                bytes += b->bytes();
            }
            room->left -= bytes;
        });
        if (!view.empty()) d.shareBlocks(view);
    }

    std::shared_ptr<BlockRoom> room;
    std::once_flag preprocessed, made;
    std::vector<WinDesc::InfoType> outputs;
    std::vector<std::unique_ptr<ovra::SharedBlocks>> stores;
    std::vector<ovra::SharedBlocks*> view;
    long long bytes = 0;
};

// writeWindows on many threads: the corners are drawn here, in the same order as one thread
// draws them, a job's run of windowsPerJob at a time (so that memory does not grow with
// `samples`: the submission waits while too many jobs are ahead); the image is preprocessed
// once for all threads, each of which takes its gradients at its first job of the image and
// keeps them for its further jobs of it; the blocks are computed once for all threads
// (ImageBlocks), those beyond the room for that kept in each thread's caches (as one thread
// keeps them for every window). A block's values do not depend on which thread computes it.
// Each job writes its records straight to their place in the file (RawDescOut::reserve,
// writeAt); the tested locations are written in order by the caller.
void writeWindowsParallel(OrderedWork<ExtractContext>& work, const std::shared_ptr<BlockRoom>& room,
                          const ovra::ColorImage& image, const std::string& name, int length,
                          RawDescOut& out, std::ostream* locs, JitterWindow& jitter) {
    const IVec2 win = window;
    const IVec2 extent = image.extent();
    const bool cornerSet = topleftSet();
    const IVec2 corner = cornerSet ? IVec2(topleft[0], topleft[1]) : IVec2(0, 0);
    IVec2 range = extent - win;
    if (cornerSet) range -= corner;
    auto shared = std::make_shared<SharedImage>(image);
    // (Held here until every job of the image has been submitted: a thread that has described
    // windows of the image may take more of them only while its stores are there.)
    auto blocks = std::make_shared<ImageBlocks>(room);
    const std::uint64_t number = imageNumber();
    const std::size_t band = windowsPerJob(length);
    const auto submit = [&](std::vector<IVec2>& run) {
        auto corners = std::make_shared<std::vector<IVec2>>();
        corners->swap(run);
        const long long firstRecord = out.reserve(static_cast<long long>(corners->size()));
        const SharedImage* source = shared.get();
        auto job = [source, number, corners, length, blocks, firstRecord,
                    &out](ExtractContext& context) {
            WinDesc& d = context.pipeline.windowDescriptor();
            if (context.preprocessed != number) {
                context.preprocessed = 0;
                blocks->take(d, source->view());
                context.preprocessed = number;
            }
            float* records = context.recordRoom(corners->size() * static_cast<std::size_t>(length));
            for (std::size_t k = 0; k < corners->size(); ++k)
                d.describe((*corners)[k], records + k * length);
            out.writeAt(firstRecord, records, static_cast<int>(corners->size()));
        };
        auto take = [corners, win, name, locs, shared]() {
            if (!locs) return;
            for (const IVec2& q : *corners)
                writeTestedLocation(*locs, name, q[0], q[1], win[0], win[1]);
        };
        work.submit(job, take);
    };
    std::vector<IVec2> run;
    for (int k = 0; k < samples; ++k) {
        const IVec2 c = sampleCorner(samples, cornerSet, corner, range, extent, win);
        jitter.generatepointlist(extent, c);
        for (const IVec2& q : jitter.points) {
            run.push_back(q);
            if (run.size() == band) submit(run);
        }
    }
    if (!run.empty()) submit(run);
}

}  // namespace

void writeWinDesc(const std::list<std::string>& images, const std::string& outFile,
                  WinDesc& descriptor, const ovra::WinProcessor<float>& windowProcessor,
                  int verbose) {
    (void)windowProcessor;
    const IVec2 win = window;
    RawDescOut out(outFile, descriptor);
    LocationsFile locations(testlocs);
    std::srand(random ? static_cast<unsigned>(std::time(nullptr)) : 0u);
    if (topleftSet() && verbose >= 3)
        std::cout << "Top-Left corner specified ( " << topleft[0] << ", " << topleft[1] << " ) "
                  << std::endl;
    JitterWindow jitter(win, jitterstep, jitterwinstep);
    std::vector<float> buffer(static_cast<size_t>(std::max(descriptor.length, 0)));

    // With several threads each has a pipeline of its own; the images are read and the records
    // written here, in order. Pyramids go through the jobs on one thread too (run as they are
    // submitted): a job holds only its band's or tile's pixels, not a whole level.
    const int threads = threadCount();
    std::unique_ptr<OrderedWork<ExtractContext>> work;
    if (threads > 1 || pyramid) {
        std::vector<std::unique_ptr<ExtractContext>> contexts;
        for (int t = 0; t < threads; ++t) contexts.emplace_back(new ExtractContext);
        work.reset(new OrderedWork<ExtractContext>(std::move(contexts),
                                                   2 * static_cast<std::size_t>(threads)));
    }
    auto room = std::make_shared<BlockRoom>(threads, descriptor.count);
    // The levels of a pyramid are made from the image's byte copy where rescale reads one.
    const bool wantBytes = pyramid && ovra::rescaleReadsCompact();
    for (const std::string& name : images) {
        ovra::ColorImage image;
        ovra::CompactImage bytes;
        const auto read = [&]() {
            if (wantBytes)
                ovra::ImageIO::read(name, bytes);
            else
                ovra::ImageIO::read(name, image);
        };
        // Records of the images before are written before an error on this one is reported.
        if (work) {
            try {
                read();
            } catch (...) {
                work->drain();
                throw;
            }
        } else {
            read();
        }
        // With several threads, messages wait for the records before them.
        const auto say = [&work](const std::function<void()>& message) {
            if (work)
                work->submit(nullptr, message);
            else
                message();
        };
        if (verbose >= 4) say([name]() { std::cout << "Processing file " << name << std::endl; });
        const IVec2 extent = bytes.empty() ? image.extent() : bytes.extent();
        if (!fits(extent, win)) {
            say([extent, win]() {
                std::cerr << "Image extent "
                          << "( " << std::setw(4) << extent[0] << ", " << std::setw(4) << extent[1]
                          << " )"
                          << " is smaller than descripor size "
                          << "( " << std::setw(4) << win[0] << ", " << std::setw(4) << win[1]
                          << " ). Ignoring ..." << std::endl;
            });
            continue;
        }
        if (work) {
            try {
                if (pyramid)
                    writePyramid(*work, image, std::move(bytes), name, descriptor.length, out,
                                 locations.stream(), verbose);
                else
                    writeWindowsParallel(*work, room, image, name, descriptor.length, out,
                                         locations.stream(), jitter);
            } catch (...) {
                work->drain();
                throw;
            }
            if (verbose >= 6)
                say([name]() { std::cout << "Processed file " << name << std::endl; });
            continue;
        }
        writeWindows(image, name, descriptor, out, buffer, locations.stream(), jitter);
        if (verbose >= 6) std::cout << "Processed file " << name << std::endl;
    }
    if (work) {
        work->drain();
        work.reset();
    }
    out.finish();
    if (verbose >= 3) std::cout << "Written " << out.count() << " features" << std::endl;
    locations.close();
}

namespace {

// The most a hard-example line may enlarge its image in each dimension (a scale of 1/4): the
// level of a damaged line's scale must not take unbounded memory. The detector lists scales of
// 1 and more.
const double kMaxEnlargement = 4.0;

// Preprocesses image (read from name) rescaled to its level at scale into descriptor and sets
// levelExtent. Returns why nothing was built instead (empty after a level was built): the level
// would be empty, enlarge the image more than kMaxEnlargement times in a dimension, or take
// more than ovra::kMaxBuiltImageBytes.
std::string buildLevel(WinDesc& descriptor, const ovra::ColorImage& image, const std::string& name,
                       float scale, IVec2& levelExtent) {
    // The level the detector scanned at this scale, so that the descriptor is the one it scored.
    // The list gives scales to 5 significant digits: where extent / scale lies within that
    // rounding of a whole number, the level may still be one pixel off the scanned one.
    const float lw = ovra::scaledExtent(image.extent(0), scale);
    const float lh = ovra::scaledExtent(image.extent(1), scale);
    std::ostringstream why;
    if (!(lw >= 1.0f) || !(lh >= 1.0f)) {
        why << "scale " << scale << " makes an empty level of " << name;
        return why.str();
    }
    if (lw > kMaxEnlargement * image.extent(0) || lh > kMaxEnlargement * image.extent(1)) {
        why << "scale " << scale << " enlarges " << name << " more than " << kMaxEnlargement
            << " times";
        return why.str();
    }
    const long long bytes = ovra::imageBytes(static_cast<long long>(lw), static_cast<long long>(lh),
                                             sizeof(ovra::Color));
    if (bytes > ovra::kMaxBuiltImageBytes) {
        why << "scale " << scale << " makes a level of " << static_cast<long long>(lw) << "x"
            << static_cast<long long>(lh) << " pixels of " << name << ", " << bytes
            << " bytes, more than the limit of " << ovra::kMaxBuiltImageBytes;
        return why.str();
    }
    levelExtent = IVec2(static_cast<int>(lw), static_cast<int>(lh));
    descriptor.preprocess(ovra::rescale(image, levelExtent, ovra::FilterType::Bilinear));
    return std::string();
}

// The single-precision scales of the detector's levels, startscale * scaleratio^i (i = 0, 1,
// ...; the power by repeated multiplication, as the pyramid takes it), made once for a list as
// far as its listed scales reach, and the level that a listed scale stands for.
class DetectorScales {
public:
    // The scale of the detector's level that the list gives as `listed`. The list rounds its
    // scales (5 significant digits on its first line, 5 decimals on the others), while the
    // level's extent and the corners the detector mapped depend on the scale it computed. The
    // nearest level scale within the rounding of the listed scale is taken (the later of equals),
    // so that with the detector's --scaleratio and --startscale the level is the one it scanned;
    // without one (other options, a list from elsewhere) the listed scale is used as it stands.
    float level(float listed) {
        if (!(scaleratio > 1.0f) || !(startscale > 0.0f) || !std::isfinite(listed)) return listed;
        // Half a unit of the fifth significant digit, and the list's float conversion.
        const float tolerance = 6e-5f * listed;
        const float last = listed + tolerance;
        // The scales rise with i (never fall): those up to `last`, and the first beyond it.
        while (scales.size() < kMostLevels && (scales.empty() || scales.back() <= last)) {
            scales.push_back(startscale * power);
            power *= scaleratio;
        }
        const auto end = std::upper_bound(scales.begin(), scales.end(), last);
        // (Below listed - 2 tolerance no scale is within the tolerance.)
        auto at = std::lower_bound(scales.begin(), end, listed - 2 * tolerance);
        float best = listed, bestDiff = tolerance;
        for (; at != end; ++at) {
            const float diff = std::fabs(*at - listed);
            if (diff <= bestDiff) {
                best = *at;
                bestDiff = diff;
            }
        }
        return best;
    }

private:
    static constexpr std::size_t kMostLevels =
        1 << 20;  // a ratio this close to 1 is far beyond any scan
    std::vector<float> scales;
    float power = 1.0f;
};

// Corner on the level of scale `scale` of the window of extent e that the list gives at v (x or
// y in the input image): floor(v / scale), or a neighbour of it when that neighbour is the
// corner that the detector mapped to v. The detector rounds its single-precision edge, so a
// corner p with scale * p just above a whole number can be listed at that number, whose
// quotient by the scale then falls just short of p.
long long levelCorner(int v, int e, float scale) {
    const long long c = static_cast<long long>(std::floor(static_cast<float>(v) / scale));
    for (const long long q : {c, c + 1, c - 1}) {
        if (q < INT_MIN + static_cast<long long>(e) || q > INT_MAX - static_cast<long long>(e))
            continue;  // outside what the detector maps
        if (scaledWindowEdge(static_cast<int>(q), e, scale) == v) return q;
    }
    return c;
}

}  // namespace

void writeHardTest(const std::string& hardFile, const std::string& outFile, WinDesc& descriptor,
                   const ovra::WinProcessor<float>& windowProcessor, int verbose) {
    const IVec2 win = window;
    if (verbose >= 3)
        std::cout << "Writing hard file for detection score > " << hardscore << std::endl;

    // Read once, so that a pipe works; unusable lines are reported and left out. A memory budget
    // needs the line count first: the list is then read whole before the first window. Without
    // one, each line is taken as it is read and none is kept, so that a long list, or a pipe that
    // does not end, takes no more memory than one line.
    std::ifstream in;
    openHardList(in, hardFile);
    HardList list;
    if (memorylimit != 0)
        list.lines = readHardList(in, hardFile, std::cerr,
                                  [&list](const HardEntry& e) { list.entries.push_back(e); });
    const long long lines = list.lines;
    std::cout << "From stream is good again and can read" << std::endl;

    JitterWindow jitter(win, jitterstep, jitterwinstep);
    if (memorylimit != 0) {
        const long long bytes = 4LL * windowProcessor.length;
        if (verbose >= 2)
            std::cout << "Upper memory limit is " << memorylimit
                      << ", Descriptor size (in bytes) is " << bytes << std::endl;
        // 64-bit arithmetic: a budget of 2048 MiB or more does not fit an int.
        const long long maxDescriptors =
            (bytes > 0 ? static_cast<long long>(memorylimit) * 1048576LL / bytes : 0) - poscases -
            negcases;
        if (maxDescriptors <= 0)
            throw ovra::Exception("compute()", "Upper memory limit of " +
                                                   std::to_string(memorylimit) +
                                                   " MiB leaves no room for hard examples");
        const long long s = lines * jitter.windowCount / maxDescriptors;
        samples = static_cast<int>(std::min<long long>(s, INT_MAX));
        if (verbose >= 2)
            std::cout << "Total lines is " << lines << ", jitter windows are " << jitter.windowCount
                      << ", maximum descriptors is " << maxDescriptors << ", samples value "
                      << samples << std::endl;
    }

    RawDescOut out(outFile, descriptor);
    const bool cornerSet = topleftSet();
    if (cornerSet && verbose >= 3)
        std::cout << "Top-Left corner specified ( " << topleft[0] << ", " << topleft[1] << " ) "
                  << std::endl;

    std::vector<float> buffer(static_cast<size_t>(std::max(descriptor.length, 0)));
    std::string currentName;
    ovra::ColorImage image;
    float currentScale = 0.0f;
    bool levelBuilt = false;  // the level of currentName at currentScale is preprocessed
    IVec2 levelExtent(0, 0);
    float listedScale = 0.0f, levelScale = 0.0f;  // the last listed scale and its level's
    DetectorScales detectorScales;
    int skip = 1;
    const auto take = [&](const HardEntry& e) {
        const std::string& name = e.image;
        const int x = e.x, y = e.y, width = e.width, height = e.height;
        const float score = e.score;
        if (e.scale != listedScale) {
            listedScale = e.scale;
            levelScale = detectorScales.level(e.scale);
        }
        const float scale = levelScale;

        if (label == 'P' ? score > hardscore : !(score >= hardscore)) return;

        const bool newImage = name != currentName;
        if (newImage || !levelBuilt || std::fabs(scale - currentScale) > 0.001) {
            if (newImage) {
                currentName.clear();
                ovra::ImageIO::read(name, image);
                currentName = name;
            }
            const std::string refusal = buildLevel(descriptor, image, name, scale, levelExtent);
            levelBuilt = refusal.empty();
            if (!levelBuilt) {
                std::cerr << hardListWarning(hardFile, e.line, refusal) << std::endl;
                return;
            }
            currentScale = scale;
        }

        // The corner on the level; a box larger than the window is centred on.
        long long cx = levelCorner(x, win[0], scale);
        long long cy = levelCorner(y, win[1], scale);
        if (cornerSet) {
            cx += topleft[0];
            cy += topleft[1];
        } else {
            const double sx = std::trunc(static_cast<double>(static_cast<float>(width) / scale -
                                                             static_cast<float>(win[0])));
            const double sy = std::trunc(static_cast<double>(static_cast<float>(height) / scale -
                                                             static_cast<float>(win[1])));
            cx += static_cast<long long>(std::max(0.0, std::min(sx, 4.0e9))) / 2;
            cy += static_cast<long long>(std::max(0.0, std::min(sy, 4.0e9))) / 2;
        }
        if (verbose >= 4)
            std::cout << "Processing file " << name << " at lbound " << pairText(x, y) << " extent "
                      << pairText(width, height) << std::endl;
        // The window must lie on the level; one that ends at its last column or row does.
        if (cx < 0 || cy < 0 || cx + win[0] > levelExtent[0] || cy + win[1] > levelExtent[1]) {
            std::ostringstream what;
            what << "window " << win[0] << "x" << win[1] << " at " << cx << "," << cy
                 << " does not fit the " << levelExtent[0] << "x" << levelExtent[1] << " level of "
                 << name << " at scale " << scale;
            std::cerr << hardListWarning(hardFile, e.line, what.str()) << std::endl;
            return;
        }
        const IVec2 c(static_cast<int>(cx), static_cast<int>(cy));
        jitter.generatepointlist(levelExtent, c);
        for (const IVec2& q : jitter.points) {
            if (samples != 0 && skip <= samples) {
                ++skip;
                continue;
            }
            skip = 1;
            if (verbose >= 9)
                std::cout << "Computing descriptor at location " << pairText(q[0], q[1]) << ", "
                          << pairText(levelExtent[0], levelExtent[1]) << std::endl;
            if (label == 'P' && q[0] == c[0] && q[1] == c[1]) continue;
            descriptor.describe(q, buffer.data());
            out.write(buffer.data());
        }
        if (verbose >= 6) std::cout << "Processed location " << name << std::endl;
    };
    if (memorylimit != 0)
        for (const HardEntry& e : list.entries) take(e);
    else
        readHardList(in, hardFile, std::cerr, take);
    out.finish();
    if (verbose >= 3) std::cout << "Written " << out.count() << " features" << std::endl;
}

namespace {

// The image names of a hard-example list (the first field of every usable entry), read only
// from a regular file so that a pipe is left for the extraction to read. The entries are those
// the extraction takes (readHardList): it skips an unusable line and goes on, so an image
// listed after one is opened too. The warnings are the extraction's to give.
std::set<std::string> hardListImages(const std::string& hardFile) {
    std::set<std::string> names;
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(hardFile, ec)) return names;
    std::ostream warnings(nullptr);  // (not kept: the extraction gives them)
    std::ifstream in;
    openHardList(in, hardFile);
    readHardList(in, hardFile, warnings, [&names](const HardEntry& e) { names.insert(e.image); });
    return names;
}

}  // namespace

void verifyRunFiles(const std::list<std::string>& images) {
    ovra::RunFiles run;
    if (dumphard) {
        run.input(infile, "hard example list");
        for (const std::string& name : hardListImages(infile)) run.input(name, "image");
        run.output(outfile, "descriptor file");
    } else {
        run.imageInputs(infile, images);
        run.output(outfile, "descriptor file");
        run.output(testlocs, "tested locations");
    }
    // What is printed once the descriptor file is being written: a pyramid's end-scale
    // warning at any level, everything else from level 3 on. (The hard-example run's lines
    // below level 3 come before the file is opened, and its truncation drops them.)
    run.printsOnStandardOutput(pyramid || verbose >= 3);
    run.verify("compute()");
}

void compute() {
    DescPipeline pipeline(descParam, proc, norm, window, cachesize, verbose, std::cout);
    if (dumphard) {
        verifyRunFiles({});
        writeHardTest(infile, outfile, pipeline.windowDescriptor(), pipeline.windowProcessor(),
                      verbose);
        return;
    }
    if (pyramid && (stride[0] < 1 || stride[1] < 1))
        throw ovra::Exception("compute()", "Window stride must be at least 1 in both directions");
    std::list<std::string> files;
    getImageFilename(files, infile, imageext);
    verifyRunFiles(files);
    writeWinDesc(files, outfile, pipeline.windowDescriptor(), pipeline.windowProcessor(), verbose);
}

}  // namespace sondrel
