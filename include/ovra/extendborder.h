#ifndef OVRA_EXTENDBORDER_H
#define OVRA_EXTENDBORDER_H

// Cutting a window out of an image with edge replication where it leaves the image.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace ovra {

// Largest image, in bytes, that the programs build from an image they read by adding a border
// (or enlarging it to a hard example's level): 1 GiB. No buffer of a scan is larger per pixel
// than the colour image itself, so no single allocation of a run passes it, while photographs
// with the usual margins stay well below it (a 6000 x 4000 photograph with margin 16,16 and
// avsize 64,128 becomes 9000 x 6000 pixels, 648 MB).
const long long kMaxBuiltImageBytes = 1LL << 30;

// Bytes of an image of width x height elements of elementBytes bytes each, computed in 64 bits:
// a negative extent or element size counts as 0; a size past the range of long long gives
// LLONG_MAX. Compare the result with kMaxBuiltImageBytes before allocating.
inline long long imageBytes(long long width, long long height, long long elementBytes) {
    width = std::max(width, 0LL);
    height = std::max(height, 0LL);
    elementBytes = std::max(elementBytes, 0LL);
    if (width == 0 || height == 0 || elementBytes == 0) return 0;
    if (width > LLONG_MAX / height) return LLONG_MAX;
    const long long pixels = width * height;
    if (pixels > LLONG_MAX / elementBytes) return LLONG_MAX;
    return pixels * elementBytes;
}

}  // namespace ovra

namespace blitz {

// Returns a new array of extent before + after + 1 (per dimension), base (0, 0), y fastest.
// Element (i, j) shows image position (centre - before + (i, j)) when that lies inside the
// image, otherwise the nearest image pixel: the copied block's outer columns and rows are
// repeated outward (the corners take the block's corner pixels). The image's own lower bounds
// are honoured; it is not changed and shares no storage with the result.
// Negative before/after components count as 0. Where the window misses the image in a
// dimension nothing is copied and the whole result keeps the fill value. Throws
// std::length_error, before allocating, when before + after + 1 exceeds the largest int in a
// dimension (no array has such an extent).
template <typename T>
Array<T, 2> extendBorder(const Array<T, 2>& image, const TinyVector<int, 2>& before,
                         const TinyVector<int, 2>& after, const TinyVector<int, 2>& centre,
                         const T& fill) {
    TinyVector<int, 2> extent;
    long long start[2], lo[2], hi[2];
    bool overlaps = true;
    for (int d = 0; d < 2; ++d) {
        const long long b = std::max(before[d], 0), a = std::max(after[d], 0);
        if (b + a + 1 > INT_MAX) throw std::length_error("extendBorder: window extent too large");
        extent[d] = static_cast<int>(b + a + 1);
        start[d] = static_cast<long long>(centre[d]) - b;
        lo[d] = std::max<long long>(start[d], image.lbound(d));
        hi[d] = std::min<long long>(centre[d] + a, image.ubound(d));
        if (lo[d] > hi[d]) overlaps = false;
    }
    Array<T, 2> result(extent);
    if (!overlaps) {
        result = fill;
        return result;
    }
    // Each result column is the image column nearest to it, its ends repeated: one pass in
    // storage order (y fastest), every element written once.
    const int firstCopied = static_cast<int>(lo[1] - start[1]);
    const int lastCopied = static_cast<int>(hi[1] - start[1]);
    for (int i = 0; i < extent[0]; ++i) {
        const int x = static_cast<int>(std::min(std::max(start[0] + i, lo[0]), hi[0]));
        const T top = image(x, static_cast<int>(lo[1]));
        const T bottom = image(x, static_cast<int>(hi[1]));
        int j = 0;
        for (; j < firstCopied; ++j) result(i, j) = top;
        for (int y = static_cast<int>(lo[1]); j <= lastCopied; ++j, ++y) result(i, j) = image(x, y);
        for (; j < extent[1]; ++j) result(i, j) = bottom;
    }
    return result;
}

}  // namespace blitz

#endif
