#ifndef OVRA_WINDESCRIPTOR_H
#define OVRA_WINDESCRIPTOR_H

// The feature vector of a detection window, concatenated from block vectors that are computed
// once per block position of an image or level: for the windows of a level's window lattice
// from per-level block maps (all blocks of the lattice, a column at a time, shared by every
// window), for any other window from a per-level block cache (or a store of the image's blocks
// that the descriptors of several threads share); and the (empty) window post-processor.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <list>
#include <memory>
#include <numeric>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ovra/bistream.h"
#include "ovra/blockmap.h"
#include "ovra/columnring.h"
#include "ovra/cpudispatch.h"
#include "ovra/descprocessor.h"
#include "ovra/exception.h"
#include "ovra/extendborder.h"
#include "ovra/fileheader.h"
#include "ovra/lanekernels.h"
#include "ovra/pohist.h"
#include "ovra/sharedblocks.h"

#if OVRA_SIMD_X86
#include <emmintrin.h>
#endif

namespace ovra {

template <class T, int N>
class CacheDesc;

// A ring of block vectors of one descriptor on the current image or level, found by block
// position. When full, the oldest block is evicted first. Rows are allocated when a level
// needs them: never more than the level has block positions, so a large budget costs only
// what is used.
template <class T>
class CacheDesc<T, 2> {
public:
    typedef blitz::TinyVector<int, 2> Pos;

    // Room for megabytes MiB of blocks of `length` values: (megabytes * 2^20) / (4 * length)
    // slots, computed in 64 bits, at least 1 (and at most the largest int).
    CacheDesc(int blockLength, int megabytes)
        : slots(slotCount(blockLength, megabytes)),
          length(std::max(blockLength, 0)),
          positions(0),
          slotmap(0, 0),
          data(0, length),
          next(0),
          ring(0),
          mapBase(0, 0) {}

    // Prepares the cache for an image or level of the given extent whose first pixel is at
    // `lbound`: every block position maps to no slot and every slot is empty. The map's storage
    // is reused when the extent is unchanged.
    void clear(Pos extent, Pos lbound = Pos(0, 0)) {
        extent[0] = std::max(extent[0], 0);
        extent[1] = std::max(extent[1], 0);
        if (slotmap.extent(0) != extent[0] || slotmap.extent(1) != extent[1])
            slotmap.resize(extent);
        slotmap = -1;
        // A level of n pixels inserts at most n blocks, so min(slots, n) rows behave exactly
        // like `slots` rows.
        const std::int64_t need =
            std::min<std::int64_t>(slots, static_cast<std::int64_t>(extent[0]) * extent[1]);
        if (need > data.extent(0)) {
            data.resize(static_cast<int>(need), length);
            positions.resize(static_cast<int>(need));
        }
        ring = std::max(static_cast<int>(need), 1);
        emptySlots();
        next = 0;
        mapBase = lbound;
    }

    // The vector of the block at `position`, computed with op(position) on a miss (op returns
    // an array whose first `length` values in storage order are copied). The result shares the
    // slot's storage: valid until the slot is reused or the cache cleared. Throws
    // ovra::Exception at "CacheDesc::operator()" for a position outside the image.
    template <class Op>
    blitz::Array<T, 1> operator()(Pos position, Op op) {
        const T* row = lookup(position, op);
        return blitz::Array<T, 1>(const_cast<T*>(row), blitz::shape(length),
                                  blitz::neverDeleteData);
    }

    // As operator(), returning the first value of the slot's row. The fast path of the window
    // descriptor.
    template <class Op>
    const T* lookup(const Pos& position, Op& op) {
        int* map = slotmap.dataFirst();
        int& slot = map[mapIndex(position)];
        if (slot < 0) {
            const int k = next;
            if (positions(k)[0] >= 0) map[mapIndex(positions(k))] = -1;
            store(k, op(position));
            positions(k) = position;
            slot = k;
            next = next + 1 < ring ? next + 1 : 0;
        }
        return data.dataFirst() + static_cast<std::ptrdiff_t>(slot) * length;
    }

    int slots;
    int length;
    blitz::Array<Pos, 1> positions;
    blitz::Array<int, 2> slotmap;
    blitz::Array<T, 2> data;
    int next;

private:
    void emptySlots() {
        for (int k = 0; k < positions.extent(0); ++k) positions(k) = Pos(-1, -1);
    }

    static int slotCount(int blockLength, int megabytes) {
        const std::int64_t bytes = static_cast<std::int64_t>(megabytes) * (std::int64_t(1) << 20);
        const std::int64_t per = 4 * static_cast<std::int64_t>(std::max(blockLength, 1));
        std::int64_t n = bytes / per;
        if (n < 1) n = 1;
        if (n > std::numeric_limits<int>::max()) n = std::numeric_limits<int>::max();
        return static_cast<int>(n);
    }

    std::ptrdiff_t mapIndex(const Pos& p) const {
        const long x = static_cast<long>(p[0]) - mapBase[0];
        const long y = static_cast<long>(p[1]) - mapBase[1];
        if (x < 0 || y < 0 || x >= slotmap.extent(0) || y >= slotmap.extent(1))
            throw Exception("CacheDesc::operator()", "Block position outside the image");
        return static_cast<std::ptrdiff_t>(x) * slotmap.extent(1) + y;
    }

    template <class A>
    void store(int k, const A& v) {
        storeBlock(data.dataFirst() + static_cast<std::ptrdiff_t>(k) * length, length, v);
    }

    int ring;  // slots in use on this level: min(slots, block positions of the level)
    Pos mapBase;
};

// Window descriptor over a list of block geometries and a list of block-offset grids (one per
// geometry, both owned by the caller and outliving this object).
template <class PoHistList = std::list<POHist<float>>,
          class GridList = std::list<blitz::Array<blitz::TinyVector<int, 2>, 2>>>
class WinDescriptor {
public:
    typedef blitz::TinyVector<int, 2> Pos;
    typedef POHist<float> PoHistType;
    typedef DescProcessor<float>::InfoType InfoType;
    typedef CacheDesc<float, 2> CacheType;

    // The block computation of a cache miss: the geometry's vector of a block of the current
    // level.
    struct DescOp {
        const PoHistType* pohist;
        const InfoType* info;
        const blitz::Array<float, 3>& operator()(const Pos& position) const {
            return (*pohist)(position, *info);
        }
    };

    // window: the window size; cachesize: MiB of block cache per geometry. Throws
    // ovra::Exception at "WinDescriptor::Constructor()" when the lists differ in length.
    WinDescriptor(Pos window, const PoHistList& pohistList, const GridList& gridList, int cachesize)
        : winExtent(window),
          pohists(&pohistList),
          grids(&gridList),
          length(0),
          offset(0),
          count(static_cast<int>(pohistList.size())),
          table(count) {
        if (gridList.size() != pohistList.size())
            throw Exception("WinDescriptor::Constructor()",
                            std::string("Number of position grid objects ") +
                                " is not equal to descriptor grid objects");
        typename GridList::const_iterator g = gridList.begin();
        int k = 0;
        for (typename PoHistList::const_iterator p = pohistList.begin(); p != pohistList.end();
             ++p, ++g, ++k) {
            const int part = static_cast<int>(g->numElements()) * p->length;
            table(k) = Pos(offset, part);
            offset += part;
            caches.push_back(CacheType(p->length, cachesize));
            Desc d;
            d.pohist = &*p;
            d.blockLength = p->length;
            d.offsets.assign(g->begin(), g->end());  // storage order, second index fastest
            d.cache = &caches.back();
            d.info = nullptr;
            d.part = table(k)[0];
            d.regular = regularGrid(*g, d.gridFirst, d.gridStep, d.gridCount);
            d.map.reset(new BlockMap(*p));
            descs.push_back(std::move(d));
        }
        length = offset;
    }
    WinDescriptor(const WinDescriptor&) = delete;
    WinDescriptor& operator=(const WinDescriptor&) = delete;
    virtual ~WinDescriptor() {}

    // Runs every geometry's processor on the image (padded to the window size, edges repeated,
    // when it is smaller than the window in both dimensions) and empties the caches. Returns the
    // processors' outputs, one per geometry. Throws ovra::Exception at
    // "WinDescriptor::preprocess()" for a geometry without processor, and, before anything is
    // allocated or emptied, when the padded image would take more than kMaxBuiltImageBytes.
    template <class P>
    std::list<InfoType>& preprocess(const blitz::Array<P, 2>& image) {
        // A lattice set for this image applies to it only, even when it is refused.
        const bool explicitLattice = nextLattice;
        nextLattice = false;
        const bool pad = image.extent(0) < winExtent[0] && image.extent(1) < winExtent[1];
        const long long padBytes = pad ? imageBytes(winExtent[0], winExtent[1], sizeof(P)) : 0LL;
        if (padBytes > kMaxBuiltImageBytes) {
            std::ostringstream msg;
            msg << "Padding an image of " << image.extent(0) << "x" << image.extent(1)
                << " to the window " << winExtent[0] << "x" << winExtent[1] << " takes " << padBytes
                << " bytes, more than the limit of " << kMaxBuiltImageBytes;
            throw Exception("WinDescriptor::preprocess()", msg.str());
        }
        infos.clear();
        for (Desc& d : descs) d.info = nullptr;
        blitz::Array<P, 2> used = image;
        if (pad) {
            Pos before, after, centre;
            for (int d = 0; d < 2; ++d) {
                after[d] = winExtent[d] / 2;
                before[d] = winExtent[d] - 1 - after[d];  // full window, odd sizes too
                centre[d] = image.lbound(d) + image.extent(d) / 2;
            }
            P fill;
            fill = 0;
            used.reference(blitz::extendBorder(image, before, after, centre, fill));
        }
        startLevel(Pos(used.extent(0), used.extent(1)), Pos(used.lbound(0), used.lbound(1)));
        const std::vector<InfoType> outputs = processorOutputs(used);
        infos.assign(outputs.begin(), outputs.end());
        typename std::list<InfoType>::iterator info = infos.begin();
        for (Desc& d : descs) d.info = &*info++;
        setLattice(explicitLattice);
        return infos;
    }

    // The processors' outputs for an image, one per geometry in order: what preprocess makes
    // of it, for descriptors of the same geometries (on other threads too) to take
    // (takePreprocessed) instead of each preprocessing the image. Nothing of this descriptor
    // changes. Throws std::invalid_argument for an image smaller than the window in both
    // dimensions (preprocess pads those) and ovra::Exception at "WinDescriptor::preprocess()"
    // for a geometry without processor.
    template <class P>
    std::vector<InfoType> preprocessOutputs(const blitz::Array<P, 2>& image) const {
        if (image.extent(0) < winExtent[0] && image.extent(1) < winExtent[1])
            throw std::invalid_argument("WinDescriptor::preprocessOutputs: an image to pad");
        return processorOutputs(image);
    }

    // As preprocess of the image of the given extent and index base whose processors' outputs
    // are `outputs` (preprocessOutputs of a descriptor of the same geometries), read where they
    // are: they must outlive their use, until the next preprocess (their arrays are not
    // copied, so descriptors on several threads may take the same outputs). Throws
    // std::invalid_argument when there is not one output per geometry.
    void takePreprocessed(const Pos& extent, const Pos& lbound,
                          const std::vector<InfoType>& outputs) {
        if (outputs.size() != descs.size())
            throw std::invalid_argument("WinDescriptor::takePreprocessed: another's outputs");
        const bool explicitLattice = nextLattice;
        nextLattice = false;
        infos.clear();
        startLevel(extent, lbound);
        std::size_t k = 0;
        for (Desc& d : descs) d.info = &outputs[k++];
        setLattice(explicitLattice);
    }

    // preprocess of a colour image of the given extent (indexed from (0, 0)) that the caller
    // gives strip by strip: strips(first, count) returns columns first .. first + count - 1 of
    // it (any index range, valid until the next call), asked for left to right, width columns
    // at a time (the last strip fewer), so that the image is never held whole. Makes exactly
    // what preprocess of the whole image makes, when every geometry's processor takes strips
    // (DescProcessor::columnStream) and the image needs no padding; otherwise returns false
    // with nothing done (a lattice set by setNextLattice still waits for the next preprocess).
    // Throws what strips throws and as preprocess.
    //
    // With `ring`, the caller promises to take nothing of this image but the scores and window
    // vectors of windows of the image's lattice (setNextLattice, or the whole image's), in
    // batches (score, describe of several windows) of every row of windows at once, window
    // columns in increasing order. Where every descriptor's blocks are then read from the block
    // maps, strips is not called here at all: it is kept (it must stay callable until the next
    // preprocess or endStrips) and asked for the strips as the block maps read their pixel
    // columns, which each geometry's stream keeps in a ring of a few columns; the image's
    // gradients are never held whole. Anything else of the image (a window off the lattice,
    // a window column that has left the rings, the single-window calls) then throws
    // std::logic_error, never reads stale values. The choice is made before the first strip:
    // where the rings do not apply, the image is preprocessed as without `ring`.
    template <class Strips>
    bool preprocessStrips(const Pos& extent, int width, Strips&& strips, bool ring = false) {
        if (extent[0] < 1 || extent[1] < 1 || width < 1 ||
            (extent[0] < winExtent[0] && extent[1] < winExtent[1]))
            return false;
        std::vector<std::unique_ptr<DescProcessor<float>::ColumnStream>> streams;
        if (!makeStreams(extent, streams)) return false;
        const bool explicitLattice = nextLattice;
        nextLattice = false;
        infos.clear();
        for (Desc& d : descs) d.info = nullptr;
        startLevel(extent, Pos(0, 0));
        if (ring && startRing(extent, width, strips, streams, explicitLattice)) return true;
        for (int x = 0; x < extent[0]; x += width) {
            const DescProcessor<float>::ColorImage strip =
                strips(x, std::min(width, extent[0] - x));
            for (auto& stream : streams) stream->add(strip, x);
        }
        std::size_t k = 0;
        for (Desc& d : descs) {
            infos.push_back(streams[k++]->finish());
            d.info = &infos.back();
        }
        setLattice(explicitLattice);
        return true;
    }

    // Whether preprocessStrips with `ring` can keep the gradients in rings, judged before any
    // image (for sizing work): every geometry's processor takes strips of an image of the
    // window's size (at most 64 pixels a side: a stream holds columns of its image) and every
    // descriptor with blocks (at least one) has a regular grid of them. preprocessStrips still
    // decides image by image (an image may hold no window).
    bool stripsInRings() const {
        std::vector<std::unique_ptr<DescProcessor<float>::ColumnStream>> streams;
        if (!makeStreams(Pos(std::min(winExtent[0], 64), std::min(winExtent[1], 64)), streams))
            return false;
        int users = 0;
        for (const Desc& d : descs) {
            if (!d.hasBlocks()) continue;
            if (!d.regular) return false;
            ++users;
        }
        return users > 0;
    }

    // Releases the strips of an image preprocessed with `ring` (preprocessStrips) and the
    // rings' streams: its windows can no longer be scored (they throw std::logic_error). The
    // rings' storage is kept for the next image.
    void endStrips() { pixelRing.clear(); }

    // Sets the step between the windows of every level from now on: the windows of an image or
    // level given to preprocess then form the lattice DenseGrid<2>::get(extent, window size,
    // step) (the window slider's positions), and the batch calls below take the blocks of those
    // windows from the level's block maps. (0, 0), the initial value, turns the maps off. Takes
    // effect at the next preprocess.
    void setWindowStride(Pos step) { windowStep = step; }

    // Makes the window lattice of the next preprocess (only) first + (ix, iy) * step, ix <
    // count[0], iy < count[1], with the step of setWindowStride, in the coordinates of the image
    // given to it, instead of the lattice centred in that image: for an image that is a band of
    // a larger level, whose windows are those of the level's lattice. Windows of that lattice
    // then get the values they have in the whole level, provided the band holds every pixel
    // their blocks' values depend on. When a block of such a window would fall outside the
    // image, no window is on the lattice (every window is then described or scored as any
    // other).
    void setNextLattice(Pos first, Pos count) {
        nextFirst = first;
        nextCount = count;
        nextLattice = true;
    }

    // Stores for the blocks of the image just preprocessed, one per geometry in order, for
    // descriptors of the same geometries on other threads that preprocess the same image alike
    // (shareBlocks), taking at most maxBytes together (an equal share each; where a share
    // holds fewer rows than the image has block positions, the blocks beyond its rows are made
    // by each descriptor in its own cache). None (empty) when no image has been preprocessed,
    // when it was read column by column, or when a share does not hold a row besides its
    // slots. Throws std::bad_alloc when the room cannot be had.
    std::vector<std::unique_ptr<SharedBlocks>> makeSharedBlocks(long long maxBytes) const {
        std::vector<std::unique_ptr<SharedBlocks>> stores;
        if (level.ringFed || descs.empty()) return stores;
        const long long share = std::max(maxBytes, 0LL) / static_cast<long long>(descs.size());
        std::vector<long long> rows;
        for (const Desc& d : descs) {
            rows.push_back(SharedBlocks::rowsWithin(level.extent, d.blockLength, share));
            if (d.info == nullptr || rows.back() < 1) return stores;
        }
        std::size_t k = 0;
        for (const Desc& d : descs)
            stores.emplace_back(
                new SharedBlocks(level.extent, level.lbound, d.blockLength, rows[k++]));
        return stores;
    }

    // The least maxBytes for which makeSharedBlocks makes every store complete (a row for every
    // block position of the image just preprocessed, shared equally among the geometries): 0
    // when it would make none (nothing preprocessed, or read column by column); the largest
    // long long when no room could hold them.
    long long completeSharedBlocksBytes() const {
        if (level.ringFed || descs.empty()) return 0;
        long long most = 0;
        for (const Desc& d : descs) {
            if (d.info == nullptr) return 0;
            most = std::max(most, SharedBlocks::bytesFor(level.extent, d.blockLength));
        }
        const long long n = static_cast<long long>(descs.size());
        return most > std::numeric_limits<long long>::max() / n
                   ? std::numeric_limits<long long>::max()
                   : most * n;
    }

    // Takes the blocks of the windows that describe and dot form one by one from `blocks`
    // (makeSharedBlocks of a descriptor of the same geometries after it preprocessed the same
    // image alike, one per geometry in order) instead of this descriptor's caches, until the
    // next preprocess. The stores must outlive that use. Throws std::invalid_argument when no
    // image has been preprocessed or the stores do not fit it (count, extent, block length).
    void shareBlocks(const std::vector<SharedBlocks*>& blocks) {
        if (blocks.size() != descs.size() || level.ringFed)
            throw std::invalid_argument("WinDescriptor::shareBlocks: stores of another image");
        std::size_t k = 0;
        for (const Desc& d : descs) {
            const SharedBlocks* b = blocks[k++];
            if (d.info == nullptr || b == nullptr || b->blockLength() != d.blockLength ||
                b->imageExtent()[0] != level.extent[0] || b->imageExtent()[1] != level.extent[1] ||
                b->imageLbound()[0] != level.lbound[0] || b->imageLbound()[1] != level.lbound[1])
                throw std::invalid_argument("WinDescriptor::shareBlocks: stores of another image");
        }
        k = 0;
        for (Desc& d : descs) d.shared = blocks[k++];
    }

    // True when `position` is a window of the current level's lattice (see setWindowStride).
    bool onLattice(const Pos& position) const {
        int ix, iy;
        return latticeIndex(position, ix, iy);
    }

    // The window vector (lower bound 0, `length` values) of the window whose top-left pixel is
    // `position` in the image last given to preprocess. Throws ovra::Exception when no image has
    // been preprocessed or a block falls outside the image.
    blitz::Array<float, 1> operator()(Pos position) const {
        blitz::Array<float, 1> out(length);
        describe(position, out.dataFirst());
        return out;
    }

    // As operator(), writing the `length` values to out.
    void describe(const Pos& position, float* out) const {
        checkReady();
        readyCaches();
        for (const Desc& d : descs) {
            DescOp op{d.pohist, d.info};
            for (const Pos& g : d.offsets) {
                const float* v = blockAt(d, Pos(position[0] + g[0], position[1] + g[1]), op);
                std::copy(v, v + d.blockLength, out);
                out += d.blockLength;
            }
        }
    }

    // The sum over i of double(x(i)) * w[i] for the window vector x at `position`, in index
    // order, straight from the cached blocks (w holds `length` weights): the linear score of a
    // window without building its vector.
    template <class W>
    double dot(const Pos& position, const W* w) const {
        checkReady();
        readyCaches();
        double s = 0;
        for (const Desc& d : descs) {
            DescOp op{d.pohist, d.info};
            for (const Pos& g : d.offsets) {
                const float* v = blockAt(d, Pos(position[0] + g[0], position[1] + g[1]), op);
                for (int i = 0; i < d.blockLength; ++i) s += static_cast<double>(v[i]) * w[i];
                w += d.blockLength;
            }
        }
        return s;
    }

    // dot() for n windows at once: out[k] = dot(positions[k], w), each sum in the same order and
    // so with the same value as the single-window dot(). Interleaving the windows' sums is
    // much faster than scoring them one after the other.
    template <class W>
    void dot(const Pos* positions, int n, const W* w, double* out) const {
        checkReady();
        readyCaches();
        int group = kMaxGroup, longest = 0;
        for (const Desc& d : descs) {
            group = std::min(group, d.cache->slots);
            longest = std::max(longest, d.blockLength);
        }
        // A later miss of the same group may evict a block that an earlier lookup hit (the ring
        // evicts by age of insertion, not of use), so each block is copied out at once.
        std::vector<float> scratch(static_cast<std::size_t>(kMaxGroup) * longest);
        for (int first = 0; first < n; first += group) {
            const int m = std::min(group, n - first);
            double s[kMaxGroup] = {0};
            const float* v[kMaxGroup];
            const W* wp = w;
            for (const Desc& d : descs) {
                DescOp op{d.pohist, d.info};
                for (const Pos& g : d.offsets) {
                    for (int k = 0; k < m; ++k) {
                        const Pos& p = positions[first + k];
                        const float* block = blockAt(d, Pos(p[0] + g[0], p[1] + g[1]), op);
                        float* copy = scratch.data() + static_cast<std::size_t>(k) * longest;
                        std::copy(block, block + d.blockLength, copy);
                        v[k] = copy;
                    }
                    if (m == kMaxGroup) {
                        groupDot(v, wp, d.blockLength, s);
                    } else {
                        for (int i = 0; i < d.blockLength; ++i)
                            for (int k = 0; k < m; ++k)
                                s[k] += static_cast<double>(v[k][i]) * wp[i];
                    }
                    wp += d.blockLength;
                }
            }
            for (int k = 0; k < m; ++k) out[first + k] = s[k];
        }
    }

    // The window vectors of n windows, written one after the other to out (n * length
    // values): windows of the level's lattice from the block maps (fastest when they come in
    // slider order), any other as describe(). Values differ from describe()'s only by the order
    // of float sums in a block (a few units in the last place). Throws as describe().
    void describe(const Pos* positions, int n, float* out) const {
        checkReady();
        int iyMin = 0, iyMax = 0, ixMin = 0, ixMax = 0;
        std::vector<int> cells;
        const bool any = latticeRange(positions, n, ixMin, ixMax, iyMin, iyMax, cells);
        if (any) mapRows(iyMin, iyMax - iyMin + 1);
        // The first value of every slot's block for the first mapped window row of the current
        // window column, found again only when the column changes.
        std::vector<const float*> slots;
        int current = -1;
        for (int k = 0; k < n; ++k) {
            float* o = out + static_cast<std::ptrdiff_t>(k) * length;
            const int ix = cells[2 * k], iy = cells[2 * k + 1];
            if (!any || ix < 0) {
                describe(positions[k], o);
                continue;
            }
            if (ix != current) {
                slots.clear();
                for (const Desc& d : descs)
                    if (d.mapped) appendSlots(d, ix, slots);
                current = ix;
            }
            const int lane = iy - level.mappedFirst;
            std::size_t s = 0;
            for (const Desc& d : descs) {
                if (!d.mapped) continue;
                const long st = d.map->stride();
                const int count = d.gridCount[0] * d.gridCount[1];
                for (int j = 0; j < count; ++j) {
                    const float* v = slots[s++] + lane;
                    for (int i = 0; i < d.blockLength; ++i) o[i] = v[i * st];
                    o += d.blockLength;
                }
            }
        }
    }

    // Linear scores of n windows: out[k] = sum over i of x(i) * w(i) for the window vector x
    // at positions[k] (wf and wd both hold the `length` weights, as float and as double).
    // Windows of the level's lattice are scored from the block maps, a whole column of windows
    // at a time: per block, the float sum of float products in value order, then the blocks'
    // sums added in double in window-vector order; the same bits on every vector unit. Any
    // other window is scored as dot(position, wd). Throws as dot().
    void score(const Pos* positions, int n, const float* wf, const double* wd, double* out) const {
        checkReady();
        int iyMin = 0, iyMax = 0, ixMin = 0, ixMax = 0;
        std::vector<int> cells;
        const bool any = latticeRange(positions, n, ixMin, ixMax, iyMin, iyMax, cells);
        if (!any) {
            dot(positions, n, wd, out);
            return;
        }
        const int rowsOfWindows = iyMax - iyMin + 1;
        mapRows(iyMin, rowsOfWindows);
        const int lanes = level.mappedLanes;
        // Which window columns are asked for, then their scores column by column.
        std::vector<char> wanted(ixMax - ixMin + 1, 0);
        for (int k = 0; k < n; ++k)
            if (cells[2 * k] >= 0) wanted[cells[2 * k] - ixMin] = 1;
        std::vector<double> sums(static_cast<std::size_t>(ixMax - ixMin + 1) * lanes, 0.0);
        std::vector<const float*> slots;
        const lanes::Kernels& kern = lanes::kernels();
        for (int ix = ixMin; ix <= ixMax; ++ix) {
            if (!wanted[ix - ixMin]) continue;
            double* acc = sums.data() + static_cast<std::size_t>(ix - ixMin) * lanes;
            for (const Desc& d : descs) {
                if (!d.mapped) continue;
                slots.clear();
                appendSlots(d, ix, slots);
                kern.slotScores(slots.data(), wf + d.part, static_cast<int>(slots.size()),
                                d.blockLength, d.map->stride(), lanes, acc);
            }
        }
        for (int k = 0; k < n; ++k) {
            const int ix = cells[2 * k], iy = cells[2 * k + 1];
            if (ix >= 0)
                out[k] = sums[static_cast<std::size_t>(ix - ixMin) * lanes + (iy - iyMin)];
            else
                out[k] = dot(positions[k], wd);
        }
    }

    // The window size.
    Pos extent() const { return winExtent; }

    virtual std::string title() const { return "Win Descriptor ::       "; }
    virtual FileHeader header() const { return FileHeader("WinDesc", 100); }
    virtual void print_tail(std::ostream&) const {}

    // Text box: counts, length, window size and the size of every grid.
    std::ostream& print(std::ostream& os) const {
        os << std::setw(14) << title() << "   Grids Count " << std::setw(7) << count << " |\n"
           << "  | Length    " << std::setw(9) << offset << "    Extent    " << std::setw(4)
           << std::right << winExtent[0] << "x" << std::setw(4) << std::left << winExtent[1]
           << std::right << " |\n";
        int k = 1;
        for (typename GridList::const_iterator g = grids->begin(); g != grids->end(); ++g, ++k)
            os << "  | Grid Num  " << std::setw(9) << k << "    Size      " << std::setw(9)
               << g->numElements() << " |\n";
        print_tail(os);
        os << "  |____________________________________________|\n";
        return os;
    }

    Pos winExtent;
    const PoHistList* pohists;
    const GridList* grids;
    int length;
    int offset;
    int count;
    blitz::Array<Pos, 1> table;
    std::list<InfoType> infos;
    mutable std::list<CacheType> caches;

private:
    static const int kMaxGroup = 8;

    struct Desc {
        const PoHistType* pohist;
        int blockLength;
        std::vector<Pos> offsets;
        CacheType* cache;
        SharedBlocks* shared = nullptr;  // instead of cache, when set (shareBlocks)
        const InfoType* info;
        int part;  // offset of the descriptor's part in the window vector
        // The grid as first offset + (i, j) * step, i, j < count, when it has that form.
        bool regular = false;
        Pos gridFirst = Pos(0, 0), gridStep = Pos(1, 1), gridCount = Pos(0, 0);
        std::unique_ptr<BlockMap> map;
        // The level's block lattice: step g, window step r and grid step s in lattice units,
        // per axis; mapped: the map takes part in the window vectors of this level.
        bool mapped = false;
        Pos latticeStep = Pos(1, 1), windowUnits = Pos(1, 1), gridUnits = Pos(1, 1);
        // Whether the descriptor has blocks to vote (a map to take part in the lattice).
        bool hasBlocks() const { return blockLength > 0 && !offsets.empty(); }
    };

    // The window lattice of the current level and the rows of windows its maps hold.
    struct Level {
        bool valid = false;
        Pos extent, lbound;
        bool cachesClear = false;
        bool ringFed = false;    // the maps read the pixel columns from pixelRing
        Pos first, step, count;  // windows first + (ix, iy) * step, ix, iy < count
        int mappedFirst = -1, mappedCount = -1, mappedLanes = 0;
    };

    static bool regularGrid(const blitz::Array<Pos, 2>& g, Pos& first, Pos& step, Pos& count) {
        count = Pos(g.extent(0), g.extent(1));
        if (count[0] < 1 || count[1] < 1) return false;
        first = g(g.lbound(0), g.lbound(1));
        step = Pos(1, 1);
        if (count[0] > 1) step[0] = g(g.lbound(0) + 1, g.lbound(1))[0] - first[0];
        if (count[1] > 1) step[1] = g(g.lbound(0), g.lbound(1) + 1)[1] - first[1];
        if (step[0] < 1 || step[1] < 1) return false;
        for (int i = 0; i < count[0]; ++i)
            for (int j = 0; j < count[1]; ++j) {
                const Pos& p = g(g.lbound(0) + i, g.lbound(1) + j);
                if (p[0] != first[0] + i * step[0] || p[1] != first[1] + j * step[1]) return false;
            }
        return true;
    }

    // A stream per descriptor for an image of the given extent; false when a descriptor's
    // processor takes such an image only whole.
    bool makeStreams(
        const Pos& extent,
        std::vector<std::unique_ptr<DescProcessor<float>::ColumnStream>>& streams) const {
        streams.clear();
        for (const Desc& d : descs) {
            if (d.pohist->processor == nullptr) return false;
            streams.push_back(d.pohist->processor->columnStream(extent));
            if (!streams.back()) return false;
        }
        return true;
    }

    // The image of preprocessStrips with `ring`, after startLevel: true, with the lattice set
    // and the streams handed to the ring, when every descriptor with blocks is read from its
    // block map; false with nothing given to strips otherwise, and streams ready for the whole
    // image (fresh ones when the ring took them and gave them up).
    template <class Strips>
    bool startRing(const Pos& extent, int width, Strips& strips,
                   std::vector<std::unique_ptr<DescProcessor<float>::ColumnStream>>& streams,
                   bool explicitLattice) {
        setLattice(explicitLattice);
        if (!level.valid) return false;
        // The columns a ring must keep: a block column reads the pixel columns of one block
        // while a strip (and the column after it, which the last column of the strip waits
        // for) is made. With several geometries, one geometry's blocks of a window column
        // are made while another's still need the columns of the window column before: the
        // pixel span of a window's blocks plus a window step more.
        int users = 0;
        long long lo = 0, hi = 0, blockWidth = 0;
        for (const Desc& d : descs) {
            if (!d.hasBlocks()) continue;
            if (!d.mapped) return false;
            const long long ext = d.pohist->extent()[0];
            const long long first = d.gridFirst[0];
            const long long last =
                first + static_cast<long long>(d.gridCount[0] - 1) * d.gridStep[0] + ext;
            lo = users == 0 ? first : std::min(lo, first);
            hi = users == 0 ? last : std::max(hi, last);
            blockWidth = std::max(blockWidth, ext);
            ++users;
        }
        if (users == 0) return false;
        const long long span =
            (users == 1 ? blockWidth : hi - lo + level.step[0]) + static_cast<long long>(width) + 2;
        long long columns = 4;
        while (columns < span) columns *= 2;
        if (columns > (1 << 20)) return false;
        if (!pixelRing.start(extent, width, ColumnRing::Strips(strips), std::move(streams),
                             static_cast<int>(columns))) {
            // Some may keep only their last columns by now.
            startLevel(extent, Pos(0, 0));
            if (!makeStreams(extent, streams))
                throw std::logic_error("WinDescriptor::preprocessStrips: a stream is gone");
            return false;
        }
        for (Desc& d : descs) {
            infos.push_back(InfoType());
            d.info = &infos.back();
        }
        level.ringFed = true;
        return true;
    }

    // A new level of the given extent and index base, before its processors run: no lattice
    // yet, caches and maps still those of the level before.
    void startLevel(const Pos& extent, const Pos& lbound) {
        pixelRing.clear();
        level.ringFed = false;
        level.valid = false;
        level.extent = extent;
        level.lbound = lbound;
        level.cachesClear = false;
        level.mappedFirst = level.mappedCount = -1;
        for (Desc& d : descs) d.shared = nullptr;
    }

    // Every geometry's processor run on the image, in order. Throws ovra::Exception at
    // "WinDescriptor::preprocess()" for a geometry without processor.
    template <class P>
    std::vector<InfoType> processorOutputs(const blitz::Array<P, 2>& image) const {
        std::vector<InfoType> outputs;
        for (const Desc& d : descs) {
            if (d.pohist->processor == nullptr)
                throw Exception("WinDescriptor::preprocess()", "Descriptor has no processor");
            outputs.push_back((*d.pohist->processor)(image));
        }
        return outputs;
    }

    // The vector of the block at p of geometry d: from the shared store when there is one and
    // it holds the block or has room for it, else from the descriptor's cache.
    const float* blockAt(const Desc& d, const Pos& p, DescOp& op) const {
        if (d.shared) {
            if (const float* v = d.shared->lookup(p, op)) return v;
            clearCaches();
        }
        return d.cache->lookup(p, op);
    }

    // Empties the block caches before their first use on a level (not while shared stores
    // stand in for them: blockAt does it then, when a store is full).
    void readyCaches() const {
        if (level.ringFed)
            throw std::logic_error(
                "WinDescriptor: a window off the lattice of an image read column by column");
        if (level.cachesClear ||
            std::all_of(descs.begin(), descs.end(), [](const Desc& d) { return d.shared; }))
            return;
        clearCaches();
    }

    void clearCaches() const {
        if (level.cachesClear) return;
        for (const Desc& d : descs) d.cache->clear(level.extent, level.lbound);
        level.cachesClear = true;
    }

    // The window lattice of the level just preprocessed (the one setNextLattice asked for when
    // explicitLattice) and every descriptor's block lattice.
    void setLattice(bool explicitLattice) {
        level.valid = false;
        if (windowStep[0] < 1 || windowStep[1] < 1 || descs.empty()) return;
        for (int a = 0; a < 2; ++a) {
            if (level.extent[a] < winExtent[a] || winExtent[a] < 1) return;
            level.step[a] = windowStep[a];
            if (explicitLattice) {
                // Every window must lie inside the image.
                const long long last = static_cast<long long>(nextFirst[a]) +
                                       static_cast<long long>(nextCount[a] - 1) * windowStep[a] +
                                       winExtent[a];
                if (nextCount[a] < 1 || nextFirst[a] < level.lbound[a] ||
                    last > static_cast<long long>(level.lbound[a]) + level.extent[a])
                    return;
                level.count[a] = nextCount[a];
                level.first[a] = nextFirst[a];
                continue;
            }
            const int n = (level.extent[a] - winExtent[a]) / windowStep[a] + 1;
            level.count[a] = n;
            level.first[a] =
                level.lbound[a] + ((level.extent[a] - winExtent[a]) - (n - 1) * windowStep[a]) / 2;
        }
        for (Desc& d : descs) {
            d.mapped = false;
            if (!d.hasBlocks()) continue;
            if (!d.regular) return;
            const Pos ext = d.pohist->extent();
            for (int a = 0; a < 2; ++a) {
                // Every block of every window must lie inside the level.
                const long long lo = static_cast<long long>(level.first[a]) + d.gridFirst[a];
                const long long hi =
                    static_cast<long long>(level.first[a]) +
                    static_cast<long long>(level.count[a] - 1) * level.step[a] + d.gridFirst[a] +
                    static_cast<long long>(d.gridCount[a] - 1) * d.gridStep[a] + ext[a] - 1;
                if (lo < level.lbound[a] || hi >= level.lbound[a] + level.extent[a] || ext[a] < 1)
                    return;
                const int ws = level.count[a] > 1 ? level.step[a] : 0;
                const int bs = d.gridCount[a] > 1 ? d.gridStep[a] : 0;
                int g = std::gcd(ws, bs);
                if (g == 0) g = 1;
                d.latticeStep[a] = g;
                d.windowUnits[a] = ws / g > 0 ? ws / g : 1;
                d.gridUnits[a] = bs / g > 0 ? bs / g : 1;
            }
            d.mapped = true;
        }
        level.valid = true;
    }

    bool latticeIndex(const Pos& p, int& ix, int& iy) const {
        if (!level.valid) return false;
        int idx[2];
        for (int a = 0; a < 2; ++a) {
            const long long dlt = static_cast<long long>(p[a]) - level.first[a];
            if (dlt < 0 || dlt % level.step[a] != 0) return false;
            const long long i = dlt / level.step[a];
            if (i >= level.count[a]) return false;
            idx[a] = static_cast<int>(i);
        }
        ix = idx[0];
        iy = idx[1];
        return true;
    }

    // The lattice index ranges of the lattice windows among positions; false when there is
    // none. cells gets each position's lattice index (ix, iy) at 2 k, 2 k + 1, or (-1, -1) for
    // a position off the lattice.
    bool latticeRange(const Pos* positions, int n, int& ixMin, int& ixMax, int& iyMin, int& iyMax,
                      std::vector<int>& cells) const {
        bool any = false;
        cells.assign(2 * static_cast<std::size_t>(n), -1);
        for (int k = 0; k < n; ++k) {
            int ix, iy;
            if (!latticeIndex(positions[k], ix, iy)) continue;
            cells[2 * k] = ix;
            cells[2 * k + 1] = iy;
            if (!any) {
                ixMin = ixMax = ix;
                iyMin = iyMax = iy;
                any = true;
            } else {
                ixMin = std::min(ixMin, ix);
                ixMax = std::max(ixMax, ix);
                iyMin = std::min(iyMin, iy);
                iyMax = std::max(iyMax, iy);
            }
        }
        return any;
    }

    // Points every map at the blocks of window rows first .. first + count - 1 (all window
    // columns); keeps the maps when they already hold those rows.
    void mapRows(int first, int count) const {
        if (level.mappedFirst == first && level.mappedCount == count) return;
        // Whole groups of four windows, the narrowest vector the kernels take (the rows past
        // the last one are scored and dropped).
        const int lanes = (count + 3) / 4 * 4;
        for (const Desc& d : descs) {
            if (!d.mapped) continue;
            const int rx = d.windowUnits[0], sx = d.gridUnits[0];
            const int ry = d.windowUnits[1], sy = d.gridUnits[1];
            const int columns = (level.count[0] - 1) * rx + (d.gridCount[0] - 1) * sx + 1;
            const int rows = (count - 1) * ry + (d.gridCount[1] - 1) * sy + 1;
            // The lanes of the last window row's last slot, the furthest read.
            const int perPhase = lanes + ((d.gridCount[1] - 1) * sy) / ry;
            const int bx0 = level.first[0] + d.gridFirst[0];
            const int by0 = level.first[1] + first * level.step[1] + d.gridFirst[1];
            const int kept = (d.gridCount[0] - 1) * sx + 1;
            if (level.ringFed)
                d.map->setLevel(pixelRing, static_cast<int>(&d - descs.data()), bx0,
                                d.latticeStep[0], columns, by0, d.latticeStep[1], rows, ry,
                                perPhase, kept);
            else
                d.map->setLevel(*d.info, bx0, d.latticeStep[0], columns, by0, d.latticeStep[1],
                                rows, ry, perPhase, kept);
        }
        level.mappedFirst = first;
        level.mappedCount = count;
        level.mappedLanes = lanes;
    }

    // Appends to slots, for every slot (jx, jy) of window column ix in slot order (jx, then
    // jy), value 0 of its block for the first mapped window row; the next window rows follow
    // lane by lane. Each block column of the window is asked of the map once (the ring holds
    // exactly the columns one window spans, so every pointer stays valid until the next
    // window column is asked for).
    void appendSlots(const Desc& d, int ix, std::vector<const float*>& slots) const {
        const int ry = d.windowUnits[1], sy = d.gridUnits[1];
        const long perPhase = d.map->stride() / ry;
        for (int jx = 0; jx < d.gridCount[0]; ++jx) {
            const float* col = d.map->column(ix * d.windowUnits[0] + jx * d.gridUnits[0]);
            // Block row ky = jy * sy lies in phase ky % ry at lane ky / ry.
            int phase = 0, lane = 0;
            for (int jy = 0; jy < d.gridCount[1]; ++jy) {
                slots.push_back(col + phase * perPhase + lane);
                phase += sy;
                while (phase >= ry) {
                    phase -= ry;
                    ++lane;
                }
            }
        }
    }

    // s[k] += double(v[k][i]) * w[i] for i = 0 .. n-1 in order, for the kMaxGroup windows k.
    template <class W>
    static void groupDot(const float* const* v, const W* w, int n, double* s) {
        for (int i = 0; i < n; ++i) {
            const double wi = w[i];
            for (int k = 0; k < kMaxGroup; ++k) s[k] += static_cast<double>(v[k][i]) * wi;
        }
    }
#if OVRA_SIMD_X86
    // The same for double weights, two windows per SSE2 register: each lane does the double
    // operations of the plain loop in the same order.
    static void groupDot(const float* const* v, const double* w, int n, double* s) {
        static_assert(kMaxGroup % 2 == 0, "windows go in pairs");
        __m128d acc[kMaxGroup / 2];
        for (int j = 0; j < kMaxGroup / 2; ++j) acc[j] = _mm_loadu_pd(s + 2 * j);
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128d w0 = _mm_set1_pd(w[i]), w1 = _mm_set1_pd(w[i + 1]);
            const __m128d w2 = _mm_set1_pd(w[i + 2]), w3 = _mm_set1_pd(w[i + 3]);
            for (int j = 0; j < kMaxGroup / 2; ++j) {
                const __m128 a = _mm_loadu_ps(v[2 * j] + i), b = _mm_loadu_ps(v[2 * j + 1] + i);
                const __m128 lo = _mm_unpacklo_ps(a, b), hi = _mm_unpackhi_ps(a, b);
                __m128d t = acc[j];
                t = _mm_add_pd(t, _mm_mul_pd(_mm_cvtps_pd(lo), w0));
                t = _mm_add_pd(t, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(lo, lo)), w1));
                t = _mm_add_pd(t, _mm_mul_pd(_mm_cvtps_pd(hi), w2));
                t = _mm_add_pd(t, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(hi, hi)), w3));
                acc[j] = t;
            }
        }
        for (; i < n; ++i) {
            const __m128d wi = _mm_set1_pd(w[i]);
            for (int j = 0; j < kMaxGroup / 2; ++j) {
                const __m128 ab =
                    _mm_unpacklo_ps(_mm_load_ss(v[2 * j] + i), _mm_load_ss(v[2 * j + 1] + i));
                acc[j] = _mm_add_pd(acc[j], _mm_mul_pd(_mm_cvtps_pd(ab), wi));
            }
        }
        for (int j = 0; j < kMaxGroup / 2; ++j) _mm_storeu_pd(s + 2 * j, acc[j]);
    }
#endif

    void checkReady() const {
        if (std::any_of(descs.begin(), descs.end(), [](const Desc& d) { return !d.info; }))
            throw Exception("WinDescriptor::operator()", "No image has been preprocessed");
    }

    std::vector<Desc> descs;
    Pos windowStep = Pos(0, 0);
    // The lattice setNextLattice asked for.
    bool nextLattice = false;
    Pos nextFirst = Pos(0, 0), nextCount = Pos(0, 0);
    mutable Level level;
    // The pixel columns of an image preprocessed with `ring`.
    mutable ColumnRing pixelRing;
};

template <class L, class G>
std::ostream& operator<<(std::ostream& os, const WinDescriptor<L, G>& w) {
    return w.print(os);
}

// Placeholder for a step over the whole window vector: applies nothing, keeps the length.
template <class T = float>
class WinProcessor {
public:
    explicit WinProcessor(int featureLength) : length(featureLength) {}
    virtual ~WinProcessor() {}

    virtual const char* toString() const { return "No Post Processor"; }
    virtual int toMethod() const { return 0; }
    // "No Post Processor, feature length " + length (width 5) + endl.
    virtual std::ostream& print(std::ostream& os) const {
        return os << toString() << ", feature length " << std::setw(5) << length << std::endl;
    }
    // uint8 method code, int32 length.
    virtual BiOStream& print(BiOStream& os) const {
        return os << static_cast<unsigned char>(toMethod()) << length;
    }

    int length;
};

template <class T>
std::ostream& operator<<(std::ostream& os, const WinProcessor<T>& w) {
    return w.print(os);
}

}  // namespace ovra

#endif
