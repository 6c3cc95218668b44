// Tests of ovra/domainiter.h: iterators over a rectangular lattice of index pairs.

#include "ovra/domainiter.h"

#include <blitz/array.h>
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

using blitz::TinyVector;
using Pairs = std::vector<std::pair<int, int>>;
using V2 = TinyVector<int, 2>;

// Collects the index pairs the iterator visits, in order, until validFlag drops.
static Pairs walk(V2 first, V2 last, V2 step) {
    Pairs seen;
    for (blitz::DomainIter<2> it(first, last, step); it.validFlag; ++it)
        seen.emplace_back(it.currentIndex[0], it.currentIndex[1]);
    return seen;
}

TEST(DomainIter, VisitsSecondIndexFastestUpToInclusiveEnd) {
    struct Case {
        V2 first, last, step;
        Pairs expected;
    };
    // A lattice is empty when any last is below its first. A step stops at the last value not
    // beyond the end: 0, 2, 4 for an end of 5. With step INT_MAX from INT_MIN the sums are -1 and
    // then INT_MAX - 1, and the next step would pass INT_MAX.
    const Case cases[] = {
        {V2(0, 0), V2(1, 2), V2(1, 1), {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
        {V2(4, 7), V2(4, 7), V2(1, 1), {{4, 7}}},
        {V2(0, 0), V2(3, -1), V2(1, 1), {}},
        {V2(0, 0), V2(-1, 3), V2(1, 1), {}},
        {V2(0, 0), V2(5, 0), V2(2, 1), {{0, 0}, {2, 0}, {4, 0}}},
        {V2(0, 0), V2(0, 5), V2(1, 2), {{0, 0}, {0, 2}, {0, 4}}},
        // Lattices at the ends of the int range end there (no sum wraps around).
        {V2(INT_MAX - 1, INT_MAX - 2),
         V2(INT_MAX, INT_MAX),
         V2(1, 2),
         {{INT_MAX - 1, INT_MAX - 2},
          {INT_MAX - 1, INT_MAX},
          {INT_MAX, INT_MAX - 2},
          {INT_MAX, INT_MAX}}},
        {V2(INT_MIN, 0), V2(INT_MAX, 0), V2(INT_MAX, 1), {{INT_MIN, 0}, {-1, 0}, {INT_MAX - 1, 0}}},
        {V2(INT_MAX, 0), V2(INT_MIN, 0), V2(1, 1), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.first, c.last, c.step), c.expected);
}

TEST(DomainIter, NegativeIndicesAndFinalState) {
    // A 3 by 3 lattice from -1 to 1 gives 9 pairs.
    Pairs seen = walk(V2(-1, -1), V2(1, 1), V2(1, 1));
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen.front(), std::make_pair(-1, -1));
    EXPECT_EQ(seen.back(), std::make_pair(1, 1));

    blitz::DomainIter<2> it(V2(0, 0), V2(1, 2), V2(1, 1));
    while (it.validFlag) ++it;
    // After the last pair the first index has moved one step past its end to 2, and the second has
    // gone back to its start, 0.
    EXPECT_EQ(it.currentIndex[0], 2);
    EXPECT_EQ(it.currentIndex[1], 0);
    ++it;  // advancing past the end keeps the flag down
    EXPECT_FALSE(it.validFlag);
}

namespace {
// Enough of a slider for DomainIterBinder: a grid of positions and a begin() that spans all of its
// indices.
struct FakeSlider {
    blitz::Array<V2, 2> positions;
    blitz::DomainIterBinder<FakeSlider, 2> begin() const {
        return blitz::DomainIterBinder<FakeSlider, 2>(
            *this, V2(0, 0), V2(positions.extent(0) - 1, positions.extent(1) - 1), V2(1, 1));
    }
};
}  // namespace

TEST(DomainIterBinder, YieldsGridElementsInStorageOrder) {
    FakeSlider s;
    // positions(i, j) = (10i, 100j), so each visited value shows its own index.
    s.positions.resize(3, 2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) s.positions(i, j) = V2(10 * i, 100 * j);
    Pairs seen;
    for (auto it = s.begin(); it.validFlag; ++it) seen.emplace_back((*it)[0], (*it)[1]);
    EXPECT_EQ(seen, (Pairs{{0, 0}, {0, 100}, {10, 0}, {10, 100}, {20, 0}, {20, 100}}));

    FakeSlider empty;
    // With no rows the first upper index is -1, below its start of 0, so begin() is invalid at
    // once.
    empty.positions.resize(0, 4);
    EXPECT_FALSE(empty.begin().validFlag);
}
