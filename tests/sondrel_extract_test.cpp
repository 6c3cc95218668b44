// The corner jitter of the extraction loops: which corners around a chosen one are kept.

#include "sondrel_extract.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef blitz::TinyVector<int, 2> IVec2;

std::vector<std::pair<int, int>> corners(const sondrel::JitterWindow& j) {
    std::vector<std::pair<int, int>> out;
    for (const IVec2& p : j.points) out.push_back({p[0], p[1]});
    return out;
}

}  // namespace

TEST(JitterWindow, WithoutRingsKeepsTheCornerOnlyWhenItsWindowFits) {
    struct Case {
        IVec2 extent, base;
        bool kept;
    };
    const Case cases[] = {
        {IVec2(100, 200), IVec2(18, 36), true},
        {IVec2(64, 128), IVec2(0, 0), true},     // window as large as the image
        {IVec2(100, 200), IVec2(36, 72), true},  // ends at the last column and row
        {IVec2(100, 200), IVec2(37, 0), false},
        {IVec2(100, 200), IVec2(0, 73), false},
        {IVec2(100, 200), IVec2(-1, 0), false},
        {IVec2(100, 200), IVec2(0, -1), false},
        {IVec2(100, 200), IVec2(2147483647, 0), false},  // no wrap-around past the int range
        {IVec2(63, 128), IVec2(0, 0), false},
    };
    sondrel::JitterWindow j(IVec2(64, 128), IVec2(1, 1), 0);
    EXPECT_EQ(j.windowCount, 1);
    for (const Case& c : cases) {
        j.generatepointlist(c.extent, c.base);
        if (c.kept)
            EXPECT_EQ(corners(j), (std::vector<std::pair<int, int>>{{c.base[0], c.base[1]}}));
        else
            EXPECT_TRUE(j.points.empty()) << c.base;
    }
}

TEST(JitterWindow, RingsVisitTheNeighbourhoodXOuterAndDropCornersOutside) {
    sondrel::JitterWindow j(IVec2(10, 10), IVec2(2, 3), 1);
    EXPECT_EQ(j.windowCount, 9);
    j.generatepointlist(IVec2(20, 20), IVec2(4, 5));
    EXPECT_EQ(corners(j),
              (std::vector<std::pair<int, int>>{
                  {2, 2}, {2, 5}, {2, 8}, {4, 2}, {4, 5}, {4, 8}, {6, 2}, {6, 5}, {6, 8}}));
    // At the top-left corner of the image only the corners inside remain; the list is replaced.
    j.generatepointlist(IVec2(12, 13), IVec2(0, 0));
    EXPECT_EQ(corners(j), (std::vector<std::pair<int, int>>{{0, 0}, {0, 3}, {2, 0}, {2, 3}}));
}
