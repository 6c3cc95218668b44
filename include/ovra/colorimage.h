#ifndef OVRA_COLORIMAGE_H
#define OVRA_COLORIMAGE_H

// Colour pixels and colour images: the array types every image operation shares.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

namespace ovra {

// One colour pixel (R, G, B), components 0 to 255.
template <typename T>
using ColorT = blitz::TinyVector<T, 3>;
using Color = ColorT<float>;
using IntColor = ColorT<int>;

// A colour image indexed (x, y): extent (width, height), row 0 at the top. Images read from
// files, rescaled or padded start at (0, 0) and are stored with y varying fastest.
template <typename T>
using ColorImageT = blitz::Array<ColorT<T>, 2>;
using ColorImage = ColorImageT<float>;
using IntColorImage = ColorImageT<int>;

}  // namespace ovra

#endif
