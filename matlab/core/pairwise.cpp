// The code of pairwise.h: functions over all columns, or all pairs of columns, of column-major
// matrices.

#include "pairwise.h"

#include <cmath>

namespace ovra {
namespace mex {

// Example [0, 4] and [2, 10]: the candidates 2, 10, 4, 8 give 2; [0, 1] and [3, 4] give -2 and
// thus 0. The interval lengths cap the result when one interval holds the other.
double intervalsOverlap(double a1, double a2, double b1, double b2) {
    double r = a2 - b1;
    if (b2 - a1 < r) r = b2 - a1;
    if (a2 - a1 < r) r = a2 - a1;
    if (b2 - b1 < r) r = b2 - b1;
    return r > 0 ? r : 0;
}

void boxOverlap(const double* X, std::int64_t d, std::int64_t m, const double* Y, std::int64_t n,
                double* R) {
    // Columns of Y form the outer loop, so each Y area is computed once; R is column-major, entry
    // (i, j) at j * m + i.
    for (std::int64_t j = 0; j < n; ++j) {
        const double* y = Y + j * d;
        const double areaY = boxArea(y[0], y[1], y[2], y[3]);
        for (std::int64_t i = 0; i < m; ++i) {
            const double* x = X + i * d;
            const double ox = intervalsOverlap(y[0], y[2], x[0], x[2]);
            const double oy = intervalsOverlap(y[1], y[3], x[1], x[3]);
            const double inter = ox * oy;
            R[j * m + i] = inter / (boxArea(x[0], x[1], x[2], x[3]) + areaY - inter);
        }
    }
}

void squaredDistances(const double* X, std::int64_t d, std::int64_t m, const double* Y,
                      std::int64_t n, double* Dist) {
    for (std::int64_t j = 0; j < n; ++j) {
        const double* y = Y + j * d;
        for (std::int64_t i = 0; i < m; ++i) {
            const double* x = X + i * d;
            double sum = 0;
            for (std::int64_t r = 0; r < d; ++r) sum += (y[r] - x[r]) * (y[r] - x[r]);
            Dist[j * m + i] = sum;
        }
    }
}

// S[i * D + j] is S(j, i) column-major, which leaves the quadratic form unchanged, since x' S' x
// equals x' S x; log(K) is finite only for K > 0.
void logDensity(const double* X, std::int64_t D, std::int64_t N, const double* mu, const double* S,
                double K, double* L, double* tmp) {
    const double lk = std::log(K);
    for (std::int64_t c = 0; c < N; ++c) {
        const double* x = X + c * D;
        for (std::int64_t i = 0; i < D; ++i) tmp[i] = x[i] - mu[i];
        double q = 0;
        for (std::int64_t i = 0; i < D; ++i) {
            double inner = 0;
            for (std::int64_t j = 0; j < D; ++j) inner += S[i * D + j] * tmp[j];
            q += tmp[i] * inner;
        }
        L[c] = lk - 0.5 * q;
    }
}

}  // namespace mex
}  // namespace ovra
