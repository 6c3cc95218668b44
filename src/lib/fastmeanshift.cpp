#include "ovra/fastmeanshift.h"

#include <algorithm>
#include <atomic>
#include <blitz/tinyvec2.cc>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "ovra/cpudispatch.h"

namespace ovra {

namespace {

// Points per block and blocks per group.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kGroup = 16;
// Largest share of a denominator (or of the density) that the skipped blocks may hold.
const double kTolerance = std::ldexp(1.0, -32);
// Margins that keep the block bounds above the terms despite single-precision rounding.
constexpr double kDistanceMargin = 0.999;
constexpr double kBoundMargin = 1.001;

}  // namespace

FastMeanshift::FastMeanshift(const std::vector<float>& weights, const std::vector<Point>& points,
                             const Point& sig, float epsilon, int maxIter, int threads,
                             const Progress& progress)
    : eps(epsilon), maxIter(maxIter), n(points.size()) {
    for (int k = 0; k < 3; ++k) sigma[k] = sig[k];
    px.resize(n);
    py.resize(n);
    pz.resize(n);
    hx.resize(n);
    hy.resize(n);
    w.assign(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(n));
    norm.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        px[i] = points[i][0];
        py[i] = points[i][1];
        pz[i] = points[i][2];
        const float e = std::exp(pz[i]);
        hx[i] = sigma[0] * e;
        hy[i] = sigma[1] * e;
        norm[i] = std::sqrt(static_cast<double>(hx[i] * hy[i] * sigma[2]));
    }

    // Blocks of consecutive points with their bounds; a bound that is not finite (a point or
    // weight that is not) makes its block always summed.
    for (std::size_t first = 0; first < n; first += kBlock) {
        Block b;
        b.first = first;
        b.last = std::min(n, first + kBlock);
        for (int k = 0; k < 3; ++k) {
            b.lo[k] = std::numeric_limits<float>::infinity();
            b.hi[k] = -std::numeric_limits<float>::infinity();
            b.invh[k] = 0;
        }
        b.hmax[0] = b.hmax[1] = 0;
        b.amax = 0;
        for (std::size_t i = b.first; i < b.last; ++i) {
            const float p[3] = {px[i], py[i], pz[i]};
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = std::min(b.lo[k], p[k]);
                b.hi[k] = std::max(b.hi[k], p[k]);
            }
            b.hmax[0] = std::max(b.hmax[0], hx[i]);
            b.hmax[1] = std::max(b.hmax[1], hy[i]);
            b.invh[0] = std::max(b.invh[0], 1.0 / hx[i]);
            b.invh[1] = std::max(b.invh[1], 1.0 / hy[i]);
            b.invh[2] = 1.0 / sigma[2];
            const double a = std::fabs(static_cast<double>(w[i])) / norm[i];
            const bool finite = std::isfinite(a) && std::isfinite(p[0]) && std::isfinite(p[1]) &&
                                std::isfinite(p[2]);
            b.amax = finite ? std::max(b.amax, a) : std::numeric_limits<double>::infinity();
        }
        blocks.push_back(b);
    }
    blocksPerGroup = kGroup;
    for (std::size_t g = 0; g < blocks.size(); g += kGroup) {
        Block G = blocks[g];
        const std::size_t end = std::min(blocks.size(), g + kGroup);
        for (std::size_t j = g + 1; j < end; ++j) {
            const Block& b = blocks[j];
            for (int k = 0; k < 3; ++k) {
                G.lo[k] = std::min(G.lo[k], b.lo[k]);
                G.hi[k] = std::max(G.hi[k], b.hi[k]);
                G.invh[k] = std::max(G.invh[k], b.invh[k]);
            }
            G.hmax[0] = std::max(G.hmax[0], b.hmax[0]);
            G.hmax[1] = std::max(G.hmax[1], b.hmax[1]);
            G.amax = std::max(G.amax, b.amax);
            G.last = b.last;
        }
        groups.push_back(G);
    }

    converged.resize(n);
    const std::size_t chunk = 32;
    std::atomic<std::size_t> next(0);
    std::atomic<std::size_t> done(0);
    auto work = [&]() {
        for (;;) {
            const std::size_t first = next.fetch_add(chunk);
            if (first >= n) return;
            const std::size_t last = std::min(n, first + chunk);
            for (std::size_t i = first; i < last; ++i) converged[i] = shiftToMode(i);
            done.fetch_add(last - first);
        }
    };
    const int nthreads = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(std::max(threads, 1)), (n + chunk - 1) / chunk));
    if (nthreads <= 1) {
        for (std::size_t first = 0; first < n; first += chunk) {
            const std::size_t last = std::min(n, first + chunk);
            for (std::size_t i = first; i < last; ++i) converged[i] = shiftToMode(i);
            if (progress) progress(last, n);
        }
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 1; t < nthreads; ++t) pool.emplace_back(work);
    if (progress) {
        // This thread reports; the others shift.
        std::thread last(work);
        while (done.load() < n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            progress(std::min(done.load(), n), n);
        }
        last.join();
    } else {
        work();
    }
    for (std::thread& t : pool) t.join();
}

double FastMeanshift::lowerDistance2(const Block& b, const Point& y) const {
    double d2 = 0;
    const double h[3] = {b.hmax[0], b.hmax[1], sigma[2]};
    for (int k = 0; k < 3; ++k) {
        const double gap = std::max(
            {static_cast<double>(b.lo[k]) - y[k], static_cast<double>(y[k]) - b.hi[k], 0.0});
        const double t = gap / h[k];
        d2 += t * t;
    }
    return d2 * kDistanceMargin;
}

namespace {

// The points of one run, as arrays from its first point.
struct Run {
    const float *px, *py, *pz, *hx, *hy, *w;
    const double* norm;
};

// The kernel terms of points [0, n) of the run added to num and den in point order. A block at
// a time: the divisions of every term first (loops the compiler vectorises), the exponentials,
// then the sums in point order; each operation is the kernel's own.
inline __attribute__((always_inline)) void sumRunBody(const Run& r, std::size_t n, float y0,
                                                      float y1, float y2, float h2, float num[3],
                                                      float den[3]) {
    constexpr std::size_t kRun = 16;
    float d2[kRun], c[kRun], t[6][kRun];
    double e[kRun];
    for (std::size_t base = 0; base < n; base += kRun) {
        const std::size_t m = std::min(kRun, n - base);
        const float* qx = r.px + base;
        const float* qy = r.py + base;
        const float* qz = r.pz + base;
        const float* gx = r.hx + base;
        const float* gy = r.hy + base;
        for (std::size_t j = 0; j < m; ++j) {
            const float t0 = (qx[j] - y0) / gx[j];
            const float t1 = (qy[j] - y1) / gy[j];
            const float t2 = (qz[j] - y2) / h2;
            float d = t0 * t0;
            d += t1 * t1;
            d += t2 * t2;
            d2[j] = d;
        }
        for (std::size_t j = 0; j < m; ++j) e[j] = std::exp(static_cast<double>(-d2[j] / 2));
        const float* wt = r.w + base;
        const double* nm = r.norm + base;
        for (std::size_t j = 0; j < m; ++j)
            c[j] = static_cast<float>(static_cast<double>(wt[j]) * e[j] / nm[j]);
        for (std::size_t j = 0; j < m; ++j) {
            t[0][j] = c[j] * qx[j] / gx[j];
            t[1][j] = c[j] / gx[j];
            t[2][j] = c[j] * qy[j] / gy[j];
            t[3][j] = c[j] / gy[j];
            t[4][j] = c[j] * qz[j] / h2;
            t[5][j] = c[j] / h2;
        }
        for (std::size_t j = 0; j < m; ++j) {
            num[0] += t[0][j];
            den[0] += t[1][j];
            num[1] += t[2][j];
            den[1] += t[3][j];
            num[2] += t[4][j];
            den[2] += t[5][j];
        }
    }
}

void sumRunBase(const Run& r, std::size_t n, float y0, float y1, float y2, float h2, float num[3],
                float den[3]) {
    sumRunBody(r, n, y0, y1, y2, h2, num, den);
}

#ifdef OVRA_SIMD_X86
// The same operations on AVX2 registers (the build never contracts them into fused ones).
OVRA_SIMD_BEGIN_AVX2
void sumRunAvx2(const Run& r, std::size_t n, float y0, float y1, float y2, float h2, float num[3],
                float den[3]) {
    sumRunBody(r, n, y0, y1, y2, h2, num, den);
}
OVRA_SIMD_END
#endif

}  // namespace

void FastMeanshift::sumRange(const Point& y, std::size_t first, std::size_t last, float num[3],
                             float den[3]) const {
    const Run r{px.data() + first, py.data() + first, pz.data() + first,  hx.data() + first,
                hy.data() + first, w.data() + first,  norm.data() + first};
#ifdef OVRA_SIMD_X86
    if (simd::active() >= simd::Level::AVX2) {
        sumRunAvx2(r, last - first, y[0], y[1], y[2], sigma[2], num, den);
        return;
    }
#endif
    sumRunBase(r, last - first, y[0], y[1], y[2], sigma[2], num, den);
}

namespace {

bool finishStep(const float num[3], const float den[3], FastMeanshift::Point& out) {
    FastMeanshift::Point r;
    for (int k = 0; k < 3; ++k) {
        if (den[k] == 0 || !std::isfinite(den[k])) return false;
        r[k] = num[k] / den[k];
        if (!std::isfinite(r[k])) return false;
    }
    out = r;
    return true;
}

}  // namespace

bool FastMeanshift::exactStep(const Point& y, Point& out) const {
    float num[3] = {0, 0, 0};
    float den[3] = {0, 0, 0};
    sumRange(y, 0, n, num, den);
    return finishStep(num, den, out);
}

bool FastMeanshift::step(const Point& y, Point& out, double denEst[3]) const {
    float num[3] = {0, 0, 0};
    float den[3] = {0, 0, 0};
    double skipped[3] = {0, 0, 0};
    // A block of m points may be skipped when its bound is at most m / n of the allowance.
    double allow[3];
    for (int k = 0; k < 3; ++k) allow[k] = kTolerance * denEst[k] / static_cast<double>(n);
    auto skippable = [&](const Block& b, double bound[3]) {
        const double e = std::exp(-lowerDistance2(b, y) / 2) * kBoundMargin;
        const double m = static_cast<double>(b.last - b.first);
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            bound[k] = m * b.amax * b.invh[k] * e;
            if (!(bound[k] <= allow[k] * m)) ok = false;
        }
        return ok;
    };
    double bound[3];
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (skippable(groups[g], bound)) {
            for (int k = 0; k < 3; ++k) skipped[k] += bound[k];
            continue;
        }
        const std::size_t end = std::min(blocks.size(), (g + 1) * blocksPerGroup);
        for (std::size_t j = g * blocksPerGroup; j < end; ++j) {
            const Block& b = blocks[j];
            if (skippable(b, bound)) {
                for (int k = 0; k < 3; ++k) skipped[k] += bound[k];
                continue;
            }
            sumRange(y, b.first, b.last, num, den);
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (skipped[k] == 0) continue;
        if (!(skipped[k] <= kTolerance * den[k])) return exactStep(y, out);
    }
    if (!finishStep(num, den, out)) return exactStep(y, out);
    // The next step's estimate: half these sums (a point moves little in one step).
    for (int k = 0; k < 3; ++k) denEst[k] = 0.5 * den[k];
    return true;
}

bool FastMeanshift::nvalue(const Point& y, Point& out) const {
    double none[3] = {0, 0, 0};
    return step(y, out, none);
}

FastMeanshift::Point FastMeanshift::shiftToMode(std::size_t i) const {
    Point y(px[i], py[i], pz[i]);
    // The point's own term bounds every denominator from below at its own position.
    const double self = std::fabs(static_cast<double>(w[i])) / norm[i];
    double est[3] = {self / hx[i], self / hy[i], self / sigma[2]};
    if (!std::isfinite(est[0] + est[1] + est[2])) est[0] = est[1] = est[2] = 0;
    Point next;
    if (step(y, next, est)) y = next;
    for (int iter = 1;; ++iter) {
        if (!step(y, next, est)) break;
        // Squared step in units of the bandwidth at the previous position.
        const float e = std::exp(y[2]);
        const float tx = (y[0] - next[0]) / (sigma[0] * e);
        const float ty = (y[1] - next[1]) / (sigma[1] * e);
        const float tz = (y[2] - next[2]) / sigma[2];
        const float d2 = tx * tx + ty * ty + tz * tz;
        y = next;
        if (d2 <= eps || iter >= maxIter) break;
    }
    return y;
}

float FastMeanshift::fvalue(const Point& y) const {
    // Bounds of every block first; blocks far below the largest bound are skipped when their
    // total is at most the tolerance of the density that the others sum to.
    std::vector<double> bound(blocks.size());
    double top = 0;
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        const Block& b = blocks[j];
        bound[j] = static_cast<double>(b.last - b.first) * b.amax *
                   std::exp(-lowerDistance2(b, y) / 2) * kBoundMargin;
        if (!std::isfinite(bound[j])) bound[j] = std::numeric_limits<double>::infinity();
        top = std::max(top, bound[j]);
    }
    const double cut = kTolerance * top * 1e-3 / static_cast<double>(blocks.size());
    const float y0 = y[0], y1 = y[1], y2 = y[2];
    const float h2 = sigma[2];
    auto sum = [&](bool prune, double& skipped) {
        float s = 0;
        skipped = 0;
        for (std::size_t j = 0; j < blocks.size(); ++j) {
            if (prune && bound[j] <= cut) {
                skipped += bound[j];
                continue;
            }
            for (std::size_t i = blocks[j].first; i < blocks[j].last; ++i) {
                const float t0 = (px[i] - y0) / hx[i];
                const float t1 = (py[i] - y1) / hy[i];
                const float t2 = (pz[i] - y2) / h2;
                float d2 = t0 * t0;
                d2 += t1 * t1;
                d2 += t2 * t2;
                s += w[i] * std::exp(-d2 / 2) / norm[i];
            }
        }
        return s;
    };
    double skipped = 0;
    const float f = sum(true, skipped);
    if (skipped == 0 || skipped <= kTolerance * std::fabs(static_cast<double>(f))) return f;
    return sum(false, skipped);
}

void FastMeanshift::getModes(std::vector<Point>& modes, std::vector<float>& modeWeights,
                             float dist) const {
    modes.clear();
    modeWeights.clear();
    std::vector<float> mhx, mhy;
    const float dist2 = dist * dist;
    for (const Point& q : converged) {
        bool dup = false;
        for (std::size_t j = 0; j < modes.size(); ++j) {
            const Point& m = modes[j];
            const float tx = (m[0] - q[0]) / mhx[j];
            const float ty = (m[1] - q[1]) / mhy[j];
            const float tz = (m[2] - q[2]) / sigma[2];
            if (tx * tx + ty * ty + tz * tz < dist2) {
                dup = true;
                break;
            }
        }
        if (dup) continue;
        modes.push_back(q);
        const float e = std::exp(q[2]);
        mhx.push_back(sigma[0] * e);
        mhy.push_back(sigma[1] * e);
    }
    for (const Point& m : modes) modeWeights.push_back(fvalue(m));
}

}  // namespace ovra
