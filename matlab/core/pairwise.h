#ifndef OVRA_MEX_PAIRWISE_H
#define OVRA_MEX_PAIRWISE_H

// Functions over all columns, or all pairs of columns, of column-major matrices: box overlap,
// squared distances and a Gaussian log-density.

#include <cstdint>

namespace ovra {
namespace mex {

// Length of the overlap of [a1, a2] and [b1, b2]: the least of a2 - b1, b2 - a1, a2 - a1 and
// b2 - b1, or 0 when that is not positive.
double intervalsOverlap(double a1, double a2, double b1, double b2);

// Area of the box (x1, y1)-(x2, y2); coordinates are continuous.
inline double boxArea(double x1, double y1, double x2, double y2) {
    return (x2 - x1) * (y2 - y1);
}

// R (m x n): intersection over union of box column i of X (d x m) with column j of Y (d x n);
// each column's first four values are x1, y1, x2, y2 (d >= 4). A pair whose union has no
// area gives NaN (0 / 0), as two boxes without area do; one box without area gives 0.
void boxOverlap(const double* X, std::int64_t d, std::int64_t m, const double* Y, std::int64_t n,
                double* R);

// Dist (m x n): squared Euclidean distance of column i of X (d x m) to column j of Y (d x n).
void squaredDistances(const double* X, std::int64_t d, std::int64_t m, const double* Y,
                      std::int64_t n, double* Dist);

// L (1 x N): log(K) - 0.5 * (x - mu)' S (x - mu) for every column x of X (D x N); S is D x D,
// mu has D values, tmp holds D values of scratch.
void logDensity(const double* X, std::int64_t D, std::int64_t N, const double* mu, const double* S,
                double K, double* L, double* tmp);

}  // namespace mex
}  // namespace ovra

#endif
