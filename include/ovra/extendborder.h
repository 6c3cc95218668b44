#ifndef OVRA_EXTENDBORDER_H
#define OVRA_EXTENDBORDER_H

// Cutting a window out of an image with edge replication where it leaves the image.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <algorithm>

namespace blitz {

// Returns a new array of extent before + after + 1 (per dimension), base (0, 0), y fastest.
// Element (i, j) shows image position (centre - before + (i, j)) when that lies inside the
// image, otherwise the nearest image pixel: the copied block's outer columns and rows are
// repeated outward (the corners take the block's corner pixels). The image's own lower bounds
// are honoured; it is not changed and shares no storage with the result.
// Negative before/after components count as 0. Where the window misses the image in a
// dimension nothing is copied and the whole result keeps the fill value.
template <typename T>
Array<T, 2> extendBorder(const Array<T, 2>& image, const TinyVector<int, 2>& before,
                         const TinyVector<int, 2>& after, const TinyVector<int, 2>& centre,
                         const T& fill) {
    TinyVector<int, 2> b, a, extent;
    for (int d = 0; d < 2; ++d) {
        b[d] = std::max(before[d], 0);
        a[d] = std::max(after[d], 0);
        extent[d] = b[d] + a[d] + 1;
    }
    Array<T, 2> result(extent);
    result = fill;

    TinyVector<int, 2> start, lo, hi, dlo, dhi;
    bool overlaps = true;
    for (int d = 0; d < 2; ++d) {
        start[d] = centre[d] - b[d];
        lo[d] = std::max(start[d], image.lbound(d));
        hi[d] = std::min(centre[d] + a[d], image.ubound(d));
        if (lo[d] > hi[d]) overlaps = false;
        dlo[d] = lo[d] - start[d];
        dhi[d] = (hi[d] - lo[d]) + dlo[d];
    }
    if (!overlaps) return result;

    for (int x = lo[0]; x <= hi[0]; ++x)
        for (int y = lo[1]; y <= hi[1]; ++y) result(x - start[0], y - start[1]) = image(x, y);

    const Range all = Range::all();
    for (int x = 0; x < dlo[0]; ++x) result(x, all) = result(dlo[0], all);
    for (int y = 0; y < dlo[1]; ++y) result(all, y) = result(all, dlo[1]);
    for (int x = dhi[0] + 1; x < extent[0]; ++x) result(x, all) = result(x - 1, all);
    for (int y = dhi[1] + 1; y < extent[1]; ++y) result(all, y) = result(all, y - 1);
    return result;
}

}  // namespace blitz

#endif
