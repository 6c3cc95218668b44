#ifndef OVRA_RESCALE_H
#define OVRA_RESCALE_H

// Separable resampling filters and image rescaling.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "ovra/imageio.h"

namespace ovra {

// The resampling kernels of rescale.
enum class FilterType : int {
    Box = 0,
    Bilinear = 1,
    Bicubic = 2,
    BSpline = 3,
    CatmullRom = 4,
    Lanczos3 = 5
};

// A resampling kernel: apply(x) is its value at offset x (in source pixels); it is treated as
// zero outside [-support, support].
template <typename T>
class GenericFilter {
public:
    explicit GenericFilter(T support) : support(support) {}
    virtual ~GenericFilter() = default;
    virtual T apply(T x) const = 0;

    T support;
};

// 1 for |x| <= 0.5, else 0.
template <typename T>
class BoxFilter : public GenericFilter<T> {
public:
    BoxFilter() : GenericFilter<T>(T(0.5)) {}
    T apply(T x) const override;
};

// Triangle: 1 - |x| for |x| < 1, else 0.
template <typename T>
class BilinearFilter : public GenericFilter<T> {
public:
    BilinearFilter() : GenericFilter<T>(T(1)) {}
    T apply(T x) const override;
};

// Mitchell-Netravali cubic with parameters B and C; support 2. Evaluated in double.
template <typename T>
class BicubicFilter : public GenericFilter<T> {
public:
    BicubicFilter(T B, T C);
    T apply(T x) const override;

    T P0, P2, P3, Q0, Q1, Q2, Q3;
};

// Cubic B-spline; support 2. Evaluated in double.
template <typename T>
class BSplineFilter : public GenericFilter<T> {
public:
    BSplineFilter() : GenericFilter<T>(T(2)) {}
    T apply(T x) const override;
};

// Catmull-Rom spline; support 2 (its pieces are fixed). Evaluated in double.
template <typename T>
class CatmullRomFilter : public GenericFilter<T> {
public:
    CatmullRomFilter() : GenericFilter<T>(T(2)) {}
    T apply(T x) const override;
};

// Lanczos window of three lobes: sinc(x) * sinc(x / 3) for |x| <= 3, else 0.
template <typename T>
class Lanczos3Filter : public GenericFilter<T> {
public:
    Lanczos3Filter() : GenericFilter<T>(T(3)) {}
    T apply(T x) const override;
};

namespace detail {

// The weights of one resampling pass from srcSize to dstSize pixels along one dimension.
// Row i of weights holds the normalised weights of destination pixel i for source pixels
// ranges(i)[0] .. ranges(i)[1] (inclusive) in its first slots; a row with an empty range
// (ranges(i)[0] > ranges(i)[1]) is all zero.
template <typename T>
class WeightTable {
public:
    // filter: the kernel; dstSize >= 1; srcSize >= 0.
    WeightTable(const GenericFilter<T>& filter, int dstSize, int srcSize);

    T scale;                     // dstSize / srcSize
    int size;                    // dstSize
    T width;                     // half-width of the contributing source interval
    int taps;                    // slots per row: 2 * ceil(width) + 1
    blitz::Array<T, 2> weights;  // (size, taps)
    blitz::Array<blitz::TinyVector<int, 2>, 1> ranges;  // (left, right) per row
};

template <typename T>
inline T clampValue(const T& v, const T& lower, const T& upper) {
    return std::min(std::max(lower, v), upper);
}

template <typename T, int N>
inline blitz::TinyVector<T, N> clampValue(const blitz::TinyVector<T, N>& v,
                                          const blitz::TinyVector<T, N>& lower,
                                          const blitz::TinyVector<T, N>& upper) {
    blitz::TinyVector<T, N> result;
    for (int c = 0; c < N; ++c) result[c] = std::min(std::max(lower[c], v[c]), upper[c]);
    return result;
}

// Clamps every component to [lower, upper] (a NaN component becomes lower).
template <typename T>
struct ValueBounded {
    ValueBounded(const T& lower, const T& upper) : lower(lower), upper(upper) {}
    T operator()(const T& v) const { return clampValue(v, lower, upper); }

    T lower;
    T upper;
};

// Passes values unchanged.
struct ValueUnbounded {
    template <typename T>
    const T& operator()(const T& v) const {
        return v;
    }
};

// Resamples source along y into destination, which the caller has created with the source's
// x extent and the wanted y extent (both arrays indexed from (0, 0)). Equal y extents copy.
// Packed colour images (three floats per pixel, pixels consecutive along y) take a vectorised
// form on the widest vector unit simd::active() allows, with the same result bits as the plain
// loops that handle everything else: every value is 0 plus the products in increasing source
// order, divided by the weight sum, then bounded.
template <typename T, typename Src, typename Dst, typename Policy>
void verticalFilter(const GenericFilter<T>& filter, const blitz::Array<Src, 2>& source,
                    blitz::Array<Dst, 2>& destination, const Policy& policy);

// The same along x: destination has the wanted x extent and the source's y extent (vectorised
// likewise).
template <typename T, typename Src, typename Dst, typename Policy>
void horizontalFilter(const GenericFilter<T>& filter, const blitz::Array<Src, 2>& source,
                      blitz::Array<Dst, 2>& destination, const Policy& policy);

}  // namespace detail

// Rescales image (indexed from (0, 0)) to width x height with the kernel of type, filtering the
// dimension with the smaller scale factor first; only the final pass applies bound. A size
// equal to the image's returns a copy with its own storage (no filtering, no bound).
// Throws ovra::Exception("rescale", "Destination width or height is <= 0") otherwise when
// width or height is below 1, and ovra::Exception("rescale", ...) for an unknown type.
template <typename T, typename Bound>
blitz::Array<T, 2> rescale(const blitz::Array<T, 2>& image, int width, int height, FilterType type,
                           const Bound& bound);

// The same with every component clamped to 0..255; size is (width, height).
ColorImage rescale(const ColorImage& image, const blitz::TinyVector<int, 2>& size, FilterType type);

// Storage kept from one rescale to the next (the levels of pyramid after pyramid): it grows to
// the largest image and scratch space asked for and is never given back before destruction, so
// that the memory of a level is fresh only once per buffer; it also keeps the weight tables
// (RescaleTables, its own or shared). Not to be shared between threads (its tables may be).
// The weight tables of rescale passes (per filter, destination and source size), made once and
// kept for every RescaleBuffer that shares them: the tables of the last few hundred pass
// geometries (every level of a run of equally sized images). Safe to share between threads:
// finding and adding a table takes a lock, and a table in use stays alive until it is no longer
// used.
class RescaleTables {
public:
    RescaleTables();
    ~RescaleTables();
    RescaleTables(const RescaleTables&) = delete;
    RescaleTables& operator=(const RescaleTables&) = delete;

    struct Store;
    Store& store() { return *kept; }

private:
    std::unique_ptr<Store> kept;
};

class RescaleBuffer {
public:
    // With weight tables of its own, or the given ones (shared with other buffers, on other
    // threads too; null: its own).
    RescaleBuffer();
    explicit RescaleBuffer(std::shared_ptr<RescaleTables> tables);
    ~RescaleBuffer();
    RescaleBuffer(const RescaleBuffer&) = delete;
    RescaleBuffer& operator=(const RescaleBuffer&) = delete;

    // An image of the given extent (indexed from (0, 0), pixels consecutive along y) over the
    // buffer's storage, contents undefined: valid until the next call on the buffer or its
    // destruction. Throws ovra::Exception("rescale", ...) for a negative extent.
    ColorImage image(const blitz::TinyVector<int, 2>& extent);
    // At least n floats of scratch space, contents undefined, apart from image(): valid as long.
    float* scratch(std::size_t n);
    // Makes room for images of n floats (3 per pixel) now; images made before are invalid
    // when it grows.
    void reserve(std::size_t n);

    // The kept weight tables (used by rescale).
    RescaleTables& tables() { return *kept; }
    // The tables this buffer used last, found again without the shared tables' lock (used by
    // rescale: the strips of a band ask for the same two tables again and again).
    struct Recent;
    Recent& recent();

private:
    std::unique_ptr<float[]> pixels, spare;
    std::size_t pixelCount = 0, spareCount = 0;
    std::shared_ptr<RescaleTables> kept;
    std::unique_ptr<Recent> lastUsed;
};

// rescale(image, size, type) into storage of `buffer` (which image must not use): the same
// values, in an image valid until the next use of the buffer. A size equal to the image's gives
// the image itself (its storage, not a copy). The buffer keeps room for a level of the image's
// size. Throws as rescale.
ColorImage rescale(const ColorImage& image, const blitz::TinyVector<int, 2>& size, FilterType type,
                   RescaleBuffer& buffer);

class CompactImage;

// rescale(image, size, type, buffer) reading compact (null, empty, or the CompactImage of
// image) instead of image's floats where the pass along x reads the source and the vector unit
// gains from it (AVX2, AVX-512): the same values; a copy four times smaller comes through the
// caches. Throws as rescale, and
// ovra::Exception("rescale", ...) when compact holds a copy of another extent.
ColorImage rescale(const ColorImage& image, const CompactImage* compact,
                   const blitz::TinyVector<int, 2>& size, FilterType type, RescaleBuffer& buffer);

// Columns first .. first + count - 1 and rows top .. top + rows - 1 of rescale(image, compact,
// size, type, buffer) (a rectangle of the level, indexed from (0, 0)): the same values, computed
// for that rectangle only (the pass along y reads only the source rows those rows take). The
// rectangle is a packed image (stride(1) == 1, stride(0) == rows) valid until the next use of the
// buffer, which keeps room for the largest rectangle asked for; a size equal to the image's gives
// the image's pixels, a copy in the buffer except for the full height, where they are the image's
// own columns (its storage, not a copy, packed as the image is). Throws as rescale, and
// ovra::Exception("rescale", ...) when the rectangle does not lie in the level (first < 0,
// count < 1, first + count > size[0], top < 0, rows < 1 or top + rows > size[1]).
ColorImage rescaleRect(const ColorImage& image, const CompactImage* compact,
                       const blitz::TinyVector<int, 2>& size, int first, int count, int top,
                       int rows, FilterType type, RescaleBuffer& buffer);

// rescaleRect of the float image that image (not empty) is the byte copy of, read from the bytes
// alone: the same values. A size equal to the image's gives its pixels widened to floats in the
// buffer. Throws as rescaleRect, and ovra::Exception("rescale", ...) for an empty copy. Reads
// the bytes in both passes' orders where rescaleReadsCompact(); elsewhere it widens the whole
// image to floats first and crops the whole level.
ColorImage rescaleRect(const CompactImage& image, const blitz::TinyVector<int, 2>& size, int first,
                       int count, int top, int rows, FilterType type, RescaleBuffer& buffer);

// Whether that rescale reads a byte copy on this processor (the active vector unit is AVX2 or
// AVX-512): otherwise callers need not make one.
bool rescaleReadsCompact();

extern template class BoxFilter<float>;
extern template class BilinearFilter<float>;
extern template class BicubicFilter<float>;
extern template class BSplineFilter<float>;
extern template class CatmullRomFilter<float>;
extern template class Lanczos3Filter<float>;
extern template class detail::WeightTable<float>;
extern template ColorImage rescale<Color, detail::ValueBounded<Color>>(
    const ColorImage&, int, int, FilterType, const detail::ValueBounded<Color>&);

}  // namespace ovra

#endif
