#ifndef OVRA_DENSEGRID_H
#define OVRA_DENSEGRID_H

// Where descriptors are computed: centred grids of box positions, the scale pyramid of an
// image, and the window positions of one pyramid level.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <string>

#include "ovra/domainiter.h"

namespace ovra {

template <int N>
struct DenseGrid;

// Evenly spaced positions of a box of `size` inside [0, extent), `stride` apart and centred:
// n = (extent - size) / stride + 1 positions i * stride + offset, where offset is the smaller
// half of the leftover (extent - size) - (n - 1) * stride. Every box lies inside the extent.
template <>
struct DenseGrid<1> {
    // Returns the n positions (indices 0 .. n-1); empty when size > extent. Throws
    // ovra::Exception at "DenseGrid::get" when stride or size is below 1.
    static blitz::Array<int, 1> get(int extent, int size, int stride);
};

template <>
struct DenseGrid<2> {
    typedef blitz::TinyVector<int, 2> Pos;
    // Array of extent (nx, ny), lower bounds 0, second index fastest, element (i, j) =
    // (x_i, y_j) from the grids of the two dimensions; (0, 0) extent when either is empty.
    // Throws as DenseGrid<1>::get.
    static blitz::Array<Pos, 2> get(const Pos& extent, const Pos& size, const Pos& stride);
};

template <int N>
class ScalePyramid;

// One dimension of the level at scale of an image dimension of extent pixels, as the scale
// pyramid makes it: the single-precision quotient extent / scale truncated toward zero, left a
// float so that a caller can bound it before converting it to int.
float scaledExtent(int extent, float scale);

// The scale levels at which an image is scanned: level i has scale start * ratio^i (single
// precision, repeated multiplication) and extent int(image extent / scale).
template <>
class ScalePyramid<2> {
public:
    typedef blitz::TinyVector<int, 2> Pos;

    // Level i of a pyramid; operator* gives the level's extent.
    class common_iter {
    public:
        common_iter(const ScalePyramid& p, int i) : pyramid(&p), index(i) {}
        Pos operator*() const { return pyramid->sizes(index); }
        float scale() const { return pyramid->scales(index); }
        int level() const { return index; }
        bool operator==(const common_iter& o) const { return index == o.index; }
        bool operator!=(const common_iter& o) const { return index != o.index; }

    protected:
        const ScalePyramid* pyramid;
        int index;
    };

    class iterator : public common_iter {
    public:
        iterator(const ScalePyramid& p, int i) : common_iter(p, i) {}
        // Next level; never moves past levelCount.
        iterator& operator++() {
            if (index < pyramid->levelCount) ++index;
            return *this;
        }
    };

    // ratio must be > 1 (else ovra::Exception at "ScalePyramid::constructor()", "Scale ratio
    // must be greater than 1"). An end scale > 0 at which the image would be smaller than the
    // window prints a warning on standard output and is replaced by 0; an end scale <= 0 becomes
    // min(extent / window). No level when end < start. Throws at "ScalePyramid::constructor()"
    // when the scales would give an unbounded number of levels (start scale 0, for example).
    // warning: where not null, the warning's text is stored there instead (empty when there is
    // none), for a caller whose messages go out in turn with those of other images.
    ScalePyramid(const Pos& extent, const Pos& window, float ratio, float endScale,
                 float startScale, std::string* warning = nullptr);

    iterator begin() const { return iterator(*this, 0); }
    iterator end() const { return iterator(*this, levelCount); }

    int levelCount;
    blitz::Array<float, 1> scales;
    blitz::Array<Pos, 1> sizes;
};

template <int N>
class ImageSlider;

// The top-left corners of all windows of one level: DenseGrid<2>::get(extent, window, stride).
template <>
class ImageSlider<2> {
public:
    typedef blitz::TinyVector<int, 2> Pos;
    typedef blitz::DomainIterBinder<ImageSlider<2>, 2> iterator;

    // Throws as DenseGrid<2>::get for a stride below 1; a level smaller than the window has no
    // position.
    ImageSlider(Pos extent, Pos window, const Pos& stride);

    // Walks the positions column by column (y fastest); not valid at once when there is none.
    // The slider must outlive the iterator.
    iterator begin() const;

    Pos extent, window, stride;
    blitz::Array<Pos, 2> positions;
    int positionCount;
};

}  // namespace ovra

#endif
