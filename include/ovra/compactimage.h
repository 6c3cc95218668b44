#ifndef OVRA_COMPACTIMAGE_H
#define OVRA_COMPACTIMAGE_H

// A byte-per-component copy of a colour image whose components are all integers 0..255.
// A copy holding whole blocks of 2 MiB lies on huge pages where the system gives them
// (ovra/hugepages.h): a photograph's copy is written once and read for every level.

#include <blitz/tinyvec2.h>

#include <cstdint>
#include <memory>

#include "ovra/colorimage.h"

namespace ovra {

// The components of a colour image, one byte each, in the packed layout of the images that are
// read from files: three bytes per pixel, pixels consecutive along y, column x starting at byte
// 3 * x * height. A quarter of the float image's size, so that the columns of a decoded
// photograph stay in the processor's cache while rescale reads them again for every level.
class CompactImage {
public:
    typedef blitz::TinyVector<int, 2> IVec2;

    // An empty copy (of no image).
    CompactImage() = default;
    // The copy of image (any index range and storage order) when every component is an integer
    // 0..255 (exactly: not -0, 0.5, 256, an infinity or a NaN); otherwise, and for an image
    // without pixels, an empty copy. Reads the image once.
    explicit CompactImage(const ColorImage& image);

    CompactImage(CompactImage&&) = default;
    CompactImage& operator=(CompactImage&&) = default;

    // A copy of the given extent (width, height >= 0) whose 3 * width * height bytes the caller
    // then writes through data(), in the layout above; empty when the extent has no pixels.
    static CompactImage ofExtent(const IVec2& extent);

    // Whether there is no copy (then data() is null and the extent (0, 0)).
    bool empty() const { return !bytes; }
    // (width, height) of the copied image.
    const IVec2& extent() const { return size; }
    // The 3 * width * height bytes.
    const std::uint8_t* data() const { return bytes.get(); }
    std::uint8_t* data() { return bytes.get(); }

private:
    std::unique_ptr<std::uint8_t[]> bytes;
    IVec2 size = IVec2(0, 0);
};

}  // namespace ovra

#endif
