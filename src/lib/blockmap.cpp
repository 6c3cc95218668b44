// The code of ovra/blockmap.h: the normalised block histograms of a whole lattice of block
// positions, computed once for all windows that share them.

#include "ovra/blockmap.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "ovra/descnormalizer.h"
#include "ovra/exception.h"

namespace ovra {

namespace {

// The lane form of a normaliser whose arithmetic the lane kernels repeat exactly; false for
// any other normaliser (a class derived from one of these may change doit).
bool normParams(const DescNormalizer<float>* n, lanes::NormParams& s) {
    s.method = 0;
    s.eps = s.maxvalue = s.hyseps = 0.0f;
    if (n == nullptr) return true;
    const std::type_info& t = typeid(*n);
    if (t == typeid(DescNormalizer<float>)) return true;
    if (t == typeid(L1Normalizer<float>) || t == typeid(L2Normalizer<float>) ||
        t == typeid(L1SqrtNormalizer<float>)) {
        s.method = n->toMethod();
        s.eps = static_cast<const L1Normalizer<float>*>(n)->eps;
        return true;
    }
    if (t == typeid(L2HysNormalizer<float>)) {
        const L2HysNormalizer<float>* h = static_cast<const L2HysNormalizer<float>*>(n);
        s.method = 3;
        s.eps = h->eps;
        s.maxvalue = h->maxvalue;
        s.hyseps = h->hyseps;
        return true;
    }
    return false;
}

// Up to this many orientation bins, pass one adds dense pixel columns (cost per pixel grows with
// the bin count); above, it scatters each pixel's two votes.
const int kDenseBins = 24;

}  // namespace

BlockMap::BlockMap(const POHist<float>& h)
    : hist(h),
      exactNorm(normParams(h.normalizer, norm)),
      blockLength(std::max(h.length, 0)),
      nx(h.numcell[0]),
      ny(h.numcell[1]),
      nb(h.orientbin),
      blockExtent(std::max(h.blockExtent[0], 0), std::max(h.blockExtent[1], 0)),
      info(nullptr),
      x0(0),
      gx(1),
      columnCount(0),
      y0(0),
      gy(1),
      rows(0),
      phaseCount(1),
      laneCount(0),
      rowPlanes(0),
      dense(h.orientbin <= kDenseBins) {
    if (blockLength == 0) return;
    const std::size_t most = static_cast<std::size_t>(std::max(blockExtent[0], blockExtent[1]));
    termSrc.resize(blockExtent[0]);
    termPtr.resize(2 * most);
    // The cell corners of every pixel offset along each axis, as the block's voting tables
    // have them, each share multiplied by the Gaussian factor of the offset.
    std::vector<std::vector<AxisCorner>>* corners[2] = {&cornersX, &cornersY};
    for (int d = 0; d < 2; ++d) {
        corners[d]->resize(blockExtent[d]);
        for (int t = 0; t < blockExtent[d]; ++t) {
            const float v = static_cast<float>(t) + 0.5f;
            const float c = hist.histogram.toindex(blitz::TinyVector<float, 3>(v, v, 0.0f))[d];
            int lo, hi;
            float f;
            bool kl, kh;
            hist.histogram.corners(d, c, lo, hi, f, kl, kh);
            const float g = hist.axisWeight(d, t);
            std::vector<AxisCorner>& out = (*corners[d])[t];
            if (kl && 1.0f - f != 0.0f) out.push_back(AxisCorner{lo, (1.0f - f) * g});
            if (kh && f != 0.0f) out.push_back(AxisCorner{hi, f * g});
        }
    }
    // The terms of the sums along x: two cell columns at a time over the offsets that fall in
    // either (each pixel column read once for both), a last odd one alone.
    for (int cx = 0; cx < nx; cx += 2) {
        pairFirst.push_back(static_cast<int>(pairX.size()));
        const bool pair = cx + 1 < nx;
        for (int x = 0; x < blockExtent[0]; ++x) {
            unsigned char use = 0;
            float w0 = 0.0f, w1 = 0.0f;
            for (const AxisCorner& c : cornersX[x]) {
                if (c.cell == cx) {
                    use |= 1;
                    w0 = c.w;
                } else if (pair && c.cell == cx + 1) {
                    use |= 2;
                    w1 = c.w;
                }
            }
            if (use == 0) continue;
            pairX.push_back(x);
            pairUse.push_back(use);
            pairW0.push_back(w0);
            pairW1.push_back(w1);
        }
    }
    pairFirst.push_back(static_cast<int>(pairX.size()));
    // The terms of the sums along y: per cell row, its pixel rows in y order.
    for (int cy = 0; cy < ny; ++cy) {
        cellFirst.push_back(static_cast<int>(cellY.size()));
        for (int y = 0; y < blockExtent[1]; ++y)
            for (const AxisCorner& c : cornersY[y])
                if (c.cell == cy) {
                    cellY.push_back(y);
                    cellW.push_back(c.w);
                }
    }
    cellFirst.push_back(static_cast<int>(cellY.size()));
    cellAt.resize(cellY.size());
}

namespace {

// Throws at "BlockMap::setLevel" unless the sizes are positive and every block of the lattice
// lies within lo .. hi (both inclusive) along each axis.
void checkLattice(const blitz::TinyVector<int, 2>& blockExtent, int bx0, int stepx, int ncols,
                  int by0, int stepy, int nrows, int phases, int lanesPerPhase, int ring,
                  const long long lo[2], const long long hi[2]) {
    if (stepx < 1 || stepy < 1 || ncols < 1 || nrows < 1 || phases < 1 || lanesPerPhase < 1 ||
        static_cast<long long>(phases) * lanesPerPhase < nrows || ring < 1)
        throw Exception("BlockMap::setLevel", "Invalid block lattice");
    const long long lastX = static_cast<long long>(bx0) +
                            static_cast<long long>(ncols - 1) * stepx + blockExtent[0] - 1;
    const long long lastY = static_cast<long long>(by0) +
                            static_cast<long long>(nrows - 1) * stepy + blockExtent[1] - 1;
    const long long first[2] = {bx0, by0}, last[2] = {lastX, lastY};
    for (int d = 0; d < 2; ++d)
        if (first[d] < lo[d] || last[d] > hi[d])
            throw Exception("BlockMap::setLevel", "Block lies outside the image");
}

}  // namespace

void BlockMap::setLevel(const InfoType& levelInfo, int bx0, int stepx, int ncols, int by0,
                        int stepy, int nrows, int phases, int lanesPerPhase, int ring) {
    const blitz::Array<float, 2>& m = levelInfo.magnitude;
    const blitz::Array<int, 2>& o = levelInfo.orientation;
    long long lo[2], hi[2];
    for (int d = 0; d < 2; ++d) {
        lo[d] = std::max(m.lbound(d), o.lbound(d));
        hi[d] = std::min(m.ubound(d), o.ubound(d));
    }
    checkLattice(blockExtent, bx0, stepx, ncols, by0, stepy, nrows, phases, lanesPerPhase, ring, lo,
                 hi);
    info = &levelInfo;
    pixels = nullptr;
    setLattice(bx0, stepx, ncols, by0, stepy, nrows, phases, lanesPerPhase, ring);
}

void BlockMap::setLevel(ColumnRing& ring, int stream, int bx0, int stepx, int ncols, int by0,
                        int stepy, int nrows, int phases, int lanesPerPhase, int kept) {
    if (!ring.active() || stream < 0 || stream >= ring.streamCount())
        throw std::logic_error("BlockMap::setLevel: no pixel columns to vote from");
    const long long lo[2] = {0, 0}, hi[2] = {ring.width() - 1LL, ring.height() - 1LL};
    checkLattice(blockExtent, bx0, stepx, ncols, by0, stepy, nrows, phases, lanesPerPhase, kept, lo,
                 hi);
    info = nullptr;
    pixels = &ring;
    pixelStream = stream;
    setLattice(bx0, stepx, ncols, by0, stepy, nrows, phases, lanesPerPhase, kept);
}

void BlockMap::setLattice(int bx0, int stepx, int ncols, int by0, int stepy, int nrows, int phases,
                          int lanesPerPhase, int ring) {
    nextColumn = 0;
    x0 = bx0;
    gx = stepx;
    columnCount = ncols;
    y0 = by0;
    gy = stepy;
    rows = nrows;
    phaseCount = phases;
    laneCount = lanesPerPhase;
    const int kp = phases * lanesPerPhase;
    // Lane kk of a block reads row offset y of the block at y / gy + kk < kp + (extent - 1) / gy,
    // which also holds every pixel row of the lattice.
    rowPlanes = kp + (blockExtent[1] - 1) / gy;
    for (std::size_t t = 0; t < cellY.size(); ++t)
        cellAt[t] = static_cast<long>(cellY[t] % gy) * rowPlanes + cellY[t] / gy;
    const std::size_t len = static_cast<std::size_t>(blockLength);
    rowsBuf.resize(static_cast<std::size_t>(nx) * nb * gy * rowPlanes);
    if (phases > 1) laneBuf.resize(len * kp);
    normBuf.resize(2 * static_cast<std::size_t>(kp));
    ringBuf.resize(len * kp * ring);
    ringTag.assign(ring, -1);
    // The tables of the level: each orientation's bins as plane offsets (kept while the plane
    // size stays, as it does over several levels), each row's place.
    const long plane = static_cast<long>(gy) * rowPlanes;
    if (plane != tablePlane) {
        bins.clear();
        for (const POHist<float>::OrientCorner& oc : hist.orientTable())
            bins.push_back(planeBins(oc, plane));
        pixelBins.clear();
        if (static_cast<long long>(nb) * plane < std::numeric_limits<int>::max())
            for (const BinPair& b : bins)
                pixelBins.push_back(
                    PixelBin{static_cast<int>(b.lo), static_cast<int>(b.hi), b.wlo, b.whi});
        tablePlane = plane;
    }
    const int height = (rows - 1) * gy + blockExtent[1];
    rowOffset.resize(height);
    for (int u = 0, r = 0, q = 0; u < height; ++u) {
        rowOffset[u] = static_cast<long>(r) * rowPlanes + q;
        if (++r == gy) {
            r = 0;
            ++q;
        }
    }
    if (dense) {
        pixelBuf.resize(static_cast<std::size_t>(blockExtent[0]) * nb * gy * rowPlanes);
        pixelTag.assign(blockExtent[0], std::numeric_limits<long long>::min());
    }
}

const float* BlockMap::column(int kx) {
    if ((info == nullptr && pixels == nullptr) || kx < 0 || kx >= columnCount)
        throw Exception("BlockMap::column", "Column outside the lattice");
    const int ring = static_cast<int>(ringTag.size());
    const int slot = kx % ring;
    float* out = ringBuf.data() + static_cast<std::size_t>(slot) * blockLength * stride();
    if (ringTag[slot] == kx) return out;
    if (pixels == nullptr) {
        ringTag[slot] = -1;
        computeColumn(kx, out);
        ringTag[slot] = kx;
        return out;
    }
    // Pixel columns are read once, in order: the block columns are made in order too.
    if (kx < nextColumn)
        throw std::logic_error("BlockMap::column: block column " + std::to_string(kx) +
                               " asked for out of turn (it has left the ring of " +
                               std::to_string(ring) + " columns)");
    for (; nextColumn <= kx; ++nextColumn) {
        const int at = nextColumn % ring;
        ringTag[at] = -1;
        computeColumn(nextColumn,
                      ringBuf.data() + static_cast<std::size_t>(at) * blockLength * stride());
        ringTag[at] = nextColumn;
    }
    return out;
}

void BlockMap::gradientColumn(int px, const float*& mag, const int*& ori, long& ms, long& os) {
    if (pixels != nullptr) {
        pixels->column(pixelStream, px, mag, ori);
        mag += y0;
        ori += y0;
        ms = os = 1;
        return;
    }
    ms = info->magnitude.stride(1);
    os = info->orientation.stride(1);
    mag = &info->magnitude(px, y0);
    ori = &info->orientation(px, y0);
}

// Pass one: for every pixel row of the column's blocks, the votes of the pixels of the column
// per cell column and orientation bin, the x share and Gaussian factor applied. Rows are stored
// by their remainder modulo the lattice step in y, so that the rows at one offset of all
// blocks lie side by side.
void BlockMap::voteRows(int kx) {
    std::fill(rowsBuf.begin(), rowsBuf.end(), 0.0f);
    const long cellPlanes = static_cast<long>(gy) * rowPlanes * nb;
    const int height = static_cast<int>(rowOffset.size());
    const unsigned maxDeg = static_cast<unsigned>(bins.size()) - 1;
    const BinPair* table = bins.data();
    const long* at = rowOffset.data();
    float* const rowsData = rowsBuf.data();
    for (int x = 0; x < blockExtent[0]; ++x) {
        const std::vector<AxisCorner>& cs = cornersX[x];
        if (cs.empty()) continue;
        const float* mag;
        const int* ori;
        long ms, os;
        gradientColumn(x0 + kx * gx + x, mag, ori, ms, os);
        float* h0 = rowsData + cs[0].cell * cellPlanes;
        const float a0 = cs[0].w;
        // An offset with one corner adds a share of 0 to the same cell a second time.
        float* h1 = cs.size() > 1 ? rowsData + cs[1].cell * cellPlanes : h0;
        const float a1 = cs.size() > 1 ? cs[1].w : 0.0f;
        for (int u = 0; u < height; ++u) {
            const int deg = ori[u * os];
            const BinPair e = static_cast<unsigned>(deg) <= maxDeg ? table[deg] : binPair(deg);
            const float m = mag[u * ms];
            const float tl = m * e.wlo, th = m * e.whi;
            const long lo = e.lo + at[u], hi = e.hi + at[u];
            h0[lo] += a0 * tl;
            h0[hi] += a0 * th;
            h1[lo] += a1 * tl;
            h1[hi] += a1 * th;
        }
    }
}

// The bins of an orientation outside the table (no vote when it cannot be binned).
BlockMap::BinPair BlockMap::binPair(int degrees) const {
    return planeBins(hist.orientCorner(degrees), static_cast<long>(gy) * rowPlanes);
}

// An orientation's bins as offsets of pass-one planes of `plane` values. When both corners
// are one bin (always so with a single orientation bin, whose low and high corner wrap onto
// it), the two shares are joined into the low one and the high one is 0: the pixel columns
// store a pixel's two votes rather than add them, and a second store into the same entry would
// drop the first share. With more bins the corners meet only at a whole-number coordinate,
// whose high share is already 0, so joining changes nothing there.
BlockMap::BinPair BlockMap::planeBins(const POHist<float>::OrientCorner& oc, long plane) {
    if (!oc.valid) return BinPair{0, 0, 0.0f, 0.0f};
    if (oc.lo == oc.hi) return BinPair{oc.lo * plane, oc.hi * plane, oc.wlo + oc.whi, 0.0f};
    return BinPair{oc.lo * plane, oc.hi * plane, oc.wlo, oc.whi};
}

// The votes of pixel column px over the rows of the lattice, in the layout of pass one: bin b of
// row u at (b * gy + u % gy) * rowPlanes + u / gy; a pixel's two shares in its two bins, every
// other entry 0. Each pixel column is made once for all block columns that hold it.
const float* BlockMap::pixelColumn(int px) {
    const int entries = blockExtent[0];
    const int slot = static_cast<int>((static_cast<long long>(px) - x0) % entries);
    const std::size_t size = static_cast<std::size_t>(nb) * gy * rowPlanes;
    float* d = pixelBuf.data() + slot * size;
    if (pixelTag[slot] == px) return d;
    std::fill(d, d + size, 0.0f);
    const int height = static_cast<int>(rowOffset.size());
    const unsigned maxDeg = static_cast<unsigned>(bins.size()) - 1;
    const float* mag;
    const int* ori;
    long ms, os;
    gradientColumn(px, mag, ori, ms, os);
    const BinPair* table = bins.data();
    const long* at = rowOffset.data();
    // Each entry belongs to one pixel: plain stores, the high bin first, so that the high share
    // of 0 that planeBins leaves when both corners are one bin does not overwrite the low share
    // (the whole vote). The pixels whose orientation lies outside the table come in a second
    // loop, which keeps the first free of calls.
    // The rows are taken phase by phase (rows u with the same u % gy), whose entries lie one
    // after the other: no offset table, and bins in 32 bits when they fit.
    bool outside = false;
    const bool compact = !pixelBins.empty();
    for (int u = 0; !compact && u < height; ++u) {
        const int deg = ori[u * os];
        if (static_cast<unsigned>(deg) > maxDeg) {
            outside = true;
            continue;
        }
        const BinPair& e = table[deg];
        const float m = mag[u * ms];
        float* row = d + at[u];
        row[e.hi] = m * e.whi;
        row[e.lo] = m * e.wlo;
    }
    const PixelBin* small = pixelBins.data();
    for (int r = 0; compact && r < gy && r < height; ++r) {
        const int* o = ori + r * os;
        const float* g = mag + r * ms;
        float* row = d + static_cast<long>(r) * rowPlanes;
        const long oStep = gy * os, gStep = gy * ms;
        for (int u = r; u < height; u += gy, o += oStep, g += gStep, ++row) {
            const int deg = *o;
            if (static_cast<unsigned>(deg) > maxDeg) {
                outside = true;
                continue;
            }
            const PixelBin e = small[deg];
            const float m = *g;
            row[e.hi] = m * e.whi;
            row[e.lo] = m * e.wlo;
        }
    }
    for (int u = 0; outside && u < height; ++u) {
        const int deg = ori[u * os];
        if (static_cast<unsigned>(deg) <= maxDeg) continue;
        const BinPair e = binPair(deg);
        const float m = mag[u * ms];
        float* row = d + at[u];
        row[e.hi] = m * e.whi;
        row[e.lo] = m * e.wlo;
    }
    pixelTag[slot] = px;
    return d;
}

// Pass one with dense pixel columns: each cell column is the sum of the pixel columns that fall
// in it, each times the x share and Gaussian factor of its offset, in offset order (the same
// products and sums in the same order as voteRows).
void BlockMap::voteRowsDense(int kx) {
    const long cellPlanes = static_cast<long>(nb) * gy * rowPlanes;
    const lanes::Kernels& k = lanes::kernels();
    // Every pixel column of the block column at once: the ring holds them all.
    for (int x = 0; x < blockExtent[0]; ++x)
        termSrc[x] = cornersX[x].empty() ? nullptr : pixelColumn(x0 + kx * gx + x);
    for (int cx = 0, p = 0; cx < nx; cx += 2, ++p) {
        const int first = pairFirst[p], terms = pairFirst[p + 1] - first;
        for (int t = 0; t < terms; ++t) termPtr[t] = termSrc[pairX[first + t]];
        float* dst = rowsBuf.data() + cx * cellPlanes;
        if (cx + 1 < nx)
            k.termSums2(dst, dst + cellPlanes, termPtr.data(), pairW0.data() + first,
                        pairW1.data() + first, pairUse.data() + first, terms,
                        static_cast<int>(cellPlanes));
        else
            k.termSums(dst, 0, termPtr.data(), 0, pairW0.data() + first, terms, 1,
                       static_cast<int>(cellPlanes));
    }
}

// Pass two: every block of the column adds, for each of its pixel rows, that row's votes into
// the cells the row falls in (y share and Gaussian factor); all blocks at once, one lane each.
void BlockMap::computeColumn(int kx, float* out) {
    if (blockLength == 0) return;
    if (dense)
        voteRowsDense(kx);
    else
        voteRows(kx);
    const int kp = phaseCount * laneCount;
    float* dst = phaseCount > 1 ? laneBuf.data() : out;
    const lanes::Kernels& k = lanes::kernels();
    const long plane = static_cast<long>(gy) * rowPlanes;
    // Each cell of every block: the rows of the cell in y order, all bins and blocks at once.
    for (int cy = 0; cy < ny; ++cy) {
        const int first = cellFirst[cy], terms = cellFirst[cy + 1] - first;
        for (int cx = 0; cx < nx; ++cx) {
            const float* cell = rowsBuf.data() + static_cast<long>(cx) * nb * plane;
            for (int t = 0; t < terms; ++t) termPtr[t] = cell + cellAt[first + t];
            k.termSums(dst + static_cast<long>(cx * ny + cy) * nb * kp, kp, termPtr.data(), plane,
                       cellW.data() + first, terms, nb, kp);
        }
    }
    normalise(dst);
    if (phaseCount > 1)
        for (int i = 0; i < blockLength; ++i) {
            const float* src = dst + static_cast<long>(i) * kp;
            float* row = out + static_cast<long>(i) * kp;
            for (int kk = 0; kk < kp; ++kk)
                row[(kk % phaseCount) * laneCount + kk / phaseCount] = src[kk];
        }
}

void BlockMap::normalise(float* v) {
    const int kp = phaseCount * laneCount;
    if (exactNorm) {
        lanes::kernels().normalise(v, blockLength, kp, kp, norm, normBuf.data());
        return;
    }
    // Any other normaliser: block by block through its own doit.
    blitz::Array<float, 1> one(blockLength);
    for (int kk = 0; kk < kp; ++kk) {
        for (int i = 0; i < blockLength; ++i) one(i) = v[static_cast<long>(i) * kp + kk];
        hist.normalizer->doit(one);
        for (int i = 0; i < blockLength; ++i) v[static_cast<long>(i) * kp + kk] = one(i);
    }
}

}  // namespace ovra
