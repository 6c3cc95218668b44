#ifndef OVRA_COLUMNRING_H
#define OVRA_COLUMNRING_H

// The preprocessed pixel columns of an image or level made as they are read: the image comes
// strip by strip from the caller, each strip goes through every geometry's column stream, and
// each stream keeps only its last columns in a ring. Nothing of the image or its gradients is
// ever held whole.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <functional>
#include <memory>
#include <vector>

#include "ovra/descprocessor.h"

namespace ovra {

class ColumnRing {
public:
    typedef DescProcessor<float>::ColorImage ColorImage;
    typedef DescProcessor<float>::ColumnStream Stream;
    // strips(first, count): columns first .. first + count - 1 of the image (any index range,
    // valid until the next call).
    typedef std::function<ColorImage(int, int)> Strips;

    ColumnRing() {}
    ColumnRing(const ColumnRing&) = delete;
    ColumnRing& operator=(const ColumnRing&) = delete;

    // Starts an image of the given extent that strips gives width columns at a time (the last
    // strip fewer), left to right, when a column is read: each of `streams` (one per geometry)
    // keeps the last `columns` columns it made (columns: a power of two, at least width + 2).
    // Asks for no strip. False, with the ring empty, when a size does not fit or a stream
    // cannot keep a ring (then none of the streams has been given anything). The storage is
    // kept from image to image.
    bool start(const blitz::TinyVector<int, 2>& extent, int width, Strips strips,
               std::vector<std::unique_ptr<Stream>> streams, int columns);

    // Magnitude and orientation of pixel column px of stream k (height() values each, one
    // after the other), making the strips up to it first. Valid until a later column is read.
    // Throws std::logic_error for a column that has left the ring (the streams made columns
    // of px + columns() or later), one outside the image, a stream that is not there or an
    // empty ring; throws what strips and the streams throw.
    void column(int k, int px, const float*& magnitude, const int*& orientation);

    // Forgets the image: strips and streams are released (the storage is kept). Every read
    // then throws until the next start.
    void clear();

    bool active() const { return !streams.empty(); }
    int columns() const { return ringColumns; }
    int width() const { return extent[0]; }
    int height() const { return extent[1]; }
    int streamCount() const { return static_cast<int>(streams.size()); }

private:
    // Storage of one stream's ring, reused from image to image.
    struct Store {
        std::unique_ptr<float[]> magnitude;
        std::unique_ptr<int[]> orientation;
        std::size_t size = 0;
    };

    Strips strips;
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<Store> stores;
    blitz::TinyVector<int, 2> extent = blitz::TinyVector<int, 2>(0, 0);
    int stripWidth = 0, given = 0, ringColumns = 0;
};

}  // namespace ovra

#endif
