#ifndef RAVELO_SHAREDIMAGE_H
#define RAVELO_SHAREDIMAGE_H

// An image shared read-only by the jobs of a multi-threaded scan or extraction.

#include <blitz/array.h>

#include <utility>

#include "ovra/compactimage.h"
#include "ovra/imageio.h"
#include "ovra/rescale.h"

// Holds the image; each job makes its own array over the pixels with view(), so that no array
// (and no reference count) is shared between threads. Made, held and released by the caller's
// thread only. It may also hold the image's byte copy (CompactImage), which rescale reads
// instead of the floats, or hold only that copy.
class SharedImage {
public:
    typedef blitz::TinyVector<int, 2> IVec2;

    // Only the byte copy (not empty) of an image.
    explicit SharedImage(ovra::CompactImage bytes)
        : SharedImage(ovra::ColorImage(), std::move(bytes)) {
        shape = this->bytes.extent();
    }

    // bytes: empty, or the byte copy of image.
    explicit SharedImage(const ovra::ColorImage& image,
                         ovra::CompactImage bytes = ovra::CompactImage())
        : image(image),
          bytes(std::move(bytes)),
          shape(this->image.shape()),
          stride(this->image.stride()),
          storage(this->image.ordering(),
                  blitz::TinyVector<bool, 2>(this->image.isRankStoredAscending(0),
                                             this->image.isRankStoredAscending(1))),
          first(this->image.numElements() > 0 ? this->image.dataFirst() : nullptr) {
        storage.setBase(this->image.base());
    }
    // A new array over the held pixels, which it does not own: valid while this object lives
    // (empty when it holds only the byte copy).
    ovra::ColorImage view() const {
        if (!floats()) return ovra::ColorImage();
        return ovra::ColorImage(const_cast<ovra::Color*>(first), shape, stride,
                                blitz::neverDeleteData, storage);
    }
    IVec2 extent() const { return shape; }
    // Whether it holds the float image (else only the byte copy).
    bool floats() const { return first != nullptr; }
    // The byte copy of the image for rescale (empty when there is none).
    const ovra::CompactImage* compact() const { return &bytes; }
    // Columns first .. first + count - 1 and rows top .. top + rows - 1 of the image's bilinear
    // level of `size` (ovra::rescaleRect, from the floats or, without them, the byte copy alone),
    // valid until the next use of buffer. Throws as ovra::rescaleRect.
    ovra::ColorImage levelRect(const IVec2& size, int first, int count, int top, int rows,
                               ovra::RescaleBuffer& buffer) const {
        return floats() ? ovra::rescaleRect(view(), compact(), size, first, count, top, rows,
                                            ovra::FilterType::Bilinear, buffer)
                        : ovra::rescaleRect(bytes, size, first, count, top, rows,
                                            ovra::FilterType::Bilinear, buffer);
    }

private:
    ovra::ColorImage image;  // touched by the caller's thread only
    ovra::CompactImage bytes;
    IVec2 shape;
    blitz::TinyVector<blitz::diffType, 2> stride;
    blitz::GeneralArrayStorage<2> storage;
    const ovra::Color* first;
};

#endif
