// The code of ovra/columnring.h: preprocessed pixel columns made as they are read.

#include "ovra/columnring.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace ovra {

// Rejects a bad request only after clear(), so a false return leaves no strips or streams behind.
// The ring width must be a power of two of at least 4, and it must exceed the strip width by at
// least 2. The stores are kept across calls and grow only when too small; each stream is then
// handed its store through keepLast.
bool ColumnRing::start(const blitz::TinyVector<int, 2>& size, int width, Strips next,
                       std::vector<std::unique_ptr<Stream>> given_streams, int columns) {
    clear();
    // The power-of-two test clears the lowest set bit: 8 & 7 = 0 passes, while 12 & 11 = 8 fails.
    if (size[0] < 1 || size[1] < 1 || width < 1 || columns < 4 || (columns & (columns - 1)) != 0 ||
        static_cast<long long>(width) + 2 > columns || given_streams.empty() || !next)
        return false;
    // Each ring slot holds one whole column of size[1] values, so the ring needs columns * size[1]
    // entries.
    const std::size_t need = static_cast<std::size_t>(columns) * static_cast<std::size_t>(size[1]);
    if (stores.size() < given_streams.size()) stores.resize(given_streams.size());
    for (std::size_t k = 0; k < given_streams.size(); ++k) {
        Store& s = stores[k];
        if (s.size < need) {
            s.magnitude.reset();
            s.orientation.reset();
            // Zeroing the size before the new allocation keeps it at 0 if either new throws,
            // matching the now-empty pointers.
            s.size = 0;
            s.magnitude.reset(new float[need]);
            s.orientation.reset(new int[need]);
            s.size = need;
        }
        if (!given_streams[k] ||
            !given_streams[k]->keepLast(columns, s.magnitude.get(), s.orientation.get()))
            return false;
    }
    strips = std::move(next);
    streams = std::move(given_streams);
    extent = size;
    stripWidth = width;
    given = 0;
    ringColumns = columns;
    return true;
}

void ColumnRing::column(int k, int px, const float*& magnitude, const int*& orientation) {
    if (k < 0 || k >= static_cast<int>(streams.size()) || px < 0 || px >= extent[0])
        throw std::logic_error("ColumnRing::column: column " + std::to_string(px) + " of stream " +
                               std::to_string(k) + " is not in the image");
    Stream& s = *streams[k];
    // Columns are made on demand. Every strip goes to all streams, so they all advance together
    // even though only stream k is waited on.
    while (s.made() <= px) {
        if (given >= extent[0])
            throw std::logic_error("ColumnRing::column: the streams made no column " +
                                   std::to_string(px));
        // The last strip is cut short: with extent 100, strip width 32 and 96 columns given, it is
        // 4 wide.
        const int n = std::min(stripWidth, extent[0] - given);
        const ColorImage strip = strips(given, n);
        for (const std::unique_ptr<Stream>& t : streams) t->add(strip, given);
        given += n;
        // The image is complete: nothing more to ask of the caller.
        if (given == extent[0]) strips = nullptr;
    }
    // Only the newest ringColumns columns survive. With 40 made and a ring of 16, any px below 24
    // has been overwritten.
    if (px < s.made() - ringColumns)
        throw std::logic_error("ColumnRing::column: column " + std::to_string(px) +
                               " has left the ring of " + std::to_string(ringColumns) +
                               " columns (made up to " + std::to_string(s.made() - 1) + ")");
    // With a ring of 16, column 37 sits in slot 37 & 15 = 5, at offset 5 * extent[1].
    const std::size_t at =
        static_cast<std::size_t>(px & (ringColumns - 1)) * static_cast<std::size_t>(extent[1]);
    magnitude = stores[k].magnitude.get() + at;
    orientation = stores[k].orientation.get() + at;
}

// The stores stay allocated so a later start() can reuse them.
void ColumnRing::clear() {
    strips = nullptr;
    streams.clear();
    extent = blitz::TinyVector<int, 2>(0, 0);
    stripWidth = given = ringColumns = 0;
}

}  // namespace ovra
