// The code of sharedblocks.h.

#include "ovra/sharedblocks.h"

#include <limits>
#include <stdexcept>

namespace ovra {

const long long SharedBlocks::kMaxPositions;
const std::int32_t SharedBlocks::kEmpty;
const std::int32_t SharedBlocks::kBusy;

// Negative extents and lengths clamp to zero, and positions is multiplied in 64 bits, so extent
// (100, 200) gives 20000 positions.
SharedBlocks::SharedBlocks(Pos extentIn, Pos lbound, int lengthIn, long long rows)
    : extent(std::max(extentIn[0], 0), std::max(extentIn[1], 0)),
      base(lbound),
      length(std::max(lengthIn, 0)),
      positions(static_cast<long long>(extent[0]) * extent[1]) {
    if (positions > kMaxPositions)
        throw std::length_error("SharedBlocks: too many block positions");
    // A negative row count means one row per position; otherwise rows are capped at positions. For
    // example, rows 50 with 20000 positions gives capacity 50.
    capacity = rows < 0 ? positions : std::min(rows, positions);
    slots.reset(new std::atomic<std::int32_t>[static_cast<std::size_t>(positions)]);
    for (long long i = 0; i < positions; ++i) slots[i].store(kEmpty, std::memory_order_relaxed);
    // Not cleared: the rows are written as they are handed out, in order.
    values.reset(new float[static_cast<std::size_t>(capacity) * static_cast<std::size_t>(length)]);
}

long long SharedBlocks::bytes() const {
    // Each slot takes 4 bytes, and each row takes 4 bytes per float.
    return 4 * positions + 4 * capacity * length;
}

// Counts the rows that fit in the bytes left after the slots, returning -1 when the slots alone do
// not fit. Extent (10, 10), length 8 and 1000 bytes give n = 100 and (1000 - 400) / 32 = 18 rows.
long long SharedBlocks::rowsWithin(Pos extent, int length, long long bytes) {
    const long long n = static_cast<long long>(std::max(extent[0], 0)) * std::max(extent[1], 0);
    if (n > kMaxPositions || bytes < 4 * n) return -1;
    if (length <= 0) return n;
    return std::min(n, (bytes - 4 * n) / (4 * static_cast<long long>(length)));
}

// Gives the bytes for one row per position, saturating at the largest long long instead of
// overflowing. Extent (10, 10) with length 8 gives 100 * 36 = 3600.
long long SharedBlocks::bytesFor(Pos extent, int length) {
    const long long positions =
        static_cast<long long>(std::max(extent[0], 0)) * std::max(extent[1], 0);
    if (positions > kMaxPositions) return std::numeric_limits<long long>::max();
    const long long per = 4 + 4 * static_cast<long long>(std::max(length, 0));
    if (positions > 0 && per > std::numeric_limits<long long>::max() / positions)
        return std::numeric_limits<long long>::max();
    return positions * per;
}

}  // namespace ovra
