// The code of reduce.h: 2x reduction of multi-plane images with a 5-tap smoothing filter.

#include "reduce.h"

#include <algorithm>

namespace ovra {
namespace mex {

// For 6 both forms give 3; for 7, 7 / 2 gives 3 and (7 + 1) / 2 gives 4.
std::int64_t reducedExtent(std::int64_t extent, bool halfDown) {
    // extent * 0.5 has a fraction of 0 or exactly 0.5.
    return halfDown ? extent / 2 : (extent + 1) / 2;
}

void reduce1dtran(const double* src, std::int64_t sh, double* dst, std::int64_t dh,
                  std::int64_t width, std::int64_t planes) {
    std::fill(dst, dst + dh * width * planes, 0.0);
    for (std::int64_t p = 0; p < planes; ++p) {
        for (std::int64_t x = 0; x < width; ++x) {
            // Output row y of column x lands at x + y * width, so each pass writes its result
            // transposed.
            const double* s = src + p * sh * width + x * sh;
            double* d = dst + p * dh * width + x;
            // Row 0 folds the taps left of source row 0 onto it: 0.0625 + 0.25 + 0.375 = 0.6875.
            d[0] = 0.6875 * s[0] + 0.25 * s[1] + 0.0625 * s[2];
            for (std::int64_t y = 1; y < dh - 2; ++y) {
                const double* c = s + 2 * y;
                d[y * width] =
                    0.0625 * c[-2] + 0.25 * c[-1] + 0.375 * c[0] + 0.25 * c[1] + 0.0625 * c[2];
            }
            std::int64_t y = dh - 2;
            const double* c = s + 2 * y;
            // Only for sh = 2 * dh - 1, such as 9 reduced to 5, is the weight of c[2] moved onto
            // c[1] (0.25 + 0.0625 = 0.3125).
            if (sh < 2 * dh)
                d[y * width] = 0.0625 * c[-2] + 0.25 * c[-1] + 0.375 * c[0] + 0.3125 * c[1];
            else
                d[y * width] =
                    0.0625 * c[-2] + 0.25 * c[-1] + 0.375 * c[0] + 0.25 * c[1] + 0.0625 * c[2];
            y = dh - 1;
            c = s + 2 * y;
            d[y * width] = 0.0625 * c[-2] + 0.25 * c[-1] + 0.6875 * c[0];
        }
    }
}

void reduceImage(const double* src, std::int64_t height, std::int64_t width, std::int64_t planes,
                 double* dst, std::int64_t outHeight, std::int64_t outWidth, double* tmp) {
    if (planes <= 0) return;
    reduce1dtran(src, height, tmp, outHeight, width, planes);
    // The second pass reads tmp's width-long runs as columns, so its transposed output is
    // outHeight x outWidth again.
    reduce1dtran(tmp, width, dst, outWidth, outHeight, planes);
}

}  // namespace mex
}  // namespace ovra
