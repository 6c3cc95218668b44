// The code of ovra/densegrid.h: where descriptors are computed: centred grids of box positions and
// the scale pyramid.

#include "ovra/densegrid.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "ovra/exception.h"

namespace ovra {

// Places as many boxes as fit and centres the spare space. With extent 100, size 30 and stride 20:
// n = 70 / 20 + 1 = 4 and offset = (70 - 60) / 2 = 5, giving 5, 25, 45 and 65. An extent smaller
// than the box gives no positions.
blitz::Array<int, 1> DenseGrid<1>::get(int extent, int size, int stride) {
    if (stride < 1) throw Exception("DenseGrid::get", "Grid stride must be at least 1");
    if (size < 1) throw Exception("DenseGrid::get", "Grid box size must be at least 1");
    if (extent < size) return blitz::Array<int, 1>(0);
    const int n = (extent - size) / stride + 1;
    const int offset = ((extent - size) - (n - 1) * stride) / 2;
    blitz::Array<int, 1> grid(n);
    for (int i = 0; i < n; ++i) grid(i) = i * stride + offset;
    return grid;
}

// The grid is the product of the two axes' positions. If either axis has none, the result is 0 by
// 0.
blitz::Array<DenseGrid<2>::Pos, 2> DenseGrid<2>::get(const Pos& extent, const Pos& size,
                                                     const Pos& stride) {
    const blitz::Array<int, 1> gx = DenseGrid<1>::get(extent[0], size[0], stride[0]);
    const blitz::Array<int, 1> gy = DenseGrid<1>::get(extent[1], size[1], stride[1]);
    const int nx = gx.extent(0), ny = gy.extent(0);
    if (nx == 0 || ny == 0) return blitz::Array<Pos, 2>(0, 0);
    blitz::Array<Pos, 2> grid(nx, ny);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) grid(i, j) = Pos(gx(i), gy(j));
    return grid;
}

float scaledExtent(int extent, float scale) {
    // Truncation toward zero: 640 / 3.583 gives 178.
    return std::trunc(static_cast<float>(extent) / scale);
}

// levelCount starts at 0, so an early return leaves an empty pyramid.
ScalePyramid<2>::ScalePyramid(const Pos& extent, const Pos& window, float ratio, float endScale,
                              float startScale, std::string* warning)
    : levelCount(0) {
    if (warning) warning->clear();
    if (!(ratio > 1.0f))
        throw Exception("ScalePyramid::constructor()", "Scale ratio must be greater than 1");
    // An end scale that would shrink the image below the window in either axis is reported and
    // then replaced by the computed one.
    if (endScale > 0.0f) {
        // int(extent / endScale) < window, compared before truncation so that a tiny end
        // scale cannot overflow the conversion.
        int tooSmall = 0;
        for (int d = 0; d < 2; ++d)
            if (static_cast<float>(extent[d]) / endScale < static_cast<float>(window[d]))
                ++tooSmall;
        if (tooSmall != 0) {
            const char* const text =
                " Scaling using end scale will create too small image. Changing\n"
                " to appropiate end scale\n";
            if (warning)
                *warning = text;
            else
                std::cout << text;
            endScale = 0.0f;
        }
    }
    // The largest scale at which the window still fits in both axes. For a 640 by 480 image and a
    // 64 by 128 window, sx = 10 and sy = 3.75, so 3.75 is used.
    if (endScale <= 0.0f) {
        const float sx = static_cast<float>(extent[0]) / static_cast<float>(window[0]);
        const float sy = static_cast<float>(extent[1]) / static_cast<float>(window[1]);
        endScale = sx < sy ? sx : sy;
    }
    const float q = std::log(endScale / startScale) / std::log(ratio);
    // With start 1, end 3.75 and ratio 1.2: q = 1.3218 / 0.1823 = 7.25, giving 8 levels (scales 1
    // up to 1.2^7 = 3.583).
    const float levels = std::floor(q) + 1.0f;
    if (!(levels >= 1.0f)) return;  // none (also when q is not a number)
    if (!(levels < static_cast<float>(std::numeric_limits<int>::max())))
        throw Exception("ScalePyramid::constructor()",
                        "Scale range gives an unbounded number of levels");
    levelCount = static_cast<int>(levels);
    scales.resize(levelCount);
    sizes.resize(levelCount);
    float power = 1.0f;
    for (int i = 0; i < levelCount; ++i) {
        scales(i) = startScale * power;
        for (int d = 0; d < 2; ++d) {
            const float size = scaledExtent(extent[d], scales(i));
            // Checked before the conversion to int, which would otherwise overflow.
            if (!(size < 2147483520.0f))  // largest float below 2^31
                throw Exception("ScalePyramid::constructor()",
                                "Scale range gives levels too large to represent");
            sizes(i)[d] = static_cast<int>(size);
        }
        power *= ratio;
    }
}

ImageSlider<2>::ImageSlider(Pos ext, Pos win, const Pos& str)
    : extent(ext),
      window(win),
      stride(str),
      positions(DenseGrid<2>::get(ext, win, str)),
      positionCount(positions.extent(0) * positions.extent(1)) {}

// The iterator steps one index at a time from (0, 0) to the last grid index. An empty grid gives a
// last index of (-1, -1).
ImageSlider<2>::iterator ImageSlider<2>::begin() const {
    return iterator(*this, Pos(0, 0), Pos(positions.extent(0) - 1, positions.extent(1) - 1),
                    Pos(1, 1));
}

}  // namespace ovra
