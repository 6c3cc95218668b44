#ifndef OVRA_TESTS_INFOCHECK_H
#define OVRA_TESTS_INFOCHECK_H

// Comparing the outputs of the gradient and strip preprocessors, and the photograph they are
// tried on.

#include <gtest/gtest.h>

#include <cstring>

#include "ovra/descprocessor.h"
#include "ovra/imageio.h"
#include "testutil.h"

namespace testutil {

// The 48 x 40 crop of the test photograph.
inline blitz::Array<blitz::TinyVector<float, 3>, 2> photoCrop() {
    blitz::Array<blitz::TinyVector<float, 3>, 2> im;
    ovra::ImageIO::read(dataPath("chelsea_crop_48x40.png"), im);
    return im;
}

// Checks that a and b have the same index range and, pixel by pixel, the same orientation and
// the same magnitude: an equal value, or with `bits` set the same bits (NaN included). The
// first mismatches are reported by position.
inline void expectSameInfo(const ovra::DescProcessor<float>::InfoType& a,
                           const ovra::DescProcessor<float>::InfoType& b, bool bits = false) {
    ASSERT_EQ(a.magnitude.lbound(0), b.magnitude.lbound(0));
    ASSERT_EQ(a.magnitude.lbound(1), b.magnitude.lbound(1));
    ASSERT_EQ(a.magnitude.extent(0), b.magnitude.extent(0));
    ASSERT_EQ(a.magnitude.extent(1), b.magnitude.extent(1));
    int bad = 0;
    for (int x = a.magnitude.lbound(0); x <= a.magnitude.ubound(0); ++x)
        for (int y = a.magnitude.lbound(1); y <= a.magnitude.ubound(1); ++y) {
            const float u = a.magnitude(x, y), v = b.magnitude(x, y);
            const bool same = bits ? std::memcmp(&u, &v, sizeof u) == 0 : u == v;
            if (!same || a.orientation(x, y) != b.orientation(x, y)) {
                if (++bad < 5)
                    ADD_FAILURE() << "at (" << x << "," << y << "): " << u << "/"
                                  << a.orientation(x, y) << " vs " << v << "/"
                                  << b.orientation(x, y);
            }
        }
    EXPECT_EQ(bad, 0);
}

}  // namespace testutil

#endif
