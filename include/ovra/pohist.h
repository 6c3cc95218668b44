#ifndef OVRA_POHIST_H
#define OVRA_POHIST_H

// Block orientation histograms: every pixel of a block votes its Gaussian-weighted magnitude
// into a (cell x, cell y, orientation) histogram, spread tri-linearly over the neighbouring
// bins; the histogram is then normalised as one vector.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ovra/descnormalizer.h"
#include "ovra/descprocessor.h"
#include "ovra/exception.h"

namespace ovra {

// Box, bin layout and bins of an N-dimensional histogram. The bins are stored with the last
// index fastest.
template <class Derived, class V, class W, int N>
class GridHistogram {
public:
    typedef blitz::TinyVector<V, N> VecV;
    typedef blitz::TinyVector<int, N> VecI;

    // Box [minimum, minimum + extent) with bins of width bandwidth: ceil(extent / bandwidth)
    // bins per dimension (0 when that is not a finite non-negative count). Bins start at 0.
    GridHistogram(const VecV& min, const VecV& ext, const VecV& bw)
        : minimum(min), extent(ext), bandwidth(bw) {
        VecI n;
        for (int d = 0; d < N; ++d) {
            const float q = std::ceil(ext[d] / bw[d]);
            n[d] = (q >= 0.0f && q < 2147483520.0f) ? static_cast<int>(q) : 0;
        }
        init(n);
    }
    // The same box with the given bin counts (negative counts become 0).
    GridHistogram(const VecV& min, const VecV& ext, const VecV& bw, const VecI& bins)
        : minimum(min), extent(ext), bandwidth(bw) {
        init(bins);
    }

    // Sets every bin to 0.
    void clear() { data = W(0); }

    VecV minimum;
    VecV extent;
    VecV bandwidth;
    VecI nbins;
    blitz::Array<W, N> data;
    VecV centre;
    VecV halfbins;

private:
    void init(const VecI& bins) {
        for (int d = 0; d < N; ++d) {
            nbins[d] = std::max(bins[d], 0);
            centre[d] = static_cast<V>(static_cast<double>(minimum[d]) +
                                       static_cast<double>(extent[d]) * 0.5);
            halfbins[d] = static_cast<V>(static_cast<double>(nbins[d]) * 0.5);
        }
        data.resize(nbins);
        data = W(0);
    }
};

template <int N>
struct Interpolate;

// The eight-corner vote of a three-dimensional histogram.
template <>
struct Interpolate<3> {
    // For the x corner (low, then high) and within it the y corner (low, then high), each only
    // when kept: data(x, y, low_o) += (w_y * w_x) * (1 - f_o) * weight, then the same for the
    // high orientation corner with f_o; low corners weigh 1 - f, high corners f.
    static void linear(blitz::Array<float, 3>& data, const float& weight,
                       const blitz::TinyVector<float, 3>& fraction,
                       const blitz::TinyVector<int, 3>& low, const blitz::TinyVector<int, 3>& high,
                       const blitz::TinyVector<bool, 3>& keepLow,
                       const blitz::TinyVector<bool, 3>& keepHigh) {
        const float wo[2] = {1.0f - fraction[2], fraction[2]};
        for (int cx = 0; cx < 2; ++cx) {
            if (!(cx == 0 ? keepLow[0] : keepHigh[0])) continue;
            const int ix = cx == 0 ? low[0] : high[0];
            const float wx = cx == 0 ? 1.0f - fraction[0] : fraction[0];
            for (int cy = 0; cy < 2; ++cy) {
                if (!(cy == 0 ? keepLow[1] : keepHigh[1])) continue;
                const int iy = cy == 0 ? low[1] : high[1];
                const float wy = cy == 0 ? 1.0f - fraction[1] : fraction[1];
                const float wyx = wy * wx;
                if (keepLow[2]) data(ix, iy, low[2]) += (wyx * wo[0]) * weight;
                if (keepHigh[2]) data(ix, iy, high[2]) += (wyx * wo[1]) * weight;
            }
        }
    }
};

// A histogram with optional periodic axes and interpolated votes. Votes outside a non-periodic
// axis lose their share; periodic axes wrap.
template <class V, class W, int N>
class PrecisionHistogram : public GridHistogram<PrecisionHistogram<V, W, N>, V, W, N> {
public:
    typedef GridHistogram<PrecisionHistogram<V, W, N>, V, W, N> Base;
    typedef typename Base::VecV VecV;
    typedef typename Base::VecI VecI;

    PrecisionHistogram(const VecV& min, const VecV& ext, const VecV& bw,
                       const blitz::TinyVector<bool, N>& periodicAxes)
        : Base(min, ext, bw), periodic(periodicAxes), binoffset(0.5f), period(this->nbins) {}
    PrecisionHistogram(const VecV& min, const VecV& ext, const VecV& bw,
                       const blitz::TinyVector<bool, N>& periodicAxes, const VecI& bins)
        : Base(min, ext, bw, bins), periodic(periodicAxes), binoffset(0.5f), period(this->nbins) {}

    // Continuous bin coordinate: (v - centre) / bandwidth + (halfbins - 0.5), single precision;
    // the centre of bin i maps to i.
    VecV toindex(const VecV& v) const {
        VecV c;
        for (int d = 0; d < N; ++d)
            c[d] = (v[d] - this->centre[d]) / this->bandwidth[d] + (this->halfbins[d] - binoffset);
        return c;
    }

    // Lower and upper bin of coordinate c on axis d, the share of the upper one, and whether
    // each is kept (a periodic axis wraps both; elsewhere a bin outside 0 .. nbins-1 is dropped).
    void corners(int d, float c, int& low, int& high, float& fraction, bool& keepLow,
                 bool& keepHigh) const {
        const float fl = std::floor(c);
        low = static_cast<int>(fl);
        high = static_cast<int>(std::ceil(c));
        fraction = c - static_cast<float>(low);
        if (periodic[d]) {
            const int p = period[d];
            low %= p;
            if (low < 0) low += p;
            high %= p;
            if (high < 0) high += p;
            keepLow = keepHigh = true;
        } else {
            const float lim = static_cast<float>(period[d]) - binoffset;
            keepLow = static_cast<float>(low) >= -binoffset && static_cast<float>(low) < lim;
            keepHigh = static_cast<float>(high) >= -binoffset && static_cast<float>(high) < lim;
        }
    }

    // Adds one interpolated vote of the given weight at point v. Nothing happens when the
    // histogram has no bins or a coordinate is not finite.
    void push(VecV v, W weight) {
        static_assert(N == 3, "interpolated votes are defined for three dimensions");
        for (int d = 0; d < N; ++d)
            if (period[d] <= 0) return;
        const VecV c = toindex(v);
        VecI low, high;
        VecV fraction;
        blitz::TinyVector<bool, N> keepLow, keepHigh;
        for (int d = 0; d < N; ++d) {
            if (!(std::fabs(c[d]) < 1e9f)) return;
            corners(d, c[d], low[d], high[d], fraction[d], keepLow[d], keepHigh[d]);
        }
        Interpolate<3>::linear(this->data, weight, fraction, low, high, keepLow, keepHigh);
    }

    blitz::TinyVector<bool, N> periodic;
    float binoffset;
    VecI period;
};

// The position-orientation histogram of one block geometry. Copies share the scratch storage
// (the bins), so calls on a POHist and its copies must not overlap.
template <class T = float>
class POHist {
public:
    typedef blitz::TinyVector<int, 2> Pos;
    typedef typename DescProcessor<T>::InfoType InfoType;
    typedef PrecisionHistogram<float, float, 3> HistType;

    // Stores the geometry and the (not owned) processor and normaliser, which must outlive the
    // POHist; builds the spatial weights (Gaussian with sigma = extent / (2 wtscale) peaking at
    // extent / 2 when wtscale > 0.001, else 1) and the histogram: numcell.x x numcell.y cells,
    // exactly orientbin orientation bins over 180 (semicircle) or 360 degrees.
    POHist(Pos cellSize, Pos numCell, Pos blockStep, int orientBins, float wtScale, bool semiCircle,
           const DescProcessor<T>* proc, const DescNormalizer<T>* norm)
        : cellsize(cellSize),
          numcell(numCell),
          orientbin(orientBins),
          wtscale(wtScale),
          semicircle(semiCircle),
          processor(proc),
          normalizer(norm),
          length(numCell[0] * numCell[1] * orientBins),
          blockExtent(cellSize[0] * numCell[0], cellSize[1] * numCell[1]),
          blockStride(blockStep),
          last(blockExtent[0] - 1, blockExtent[1] - 1),
          weights(std::max(blockExtent[0], 0), std::max(blockExtent[1], 0)),
          range(static_cast<float>(blockExtent[0]), static_cast<float>(blockExtent[1]),
                semiCircle ? 180.0f : 360.0f),
          binwidth(static_cast<float>(cellSize[0]), static_cast<float>(cellSize[1]),
                   static_cast<float>((semiCircle ? 180.0 : 360.0) / orientBins)),
          histogram(blitz::TinyVector<float, 3>(0.0f, 0.0f, 0.0f), range, binwidth,
                    blitz::TinyVector<bool, 3>(false, false, true),
                    blitz::TinyVector<int, 3>(numCell[0], numCell[1], orientBins)),
          flat(histogram.data.dataFirst(),
               blitz::shape(static_cast<int>(histogram.data.numElements())),
               blitz::neverDeleteData) {
        // Equal to numcell.x * numcell.y * orientbin; 0 for a geometry without bins.
        length = static_cast<int>(histogram.data.numElements());
        fillWeights();
        buildTables();
    }
    POHist(const POHist&) = default;
    // Assignment would copy bins between arrays of different shapes; copies are made by
    // construction only.
    POHist& operator=(const POHist&) = delete;

    // Block size in pixels (cell size x cells per block) and the step between blocks.
    Pos extent() const { return blockExtent; }
    Pos stride() const { return blockStride; }

    // The normalised histogram of the block whose top-left pixel is `position` in the arrays of
    // info (output of `processor`): extent (numcell.x, numcell.y, orientbin), orientation
    // fastest. The array is overwritten by the next call on this POHist or a copy; copy what
    // you need at once. Throws ovra::Exception at "POHist::operator()" when the block does not
    // lie inside both arrays of info.
    const blitz::Array<float, 3>& operator()(Pos position, const InfoType& info) const {
        vote(position, info);
        if (normalizer) normalizer->doit(flat);
        return histogram.data;
    }

    // The same histogram by the straightforward voting loop (weighted magnitudes, then one
    // PrecisionHistogram::push per pixel, x outer and y inner). Same values as operator().
    const blitz::Array<float, 3>& reference(Pos position, const InfoType& info) const {
        checkInside(position, info);
        HistType& h = histogram;
        h.clear();
        for (int x = 0; x < blockExtent[0]; ++x)
            for (int y = 0; y < blockExtent[1]; ++y) {
                const float w = weights(x, y) * info.magnitude(position[0] + x, position[1] + y);
                const float o =
                    static_cast<float>(info.orientation(position[0] + x, position[1] + y));
                h.push(blitz::TinyVector<float, 3>(static_cast<float>(x) + 0.5f,
                                                   static_cast<float>(y) + 0.5f, o),
                       w);
            }
        if (normalizer) normalizer->doit(flat);
        return histogram.data;
    }

    // The nine-line text box of the geometry, the processor and the normaliser. Leaves right
    // adjustment and precision 2 set on the stream.
    std::ostream& print(std::ostream& os) const {
        std::ostringstream ps, ns;
        if (processor) processor->print(ps);
        if (normalizer) normalizer->print(ns);
        os << "Position Orientation Histogram (Boundary Clip)::\n  | Length      " << std::setw(7)
           << length << "    Extent      " << std::setw(3) << std::right << blockExtent[0] << "x"
           << std::setw(3) << std::left << blockExtent[1] << " |\n"
           << "  | Cell Size   " << std::setw(3) << std::right << cellsize[0] << "x" << std::setw(3)
           << std::left << cellsize[1] << "    Number Cell " << std::setw(3) << std::right
           << numcell[0] << "x" << std::setw(3) << std::left << numcell[1] << " |\n"
           << "  | Stride      " << std::setw(3) << std::right << blockStride[0] << "x"
           << std::setw(3) << std::left << blockStride[1] << std::right << "    WeightScale "
           << std::setw(7) << std::setprecision(2) << wtscale << " |\n  | Orient bin  "
           << std::setw(7) << orientbin << "     over range "
           << (semicircle ? "(0-180)" : "(0-360)")
           << " |\n  |--------------------------------------------|\n  | " << std::setw(42)
           << std::left << ps.str() << std::right << " |\n  | " << std::setw(42) << std::left
           << ns.str() << std::right << " |\n  |____________________________________________|\n";
        return os;
    }

    Pos cellsize;
    Pos numcell;
    int orientbin;
    float wtscale;
    bool semicircle;
    const DescProcessor<T>* processor;
    const DescNormalizer<T>* normalizer;
    int length;
    Pos blockExtent;
    Pos blockStride;
    Pos last;
    blitz::Array<float, 2> weights;
    blitz::TinyVector<float, 3> range;
    blitz::TinyVector<float, 3> binwidth;
    mutable HistType histogram;

    // Both orientation corners of one orientation value (wrapped bins and their shares);
    // not valid for a value too far outside the histogram to be binned.
    struct OrientCorner {
        int lo, hi;
        float wlo, whi;
        bool valid;
    };

    // The orientation corners of an orientation of `degrees` (a vote's low and high bin and
    // their shares), as push() computes them.
    OrientCorner orientCorner(int degrees) const {
        const float c =
            (static_cast<float>(degrees) - histogram.centre[2]) / histogram.bandwidth[2] +
            (histogram.halfbins[2] - histogram.binoffset);
        OrientCorner oc;
        oc.lo = oc.hi = 0;
        oc.wlo = oc.whi = 0.0f;
        oc.valid = std::fabs(c) < 1e9f;
        if (!oc.valid) return oc;
        float f;
        bool kl, kh;
        histogram.corners(2, c, oc.lo, oc.hi, f, kl, kh);
        oc.wlo = 1.0f - f;
        oc.whi = f;
        return oc;
    }

    // orientCorner(d) for d = 0 .. size() - 1 (empty for a geometry without bins).
    const std::vector<OrientCorner>& orientTable() const { return tables->orient; }

    // The Gaussian factor of pixel offset t along axis d (0: x, 1: y): exp(-t_d) with t_d as
    // the spatial weights use it, so that weights(x, y) = exp(-(t_x + t_y)); 1 without
    // weighting.
    float axisWeight(int d, int t) const {
        if (!(static_cast<double>(wtscale) > 0.001)) return 1.0f;
        float s, c;
        gaussian(d, s, c);
        return std::exp(-gaussianTerm(static_cast<float>(t) - c, s));
    }

private:
    // One spatial corner of a pixel: offset of its cell's first bin and the weight w_y * w_x.
    struct Corner {
        int bin;
        float w;
    };
    // Tables of a geometry: immutable, shared by copies.
    struct Tables {
        std::vector<int> first;       // per pixel x * ey + y: first corner; one more at the end
        std::vector<Corner> corners;  // x corner outer, y corner inner, low before high
        std::vector<OrientCorner> orient;  // per integer degree 0 .. orient.size() - 1
    };

    // (dt / s) * dt, the exponent of the Gaussian at offset dt from its peak. A weighting scale so
    // large that s = 2 sigma^2 underflows to 0 would make the peak 0 / 0: the peak keeps the
    // exponent 0 (weight 1) as for any other s, every other offset gets an infinite one (weight 0).
    static float gaussianTerm(float dt, float s) {
        if (dt == 0.0f) return 0.0f;
        return s == 0.0f ? std::numeric_limits<float>::infinity() : (dt / s) * dt;
    }

    // The Gaussian of axis d: s = 2 sigma^2 with sigma = extent / (2 wtscale), and its peak c.
    void gaussian(int d, float& s, float& c) const {
        const float sigma = static_cast<float>(blockExtent[d]) / (wtscale + wtscale);
        s = sigma * (sigma * 2.0f);
        c = static_cast<float>(blockExtent[d] / 2.0);
    }

    void fillWeights() {
        if (weights.numElements() == 0) return;
        if (static_cast<double>(wtscale) > 0.001) {
            float s[2], c[2];
            for (int d = 0; d < 2; ++d) gaussian(d, s[d], c[d]);
            for (int x = 0; x < blockExtent[0]; ++x)
                for (int y = 0; y < blockExtent[1]; ++y) {
                    const float dx = static_cast<float>(x) - c[0];
                    const float dy = static_cast<float>(y) - c[1];
                    weights(x, y) = std::exp(-(gaussianTerm(dx, s[0]) + gaussianTerm(dy, s[1])));
                }
        } else {
            weights = 1.0f;
        }
    }

    void buildTables() {
        std::shared_ptr<Tables> t = std::make_shared<Tables>();
        const int ex = std::max(blockExtent[0], 0), ey = std::max(blockExtent[1], 0);
        const bool hasBins = histogram.data.numElements() > 0;
        t->first.reserve(static_cast<size_t>(ex) * ey + 1);
        for (int x = 0; x < ex; ++x)
            for (int y = 0; y < ey; ++y) {
                t->first.push_back(static_cast<int>(t->corners.size()));
                if (!hasBins) continue;
                const blitz::TinyVector<float, 3> c = histogram.toindex(blitz::TinyVector<float, 3>(
                    static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 0.0f));
                int lo[2], hi[2];
                float f[2];
                bool kl[2], kh[2];
                for (int d = 0; d < 2; ++d)
                    histogram.corners(d, c[d], lo[d], hi[d], f[d], kl[d], kh[d]);
                for (int cx = 0; cx < 2; ++cx) {
                    if (!(cx == 0 ? kl[0] : kh[0])) continue;
                    const int ix = cx == 0 ? lo[0] : hi[0];
                    const float wx = cx == 0 ? 1.0f - f[0] : f[0];
                    for (int cy = 0; cy < 2; ++cy) {
                        if (!(cy == 0 ? kl[1] : kh[1])) continue;
                        const int iy = cy == 0 ? lo[1] : hi[1];
                        const float wy = cy == 0 ? 1.0f - f[1] : f[1];
                        Corner k;
                        k.bin = (ix * numcell[1] + iy) * orientbin;
                        k.w = wy * wx;
                        t->corners.push_back(k);
                    }
                }
            }
        t->first.push_back(static_cast<int>(t->corners.size()));
        if (hasBins)
            for (int deg = 0; deg <= 360; ++deg) t->orient.push_back(orientCorner(deg));
        tables = t;
    }

    void checkInside(const Pos& p, const InfoType& info) const {
        const blitz::Array<T, 2>& m = info.magnitude;
        const blitz::Array<int, 2>& o = info.orientation;
        for (int d = 0; d < 2; ++d) {
            const long lo = std::max(m.lbound(d), o.lbound(d));
            const long hi = std::min(m.ubound(d), o.ubound(d));
            if (static_cast<long>(p[d]) < lo || static_cast<long>(p[d]) + last[d] > hi)
                throw Exception("POHist::operator()", "Block lies outside the image");
        }
    }

    // Clears the bins and votes every pixel of the block, x outer and y inner, through the
    // precomputed corner tables: the same float products in the same order as push().
    void vote(const Pos& position, const InfoType& info) const {
        checkInside(position, info);
        float* bins = histogram.data.dataFirst();
        const int nb = static_cast<int>(histogram.data.numElements());
        std::fill(bins, bins + nb, 0.0f);
        if (nb == 0) return;
        const Tables& t = *tables;
        const int ex = blockExtent[0], ey = blockExtent[1];
        const long ms = info.magnitude.stride(1), os = info.orientation.stride(1);
        const unsigned maxDeg = static_cast<unsigned>(t.orient.size() - 1);
        const float* wt = weights.dataFirst();
        const Corner* corners = t.corners.data();
        const int* first = t.first.data();
        for (int x = 0; x < ex; ++x) {
            const T* mag = &info.magnitude(position[0] + x, position[1]);
            const int* ori = &info.orientation(position[0] + x, position[1]);
            const int row = x * ey;
            for (int y = 0; y < ey; ++y) {
                const float w = wt[row + y] * mag[y * ms];
                const int deg = ori[y * os];
                const OrientCorner oc = static_cast<unsigned>(deg) <= maxDeg
                                            ? t.orient[static_cast<unsigned>(deg)]
                                            : orientCorner(deg);
                if (!oc.valid) continue;
                const int end = first[row + y + 1];
                for (int k = first[row + y]; k < end; ++k) {
                    float* b = bins + corners[k].bin;
                    const float wyx = corners[k].w;
                    b[oc.lo] += (wyx * oc.wlo) * w;
                    b[oc.hi] += (wyx * oc.whi) * w;
                }
            }
        }
    }

    std::shared_ptr<const Tables> tables;
    mutable blitz::Array<float, 1> flat;  // the bins as one vector, for the normaliser
};

// Text description of a block geometry (its print).
template <class T>
std::ostream& operator<<(std::ostream& os, const POHist<T>& p) {
    return p.print(os);
}

}  // namespace ovra

#endif
