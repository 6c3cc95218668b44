#ifndef OVRA_SHAREDBLOCKS_H
#define OVRA_SHAREDBLOCKS_H

// The block vectors of one image, shared by the window descriptors of several threads that
// preprocess that image alike: each block position's vector is computed once, by the first
// thread that asks for it, and read by every other, as long as the store has room for it.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "ovra/exception.h"

namespace ovra {

// Writes the first `length` values of v in storage order to row, zeros after v's last value
// (the slot of a block vector in a cache or store).
template <class T, class A>
void storeBlock(T* row, int length, const A& v) {
    const int n = static_cast<int>(std::min<long>(length, v.numElements()));
    if (v.isStorageContiguous()) {
        std::copy(v.dataFirst(), v.dataFirst() + n, row);
    } else {
        int i = 0;
        for (typename A::const_iterator it = v.begin(); i < n; ++it) row[i++] = *it;
    }
    std::fill(row + n, row + length, T(0));
}

class SharedBlocks {
public:
    typedef blitz::TinyVector<int, 2> Pos;

    // A slot for every pixel position of an image of the given extent whose first pixel is
    // `lbound`, every position empty, and room for `rows` vectors of `length` values (at least
    // 0; every position's when rows is negative or more). The vectors are stored one after the
    // other in the order they are computed, so only the pages of the blocks computed are
    // backed. Throws std::length_error for more than kMaxPositions positions and std::bad_alloc
    // when the room cannot be had; callers bound it first with bytesFor or rowsWithin.
    SharedBlocks(Pos extent, Pos lbound, int length, long long rows = -1);
    SharedBlocks(const SharedBlocks&) = delete;
    SharedBlocks& operator=(const SharedBlocks&) = delete;

    // The most positions a store holds (an index of 32 bits a position).
    static const long long kMaxPositions = (1LL << 31) - 16;

    // The bytes a store for every block of such an image takes, in 64 bits: 0 for an empty
    // extent, the largest long long beyond kMaxPositions positions.
    static long long bytesFor(Pos extent, int length);
    // The rows of `length` values a store for such an image has room for in `bytes` besides
    // its slots (at most one a position); -1 when not even the slots fit.
    static long long rowsWithin(Pos extent, int length, long long bytes);
    // The bytes this store takes (its slots and rows).
    long long bytes() const;
    // Whether every position has a row.
    bool complete() const { return capacity == positions; }

    const Pos& imageExtent() const { return extent; }
    const Pos& imageLbound() const { return base; }
    int blockLength() const { return length; }

    // The vector of the block at `position`: op(position) on its first use, from any thread
    // (op returns an array whose first `length` values in storage order are taken, the rest
    // zero); a thread that asks while another computes it waits for that. The pointer stays
    // valid as long as this object. nullptr when the block is not stored and every row is
    // taken (the caller then computes it itself). When op throws, the position stays empty and
    // the exception goes to the caller. Throws ovra::Exception at "CacheDesc::operator()" for
    // a position outside the image.
    template <class Op>
    const float* lookup(const Pos& position, Op& op) {
        std::atomic<std::int32_t>& s = slots[index(position)];
        std::int32_t now = s.load(std::memory_order_acquire);
        while (now < 0) {
            if (full.load(std::memory_order_relaxed)) return nullptr;
            std::int32_t expected = kEmpty;
            if (now == kEmpty &&
                s.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) {
                long long k;
                try {
                    const auto& v = op(position);
                    // A row only for a block computed: at most one a position.
                    k = used.fetch_add(1, std::memory_order_relaxed);
                    if (k >= capacity) {
                        full.store(true, std::memory_order_relaxed);
                        s.store(kEmpty, std::memory_order_release);
                        return nullptr;
                    }
                    storeBlock(row(k), length, v);
                } catch (...) {
                    s.store(kEmpty, std::memory_order_release);
                    throw;
                }
                s.store(static_cast<std::int32_t>(k), std::memory_order_release);
                return row(k);
            }
            std::this_thread::yield();
            now = s.load(std::memory_order_acquire);
        }
        return row(now);
    }

private:
    // A position's slot: the row of its vector, or one of these.
    static const std::int32_t kEmpty = -1, kBusy = -2;

    std::size_t index(const Pos& p) const {
        const long x = static_cast<long>(p[0]) - base[0];
        const long y = static_cast<long>(p[1]) - base[1];
        if (x < 0 || y < 0 || x >= extent[0] || y >= extent[1])
            throw Exception("CacheDesc::operator()", "Block position outside the image");
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(extent[1]) +
               static_cast<std::size_t>(y);
    }

    float* row(long long k) const {
        return values.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(length);
    }

    Pos extent, base;
    int length;
    long long positions, capacity;  // slots, rows
    std::unique_ptr<std::atomic<std::int32_t>[]> slots;
    std::unique_ptr<float[]> values;
    std::atomic<long long> used{0};  // rows handed out (more than capacity once full)
    // Set when a block found no row. (Not used >= capacity: the last row is handed out before
    // its block is stored, and a thread waiting for that block must go on waiting.)
    std::atomic<bool> full{false};
};

}  // namespace ovra

#endif
