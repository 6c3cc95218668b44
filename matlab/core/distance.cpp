// The code of distance.h: generalised distance transforms of score maps under a quadratic cost,
// computed separably (along every column, then along every row of the result), with the arg-min
// positions.

#include "distance.h"

#include <cmath>
#include <limits>

namespace ovra {
namespace mex {

namespace {

struct Line {
    const double* f;
    std::int64_t srcStride;
    double* dst;
    std::int32_t* pos;
    std::int64_t dstStride;
    double a, b;

    double cost(std::int64_t d, std::int64_t s) const {
        const std::int64_t diff = d - s;
        return a * static_cast<double>(diff * diff) + f[s * srcStride] +
               b * static_cast<double>(diff);
    }

    void helper(std::int64_t s1, std::int64_t s2, std::int64_t d1, std::int64_t d2) const {
        if (d2 < d1) return;
        const std::int64_t d = (d1 + d2) / 2;
        // A source whose score is not a number never wins while another can.
        std::int64_t s = s1;
        for (std::int64_t p = s1 + 1; p <= s2; ++p) {
            const double cs = cost(d, s), cp = cost(d, p);
            if (cs > cp || (std::isnan(cs) && !std::isnan(cp))) s = p;
        }
        dst[d * dstStride] = cost(d, s);
        pos[d * dstStride] = static_cast<std::int32_t>(s);
        helper(s1, s, d1, d - 1);
        helper(s, s2, d + 1, d2);
    }
};

}  // namespace

void dtRecursive1d(const double* f, std::int64_t srcStride, double* dst, std::int32_t* pos,
                   std::int64_t dstStride, std::int64_t n, double a, double b) {
    if (n <= 0) return;
    const Line line{f, srcStride, dst, pos, dstStride, a, b};
    line.helper(0, n - 1, 0, n - 1);
}

void dtWhole(const double* score, std::int64_t R, std::int64_t Q, double ax, double bx, double ay,
             double by, double* M, std::int32_t* Ix, std::int32_t* Iy, double* tmpM,
             std::int32_t* tmpRow, std::int32_t* tmpCol) {
    for (std::int64_t x = 0; x < Q; ++x)
        dtRecursive1d(score + x * R, 1, tmpM + x * R, tmpRow + x * R, 1, R, ay, by);
    for (std::int64_t y = 0; y < R; ++y)
        dtRecursive1d(tmpM + y, R, M + y, tmpCol + y, R, Q, ax, bx);
    for (std::int64_t x = 0; x < Q; ++x)
        for (std::int64_t y = 0; y < R; ++y) {
            const std::int64_t i = x * R + y;
            Ix[i] = tmpCol[i] + 1;
            Iy[i] = tmpRow[tmpCol[i] * R + y] + 1;
        }
}

void dtEnvelope1d(const double* f, std::int64_t srcStride, std::int64_t n, double a, double b,
                  std::int64_t s0, std::int64_t m, std::int64_t t, double* dst, std::int32_t* pos,
                  std::int64_t dstStride, std::int32_t* v, float* z) {
    if (n <= 0) return;
    auto F = [&](std::int64_t q) { return f[q * srcStride]; };

    if (a == 0) {
        // Without curvature the cost b * (p - s) + f(s) is least at the same source for every
        // p: the least f(s) - b * s, the lowest s among equals (a score that is not a number
        // only where every one is).
        std::int64_t best = 0;
        double bestCost = F(0);
        for (std::int64_t q = 1; q < n; ++q) {
            const double c = F(q) - b * static_cast<double>(q);
            if (bestCost > c || (std::isnan(bestCost) && !std::isnan(c))) {
                bestCost = c;
                best = q;
            }
        }
        for (std::int64_t i = 0; i < m; ++i) {
            const double d = static_cast<double>(s0 + i * t - best);
            dst[i * dstStride] = b * d + F(best);
            pos[i * dstStride] = static_cast<std::int32_t>(best);
        }
        return;
    }

    // A source of cost +inf is never the least, and one of -inf always is; the difference of
    // two such costs (inf - inf) is not a number and would leave boundaries that every position
    // passes by, so that the envelope no longer gives the minimum. A score that is not a number
    // would do the same. The envelope is therefore built over the sources that can win: those
    // of -inf when the line holds any (told apart by their distance terms alone), else all but
    // those of +inf and those not a number (source 0 when no source is left).
    const double inf = std::numeric_limits<double>::infinity();
    bool negInf = false;
    for (std::int64_t q = 0; q < n && !negInf; ++q) negInf = F(q) == -inf;
    auto takes = [&](std::int64_t q) {
        return negInf ? F(q) == -inf : F(q) != inf && !std::isnan(F(q));
    };
    auto G = [&](std::int64_t q) { return negInf ? 0.0 : F(q); };
    std::int64_t first = 0;
    while (first < n && !takes(first)) ++first;
    if (first == n) first = 0;

    std::int64_t k = 0;
    v[0] = static_cast<std::int32_t>(first);
    z[0] = -1e20f;
    z[1] = +1e20f;
    for (std::int64_t q = first + 1; q < n; ++q) {
        if (!takes(q)) continue;
        float s;
        for (;;) {
            const std::int64_t vk = v[k];
            const double num = (G(q) - G(vk)) - b * static_cast<double>(q - vk) +
                               a * static_cast<double>((q - vk) * (q + vk));
            s = static_cast<float>(num / (2 * a * static_cast<double>(q - vk)));
            if (s <= z[k] && k > 0)
                --k;
            else
                break;
        }
        ++k;
        v[k] = static_cast<std::int32_t>(q);
        z[k] = s;
        z[k + 1] = +1e20f;
    }

    k = 0;
    for (std::int64_t i = 0; i < m; ++i) {
        const std::int64_t p = s0 + i * t;
        const double pd = static_cast<double>(p);
        while (static_cast<double>(z[k + 1]) < pd) ++k;
        // Positions that go backwards (step 0 or below) search back to their segment.
        while (k > 0 && static_cast<double>(z[k]) >= pd) --k;
        const double d = static_cast<double>(p - v[k]);
        dst[i * dstStride] = a * (d * d) + b * d + F(v[k]);
        pos[i * dstStride] = v[k];
    }
}

void dtSubgrid(const double* score, std::int64_t R, std::int64_t Q, double ax, double bx, double ay,
               double by, std::int64_t offx, std::int64_t offy, std::int64_t lenx,
               std::int64_t leny, std::int64_t step, double* M, std::int32_t* Ix, std::int32_t* Iy,
               double* tmpM, std::int32_t* tmpRow, std::int32_t* v, float* z) {
    if (R <= 0 || Q <= 0 || lenx <= 0 || leny <= 0) return;
    for (std::int64_t x = 0; x < Q; ++x)
        dtEnvelope1d(score + x * R, 1, R, -ay, -by, offy - 1, leny, step, tmpM + x * leny,
                     tmpRow + x * leny, 1, v, z);
    for (std::int64_t y = 0; y < leny; ++y)
        dtEnvelope1d(tmpM + y, leny, Q, -ax, -bx, offx - 1, lenx, step, M + y, Ix + y, leny, v, z);
    for (std::int64_t x = 0; x < lenx; ++x)
        for (std::int64_t y = 0; y < leny; ++y) {
            const std::int64_t i = x * leny + y;
            Iy[i] = tmpRow[static_cast<std::int64_t>(Ix[i]) * leny + y] + 1;
            Ix[i] = Ix[i] + 1;
        }
}

}  // namespace mex
}  // namespace ovra
