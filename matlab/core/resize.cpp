// The code of resize.h: area-weighted (box) down-scaling of multi-plane images by a factor of at
// most 1.

#include "resize.h"

#include <algorithm>
#include <cmath>

namespace ovra {
namespace mex {

std::int64_t resizeTableCapacity(std::int64_t sh, std::int64_t dh) {
    // Each destination row takes the whole source rows inside its span plus at most two
    // partial ones; rounding can add one more per row.
    return sh + 3 * dh + 1;
}

namespace {

// Builds the weight table of one pass; returns the number of entries.
std::int64_t buildTable(std::int64_t sh, std::int64_t dh, std::int64_t width, AlphaInfo* table) {
    const double scale = static_cast<double>(dh) / static_cast<double>(sh);
    const double invscale = static_cast<double>(sh) / static_cast<double>(dh);
    std::int64_t k = 0;
    const std::int64_t capacity = resizeTableCapacity(sh, dh);
    auto add = [&](std::int64_t si, std::int64_t di, double alpha) {
        // Rounding can put a partial source row just past either end: never reference it.
        if (si < 0 || si >= sh || k >= capacity) return;
        table[k++] = AlphaInfo{si, di, alpha};
    };
    for (std::int64_t dy = 0; dy < dh; ++dy) {
        const double fsy1 = static_cast<double>(dy) * invscale;
        const double fsy2 = fsy1 + invscale;
        const std::int64_t sy1 = static_cast<std::int64_t>(std::ceil(fsy1));
        const std::int64_t sy2 = static_cast<std::int64_t>(std::floor(fsy2));
        const std::int64_t di = dy * width;
        if (static_cast<double>(sy1) - fsy1 > 1e-3)
            add(sy1 - 1, di, (static_cast<double>(sy1) - fsy1) * scale);
        for (std::int64_t sy = sy1; sy < sy2; ++sy) add(sy, di, scale);
        if (fsy2 - static_cast<double>(sy2) > 1e-3)
            add(sy2, di, (fsy2 - static_cast<double>(sy2)) * scale);
    }
    return k;
}

}  // namespace

void resize1dtran(const double* src, std::int64_t sh, double* dst, std::int64_t dh,
                  std::int64_t width, std::int64_t planes, AlphaInfo* table) {
    const std::int64_t n = buildTable(sh, dh, width, table);
    std::fill(dst, dst + dh * width * planes, 0.0);
    for (std::int64_t p = 0; p < planes; ++p) {
        const double* s = src + p * sh * width;
        double* d = dst + p * dh * width;
        for (std::int64_t x = 0; x < width; ++x) {
            const double* column = s + x * sh;
            for (std::int64_t i = 0; i < n; ++i)
                d[x + table[i].di] += table[i].alpha * column[table[i].si];
        }
    }
}

std::int64_t resizedExtent(std::int64_t extent, double factor) {
    return static_cast<std::int64_t>(std::round(static_cast<double>(extent) * factor));
}

void resizeImage(const double* src, std::int64_t height, std::int64_t width, std::int64_t planes,
                 double* dst, std::int64_t outHeight, std::int64_t outWidth, double* tmp,
                 AlphaInfo* table) {
    if (outHeight <= 0 || outWidth <= 0 || planes <= 0) return;
    resize1dtran(src, height, tmp, outHeight, width, planes, table);
    resize1dtran(tmp, width, dst, outWidth, outHeight, planes, table);
}

}  // namespace mex
}  // namespace ovra
