// The code of features.h: cell feature maps.

#include "features.h"

#include <algorithm>
#include <cmath>

namespace ovra {
namespace mex {

namespace {

// Unit vectors of the 9 contrast-insensitive directions 0, 20, ..., 160 degrees.
const double kUU[9] = {1.0, 0.9397, 0.766, 0.5, 0.1736, -0.1736, -0.5, -0.766, -0.9397};
const double kVV[9] = {0.0, 0.342, 0.6428, 0.866, 0.9848, 0.9848, 0.866, 0.6428, 0.342};

// Added under every square root, so a block of zero energy gives a finite normaliser of 1 /
// sqrt(kEps).
const double kEps = 0.0001;

}  // namespace

// HalfAway rounds 2.5 to 3; HalfDown floors and steps up only past one half, so 2.5 gives 2 and
// 2.6 gives 3.
double roundCount(double x, Rounding mode) {
    if (mode == Rounding::HalfAway) return std::round(x);
    double f = std::floor(x);
    return (x - f > 0.5) ? f + 1.0 : f;
}

FeatureDims featureDims(std::int64_t height, std::int64_t width, std::int64_t sbin,
                        std::int64_t channels, Rounding mode) {
    FeatureDims d;
    // Example: height 100, sbin 8 gives 12.5, hence 13 cells with HalfAway and 12 with HalfDown.
    d.cellRows = static_cast<std::int64_t>(
        roundCount(static_cast<double>(height) / static_cast<double>(sbin), mode));
    d.cellCols = static_cast<std::int64_t>(
        roundCount(static_cast<double>(width) / static_cast<double>(sbin), mode));
    // The ring of border cells is dropped because each output is normalised by neighbours on every
    // side; 13 cells give 11 outputs.
    d.outRows = std::max<std::int64_t>(d.cellRows - 2, 0);
    d.outCols = std::max<std::int64_t>(d.cellCols - 2, 0);
    d.channels = channels;
    return d;
}

void computeFeatures(const double* im, std::int64_t height, std::int64_t width, std::int64_t sbin,
                     const FeatureDims& dims, double* hist, double* energy, double* out) {
    // An empty output needs no histogram; it also covers every image with fewer than 3 rows
    // or columns, whose gradients would need pixels outside the image.
    if (dims.outRows == 0 || dims.outCols == 0) return;

    const std::int64_t H = height, W = width;
    const std::int64_t Cr = dims.cellRows, Cc = dims.cellCols;
    const std::int64_t plane = Cr * Cc;
    // The cell grid can cover more pixels than the image: with 13 cells of 8 it spans 104 rows of
    // a 100-row image.
    const std::int64_t visRows = Cr * sbin, visCols = Cc * sbin;
    const double s = static_cast<double>(sbin);

    // Pixels past the image are read at row H - 2 or column W - 2, and the outer ring of grid
    // pixels is skipped, so the differences p[1] - p[-1] and p[H] - p[-H] stay inside the image.
    for (std::int64_t x = 1; x < visCols - 1; ++x) {
        const std::int64_t px = std::min(x, W - 2);
        for (std::int64_t y = 1; y < visRows - 1; ++y) {
            const std::int64_t py = std::min(y, H - 2);

            // The colour plane with the strongest gradient wins; ties keep the earlier one.
            double dx = 0, dy = 0, v = 0;
            for (std::int64_t c = 0; c < 3; ++c) {
                const double* p = im + c * H * W + px * H + py;
                const double cdy = p[1] - p[-1];
                const double cdx = p[H] - p[-H];
                const double cv = cdx * cdx + cdy * cdy;
                if (c == 0 || cv > v) {
                    dx = cdx;
                    dy = cdy;
                    v = cv;
                }
            }

            // best starts at 0, so a zero gradient keeps orientation 0 with zero weight; a
            // negative projection maps to o + 9, giving 18 contrast-sensitive orientations, and
            // the first of equal projections wins.
            double best = 0;
            std::int64_t orient = 0;
            for (std::int64_t o = 0; o < 9; ++o) {
                const double dot = kUU[o] * dx + kVV[o] * dy;
                if (dot > best) {
                    best = dot;
                    orient = o;
                } else if (-dot > best) {
                    best = -dot;
                    orient = o + 9;
                }
            }
            const double m = std::sqrt(v);

            // Cell centres sit at integer positions: with sbin 8 and x = 4, xp = 0.0625, so cell 0
            // gets 0.9375 and cell 1 gets 0.0625 of the horizontal weight.
            const double xp = (static_cast<double>(x) + 0.5) / s - 0.5;
            const double yp = (static_cast<double>(y) + 0.5) / s - 0.5;
            const std::int64_t ixp = static_cast<std::int64_t>(std::floor(xp));
            const std::int64_t iyp = static_cast<std::int64_t>(std::floor(yp));
            const double vx0 = xp - static_cast<double>(ixp);
            const double vy0 = yp - static_cast<double>(iyp);
            const double vx1 = 1.0 - vx0;
            const double vy1 = 1.0 - vy0;
            double* h = hist + orient * plane;
            // Each corner is bounds-checked because ixp or iyp is -1 in the first half cell and
            // ixp + 1 or iyp + 1 passes the last cell in the last half cell; those votes are
            // dropped.
            if (ixp >= 0 && iyp >= 0) h[ixp * Cr + iyp] += vx1 * vy1 * m;
            if (ixp + 1 < Cc && iyp >= 0) h[(ixp + 1) * Cr + iyp] += vx0 * vy1 * m;
            if (ixp >= 0 && iyp + 1 < Cr) h[ixp * Cr + iyp + 1] += vx1 * vy0 * m;
            if (ixp + 1 < Cc && iyp + 1 < Cr) h[(ixp + 1) * Cr + iyp + 1] += vx0 * vy0 * m;
        }
    }

    // Each cell's energy is the sum of squares of the 9 contrast-insensitive totals, each the sum
    // of a direction and its opposite.
    for (std::int64_t o = 0; o < 9; ++o) {
        const double* a = hist + o * plane;
        const double* b = hist + (o + 9) * plane;
        for (std::int64_t i = 0; i < plane; ++i) energy[i] += (a[i] + b[i]) * (a[i] + b[i]);
    }

    const std::int64_t Or = dims.outRows, Oc = dims.outCols;
    const std::int64_t outPlane = Or * Oc;
    for (std::int64_t x = 0; x < Oc; ++x) {
        for (std::int64_t y = 0; y < Or; ++y) {
            // Output (y, x) reads histogram cell (y + 1, x + 1); since 1 <= r <= Cr - 2 and 1 <= c
            // <= Cc - 2, every neighbour read by E lies inside the grid.
            const std::int64_t r = y + 1, c = x + 1;
            auto E = [&](std::int64_t rr, std::int64_t cc) { return energy[cc * Cr + rr]; };
            // n1 to n4 cover the four 2 x 2 blocks holding cell (r, c): rows r..r+1 or r-1..r,
            // with columns c..c+1 or c-1..c.
            const double n1 =
                1.0 / std::sqrt(E(r, c) + E(r + 1, c) + E(r, c + 1) + E(r + 1, c + 1) + kEps);
            const double n2 =
                1.0 / std::sqrt(E(r - 1, c) + E(r, c) + E(r - 1, c + 1) + E(r, c + 1) + kEps);
            const double n3 =
                1.0 / std::sqrt(E(r, c - 1) + E(r + 1, c - 1) + E(r, c) + E(r + 1, c) + kEps);
            const double n4 =
                1.0 / std::sqrt(E(r - 1, c - 1) + E(r, c - 1) + E(r - 1, c) + E(r, c) + kEps);

            double* dst = out + x * Or + y;
            const double* src = hist + c * Cr + r;
            double t1 = 0, t2 = 0, t3 = 0, t4 = 0;
            // Channels 0 to 17 are the contrast-sensitive values, each clipped at 0.2 under the
            // four normalisers and the four halves summed; t1 to t4 gather the clipped values per
            // normaliser.
            for (std::int64_t o = 0; o < 18; ++o) {
                const double h = src[o * plane];
                const double h1 = std::min(h * n1, 0.2);
                const double h2 = std::min(h * n2, 0.2);
                const double h3 = std::min(h * n3, 0.2);
                const double h4 = std::min(h * n4, 0.2);
                dst[o * outPlane] = 0.5 * (h1 + h2 + h3 + h4);
                t1 += h1;
                t2 += h2;
                t3 += h3;
                t4 += h4;
            }
            // Channels 18 to 26 repeat this with each direction's two opposite bins summed.
            for (std::int64_t o = 0; o < 9; ++o) {
                const double sum = src[o * plane] + src[(o + 9) * plane];
                const double h1 = std::min(sum * n1, 0.2);
                const double h2 = std::min(sum * n2, 0.2);
                const double h3 = std::min(sum * n3, 0.2);
                const double h4 = std::min(sum * n4, 0.2);
                dst[(18 + o) * outPlane] = 0.5 * (h1 + h2 + h3 + h4);
            }
            // Channels 27 to 30 hold, per normaliser, the sum of the 18 clipped values, scaled.
            dst[27 * outPlane] = 0.2357 * t1;
            dst[28 * outPlane] = 0.2357 * t2;
            dst[29 * outPlane] = 0.2357 * t3;
            dst[30 * outPlane] = 0.2357 * t4;
            if (dims.channels > 31) dst[31 * outPlane] = 0;
        }
    }
}

}  // namespace mex
}  // namespace ovra
