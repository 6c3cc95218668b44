// Tests of ovra/sharedblocks.h: block vectors computed once for several threads.

#include "ovra/sharedblocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ovra/exception.h"

typedef blitz::TinyVector<int, 2> Pos;

namespace {

// A block computation that counts its calls per position and gives `values` values derived
// from the position (fewer than the store's length, so that the rest must be zeros).
struct CountingOp {
    Pos extent, lbound;
    int values;
    std::vector<std::atomic<int>>* calls;
    mutable blitz::Array<float, 3> out;
    const blitz::Array<float, 3>& operator()(const Pos& p) {
        // Flattens the position row-major relative to lbound, so with lbound (-5, 3) and extent[1]
        // 23 the position (-5, 3) counts at index 0 and (-4, 3) at index 23.
        ++(*calls)[static_cast<std::size_t>((p[0] - lbound[0]) * extent[1] + (p[1] - lbound[1]))];
        out.resize(1, 1, values);
        // Only `values` entries are written, and every one encodes its position and lane, so a
        // wrong or stale block shows up as a mismatch.
        for (int i = 0; i < values; ++i) out(0, 0, i) = 1000.0f * p[0] + p[1] + 0.25f * i;
        return out;
    }
};

}  // namespace

TEST(SharedBlocks, EveryBlockIsComputedOnceWhicheverThreadsAskForIt) {
    const Pos extent(37, 23), lbound(-5, 3);
    const int length = 7, values = 5;
    ovra::SharedBlocks store(extent, lbound, length);
    std::vector<std::atomic<int>> calls(static_cast<std::size_t>(extent[0] * extent[1]));
    // The atomics are zeroed one by one before any thread starts counting.
    for (auto& c : calls) c = 0;
    std::atomic<int> wrong{0};
    // Eight threads ask for every position, each in its own order, several times.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t]() {
            CountingOp op{extent, lbound, values, &calls, {}};
            for (int round = 0; round < 3; ++round)
                for (int k = 0; k < extent[0] * extent[1]; ++k) {
                    // The odd multipliers 1 to 15 share no factor with 851 = 23 * 37, so each
                    // thread visits all 851 positions once per round, only starting at an offset
                    // of 13t.
                    const int m = (k * (2 * t + 1) + 13 * t) % (extent[0] * extent[1]);
                    const Pos p(lbound[0] + m / extent[1], lbound[1] + m % extent[1]);
                    const float* v = store.lookup(p, op);
                    for (int i = 0; i < length; ++i) {
                        // Lanes from `values` up to `length` were never written by the op, so the
                        // store must give zeros there.
                        const float want = i < values ? 1000.0f * p[0] + p[1] + 0.25f * i : 0.0f;
                        if (v[i] != want) ++wrong;
                    }
                }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Eight threads times three rounds ask for each position 24 times, yet each must have caused
    // exactly one call.
    for (std::size_t k = 0; k < calls.size(); ++k) ASSERT_EQ(calls[k].load(), 1) << k;
}

TEST(SharedBlocks, AFullStoreKeepsItsBlocksAndLeavesTheOthersToTheAsker) {
    const Pos extent(41, 29), lbound(0, 0);
    const int length = 6, values = 6;
    const long long rows = 300;
    ovra::SharedBlocks store(extent, lbound, length, rows);
    EXPECT_FALSE(store.complete());
    // The expected size is 4 bytes per position plus `rows` rows of `length` floats: 4 * 1189 + 4
    // * 300 * 6 = 11956.
    EXPECT_EQ(store.bytes(), 4LL * 41 * 29 + 4 * rows * length);
    std::vector<std::atomic<int>> calls(static_cast<std::size_t>(extent[0] * extent[1]));
    for (auto& c : calls) c = 0;
    std::atomic<int> wrong{0}, missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t]() {
            CountingOp op{extent, lbound, values, &calls, {}};
            for (int k = 0; k < extent[0] * extent[1]; ++k) {
                const int m = (k * (2 * t + 1) + 5 * t) % (extent[0] * extent[1]);
                const Pos p(m / extent[1], m % extent[1]);
                const float* v = store.lookup(p, op);
                // A null pointer means the store held no room for this block, so the asker gets
                // nothing to read.
                if (!v) {
                    ++missing;
                    continue;
                }
                for (int i = 0; i < length; ++i)
                    if (v[i] != 1000.0f * p[0] + p[1] + 0.25f * i) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The 1189 positions outnumber the 300 rows, so some lookups must come back empty.
    EXPECT_GT(missing.load(), 0);
    // Exactly `rows` blocks are held, each made once.
    CountingOp op{extent, lbound, values, &calls, {}};
    int held = 0;
    for (int x = 0; x < extent[0]; ++x)
        for (int y = 0; y < extent[1]; ++y) {
            const int before = calls[static_cast<std::size_t>(x * extent[1] + y)];
            // A second lookup of a held block must return it without calling the op again, and
            // that block must have been made exactly once.
            if (store.lookup(Pos(x, y), op)) {
                ++held;
                EXPECT_EQ(calls[static_cast<std::size_t>(x * extent[1] + y)], before);
                EXPECT_EQ(before, 1);
            }
        }
    EXPECT_EQ(held, rows);
}

TEST(SharedBlocks, AFailedComputationLeavesTheBlockToTheNextAsker) {
    ovra::SharedBlocks store(Pos(4, 4), Pos(0, 0), 3);
    blitz::Array<float, 3> out(1, 1, 3);
    out = 2.0f;
    int calls = 0;
    auto failing = [&](const Pos&) -> const blitz::Array<float, 3>& {
        ++calls;
        throw std::runtime_error("no memory for the block");
    };
    // The exception from the op must reach the caller rather than mark the block ready.
    EXPECT_THROW(store.lookup(Pos(1, 2), failing), std::runtime_error);
    auto working = [&](const Pos&) -> const blitz::Array<float, 3>& {
        ++calls;
        return out;
    };
    const float* v = store.lookup(Pos(1, 2), working);
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_EQ(v[2], 2.0f);
    EXPECT_EQ(calls, 2);
    // The result is ignored, and the call would throw if the block were computed again.
    store.lookup(Pos(1, 2), failing);  // ready now: not computed again
    EXPECT_EQ(calls, 2);
}

TEST(SharedBlocks, PositionsOutsideTheImageAreRefused) {
    ovra::SharedBlocks store(Pos(10, 6), Pos(2, -1), 4);
    blitz::Array<float, 3> out(1, 1, 4);
    out = 1.0f;
    auto op = [&](const Pos&) -> const blitz::Array<float, 3>& { return out; };
    // The store covers x 2..11 and y -1..4, and each of these positions lies just past one edge or
    // at the int extremes.
    for (const Pos& p : {Pos(1, 0), Pos(2, -2), Pos(12, 0), Pos(2, 5), Pos(INT_MIN, INT_MAX)})
        EXPECT_THROW(store.lookup(p, op), ovra::Exception) << p;
    // These are the first and last positions inside the store.
    for (const Pos& p : {Pos(2, -1), Pos(11, 4)}) EXPECT_EQ(store.lookup(p, op)[3], 1.0f) << p;
}

TEST(SharedBlocks, RoomIsCountedInSixtyFourBits) {
    EXPECT_EQ(ovra::SharedBlocks::bytesFor(Pos(0, 100), 36), 0);
    EXPECT_EQ(ovra::SharedBlocks::bytesFor(Pos(-3, 100), 36), 0);
    // Each position costs 4 bytes plus 4 per float of the length: 4 * (36 + 1) = 148.
    EXPECT_EQ(ovra::SharedBlocks::bytesFor(Pos(451, 300), 36), 451LL * 300 * 148);
    EXPECT_EQ(ovra::SharedBlocks::bytesFor(Pos(65536, 32767), 0), 65536LL * 32767 * 4);
    // 65536 * 32768 = 2^31 positions exceed INT_MAX, so the count saturates at LLONG_MAX rather
    // than wrapping, while 32767 columns still fit.
    EXPECT_EQ(ovra::SharedBlocks::bytesFor(Pos(65536, 32768), 0), LLONG_MAX);
    EXPECT_EQ(ovra::SharedBlocks::bytesFor(Pos(46340, 46340), INT_MAX), LLONG_MAX);
    EXPECT_EQ(ovra::SharedBlocks::bytesFor(Pos(INT_MAX, INT_MAX), INT_MAX), LLONG_MAX);
    EXPECT_THROW(ovra::SharedBlocks(Pos(65536, 32768), Pos(0, 0), 0), std::length_error);
    // Rows besides the slots, at most one a position.
    struct Case {
        Pos extent;
        int length;
        long long bytes, rows;
    };
    // For a 10x10 store of length 9, the slots take 400 bytes and each row takes 36 bytes. Below
    // 400 bytes the result is -1, 436 bytes gives one row, and the count is capped at 100, one per
    // position.
    for (const Case& c :
         {Case{Pos(10, 10), 9, 399, -1}, Case{Pos(10, 10), 9, 400, 0}, Case{Pos(10, 10), 9, 436, 1},
          Case{Pos(10, 10), 9, 1LL << 40, 100}, Case{Pos(10, 10), 0, 400, 100},
          Case{Pos(0, 10), 9, 0, 0}, Case{Pos(65536, 32768), 1, LLONG_MAX, -1}})
        EXPECT_EQ(ovra::SharedBlocks::rowsWithin(c.extent, c.length, c.bytes), c.rows)
            << c.extent << " " << c.length << " " << c.bytes;
}
