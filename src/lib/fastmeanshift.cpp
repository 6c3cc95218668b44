#include "ovra/fastmeanshift.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <blitz/tinyvec2.cc>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "ovra/cpudispatch.h"
#include "ovra/fusionmath.h"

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

// The ranges of the vector lanes' arithmetic (see ovra/fusionmath.h and the lanes below):
// coordinates zero or of magnitude 2^-20 .. 2^20 (their differences are then zero or
// 2^-43 .. 2^21), bandwidths 2^-10 .. 2^20.
bool coordinateInRange(float v) {
    const float a = std::fabs(v);
    return v == 0 || (a >= 0x1p-20f && a <= 0x1p20f);
}

bool divisorInRange(float h) {
    return h >= 0x1p-10f && h <= 0x1p20f;
}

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
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto setLogBound = [&](Block& b, const double invhMax[3]) {
        for (int k = 0; k < 3; ++k)
            b.logBound[k] = std::isfinite(b.amax) && std::isfinite(invhMax[k])
                                ? std::log(b.amax * invhMax[k] * kBoundMargin)
                                : nan;
    };
    std::vector<std::array<double, 3>> blockInvh;
    for (std::size_t first = 0; first < n; first += kBlock) {
        Block b;
        b.first = first;
        b.last = std::min(n, first + kBlock);
        double hmax[3] = {0, 0, sigma[2]}, invhMax[3] = {0, 0, 1.0 / sigma[2]};
        for (int k = 0; k < 3; ++k) {
            b.lo[k] = std::numeric_limits<double>::infinity();
            b.hi[k] = -std::numeric_limits<double>::infinity();
        }
        b.amax = 0;
        for (std::size_t i = b.first; i < b.last; ++i) {
            const float p[3] = {px[i], py[i], pz[i]};
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = std::min<double>(b.lo[k], p[k]);
                b.hi[k] = std::max<double>(b.hi[k], p[k]);
            }
            hmax[0] = std::max<double>(hmax[0], hx[i]);
            hmax[1] = std::max<double>(hmax[1], hy[i]);
            invhMax[0] = std::max(invhMax[0], 1.0 / hx[i]);
            invhMax[1] = std::max(invhMax[1], 1.0 / hy[i]);
            const double a = std::fabs(static_cast<double>(w[i])) / norm[i];
            const bool finite = std::isfinite(a) && std::isfinite(p[0]) && std::isfinite(p[1]) &&
                                std::isfinite(p[2]);
            b.amax = finite ? std::max(b.amax, a) : std::numeric_limits<double>::infinity();
        }
        for (int k = 0; k < 3; ++k) b.invhDist[k] = 1.0 / hmax[k];
        setLogBound(b, invhMax);
        blocks.push_back(b);
        blockInvh.push_back({invhMax[0], invhMax[1], invhMax[2]});
    }
    blocksPerGroup = kGroup;
    for (std::size_t g = 0; g < blocks.size(); g += kGroup) {
        Block G = blocks[g];
        double invhMax[3] = {blockInvh[g][0], blockInvh[g][1], blockInvh[g][2]};
        const std::size_t end = std::min(blocks.size(), g + kGroup);
        for (std::size_t j = g + 1; j < end; ++j) {
            const Block& b = blocks[j];
            for (int k = 0; k < 3; ++k) {
                G.lo[k] = std::min(G.lo[k], b.lo[k]);
                G.hi[k] = std::max(G.hi[k], b.hi[k]);
                G.invhDist[k] = std::min(G.invhDist[k], b.invhDist[k]);
                invhMax[k] = std::max(invhMax[k], blockInvh[j][k]);
            }
            G.amax = std::max(G.amax, b.amax);
            G.last = b.last;
        }
        setLogBound(G, invhMax);
        groups.push_back(G);
    }

    // The vector lanes' data. A point lies in their ranges when its coordinates are zero or of
    // magnitude 2^-20 .. 2^20, its bandwidths 2^-10 .. 2^20, its weight and normalisation keep
    // every nonzero weight factor between 2^-100 and 2^20 before its exponential; the other
    // points' terms are summed by the plain loop.
    rxh.resize(n);
    rxl.resize(n);
    ryh.resize(n);
    ryl.resize(n);
    wd.resize(n);
    rnorm.resize(n);
    wr.resize(n);
    tinyExponent.resize(n);
    zeroExponent.resize(n);
    tinyBound.resize(6 * n);
    termScale.resize(6 * n);
    const fusionmath::Reciprocal rz = fusionmath::reciprocal(sigma[2]);
    rzh = rz.yh;
    rzl = rz.yl;
    for (std::size_t i = 0; i < n; ++i) {
        const fusionmath::Reciprocal rx = fusionmath::reciprocal(hx[i]);
        const fusionmath::Reciprocal ry = fusionmath::reciprocal(hy[i]);
        rxh[i] = rx.yh;
        rxl[i] = rx.yl;
        ryh[i] = ry.yh;
        ryl[i] = ry.yl;
        wd[i] = w[i];
        rnorm[i] = 1.0 / norm[i];
        wr[i] = wd[i] * rnorm[i];
        // exp(x) |wr| < 2^-59 (with room for the exponential's error) for x below this.
        tinyExponent[i] = static_cast<float>(std::log(0x1p-59 / std::fabs(wr[i])) - 1e-4);
        // ... and below this it rounds to zero (below 2^-150).
        zeroExponent[i] = static_cast<float>(std::log(0x1p-151 / std::fabs(wr[i])) - 1e-4);
        // Bounds of the terms c q / h and c / h for |c| <= 2^-59.
        const double q[3] = {px[i], py[i], pz[i]}, h[3] = {hx[i], hy[i], sigma[2]};
        for (int k = 0; k < 3; ++k) {
            termScale[6 * i + 2 * k] = static_cast<float>(std::fabs(q[k]) / h[k] * 1.001);
            termScale[6 * i + 2 * k + 1] = static_cast<float>(1 / h[k] * 1.001);
            tinyBound[6 * i + 2 * k] = termScale[6 * i + 2 * k] * 0x1p-59f;
            tinyBound[6 * i + 2 * k + 1] = termScale[6 * i + 2 * k + 1] * 0x1p-59f;
        }
    }
    logWeight.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        logWeight[i] = static_cast<float>(std::log(std::fabs(wr[i])) + 1e-4);
    absorbScale.assign(6 * blocks.size(), 0x1p100f);
    for (std::size_t j = 0; j < blocks.size(); ++j)
        for (int k = 0; k < 6; ++k) {
            float top = 0;
            for (std::size_t i = blocks[j].first; i < blocks[j].last; ++i)
                top = std::max(top, termScale[6 * i + k]);
            if (top > 0) absorbScale[6 * j + k] = static_cast<float>(0x1p-25 * 0.999 / top);
        }
    absorbing.assign(blocks.size(), 0);
    logTop.assign(blocks.size(), 0);
    plainBlock.resize(blocks.size());
    absorbs.assign(6 * blocks.size(), std::numeric_limits<float>::infinity());
    // A sum of at least 2^25 times every point's tiny-term bound leaves any tiny term as it is
    // (2^64 times that, for the scaled sums; at most 2^64).
    for (int k = 0; k < 6; ++k) {
        float top = 0;
        for (std::size_t i = 0; i < n; ++i) top = std::max(top, tinyBound[6 * i + k]);
        settleScaled[k] = std::min(top * 0x1p89f, 0x1p64f);
    }
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        // A sum of at least absorbs[6 j + k] (the largest tiny-term bound of the block times
        // 2^25) that only grows over the block leaves every tiny term of it as it is. It only
        // grows when every term has its sign: weights and coordinates at least zero.
        bool nonNegative[3] = {true, true, true}, weights = true;
        float top[6] = {0, 0, 0, 0, 0, 0};
        for (std::size_t i = blocks[j].first; i < blocks[j].last; ++i) {
            weights = weights && w[i] >= 0;
            const float q[3] = {px[i], py[i], pz[i]};
            for (int k = 0; k < 3; ++k) nonNegative[k] = nonNegative[k] && q[k] >= 0;
            for (int k = 0; k < 6; ++k) top[k] = std::max(top[k], tinyBound[6 * i + k]);
        }
        if (!weights) continue;
        for (int k = 0; k < 6; ++k)
            if (k % 2 == 1 || nonNegative[k / 2]) absorbs[6 * j + k] = top[k] * 0x1p25f;
        absorbing[j] = nonNegative[0] && nonNegative[1] && nonNegative[2] &&
                       std::isfinite(blocks[j].amax) && blocks[j].amax > 0;
        if (absorbing[j]) logTop[j] = std::log(blocks[j].amax) + 0.01;
    }
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        bool plain = true;
        for (std::size_t i = blocks[j].first; i < blocks[j].last; ++i)
            plain = plain && coordinateInRange(px[i]) && coordinateInRange(py[i]) &&
                    coordinateInRange(pz[i]) && divisorInRange(hx[i]) && divisorInRange(hy[i]) &&
                    norm[i] >= 0x1p-60 && norm[i] <= 0x1p60 &&
                    std::fabs(wd[i]) <= 0x1p20 * norm[i] &&
                    (wd[i] == 0 || std::fabs(wd[i]) >= 0x1p-100 * norm[i]);
        plainBlock[j] = plain;
    }

    // Quarters of blocks: box, 1 / largest bandwidths (a little less) and log of the largest
    // weight factor (a little more; infinite when not finite), for the vector lanes' quick loop.
    quarterBox.resize((n + FastMeanshift::kQuarter - 1) / FastMeanshift::kQuarter);
    for (std::size_t q = 0; q < quarterBox.size(); ++q) {
        QuarterBox& b = quarterBox[q];
        double amax = 0, hmax[3] = {0, 0, sigma[2]};
        for (int k = 0; k < 3; ++k) {
            b.lo[k] = std::numeric_limits<float>::infinity();
            b.hi[k] = -std::numeric_limits<float>::infinity();
        }
        for (std::size_t i = q * FastMeanshift::kQuarter;
             i < std::min(n, (q + 1) * FastMeanshift::kQuarter); ++i) {
            const float p[3] = {px[i], py[i], pz[i]};
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = std::min(b.lo[k], p[k]);
                b.hi[k] = std::max(b.hi[k], p[k]);
            }
            hmax[0] = std::max<double>(hmax[0], hx[i]);
            hmax[1] = std::max<double>(hmax[1], hy[i]);
            amax = std::max(amax, std::fabs(wr[i]));
        }
        for (int k = 0; k < 3; ++k) b.invh[k] = static_cast<float>(0.999999 / hmax[k]);
        const double top = std::log(amax) + 0.01;
        b.logTop = std::isfinite(top) && top < 1e30 ? static_cast<float>(top)
                                                    : std::numeric_limits<float>::infinity();
    }

    converged.resize(n);
    const bool lanes = lanesUsable();
    if (lanes) {
        // The lanes take the points in the order of a space-filling curve over cells of a few
        // bandwidths, so that the points shifted side by side are near each other and need
        // mostly the same blocks (each point's result does not depend on that order).
        std::vector<std::uint64_t> key(n);
        auto spread = [](std::uint64_t v) {
            std::uint64_t r = 0;
            for (int b = 0; b < 21; ++b) r |= ((v >> b) & 1) << (3 * b);
            return r;
        };
        for (std::size_t i = 0; i < n; ++i) {
            const double c[3] = {px[i] / (2.0 * sigma[0]), py[i] / (2.0 * sigma[1]),
                                 pz[i] / sigma[2]};
            std::uint64_t k = 0;
            bool finite = true;
            for (int d = 0; d < 3; ++d) {
                finite = finite && std::isfinite(c[d]);
                const double v =
                    std::isfinite(c[d]) ? std::min(std::max(c[d] + 0x1p20, 0.0), 0x1p21 - 1) : 0;
                k |= spread(static_cast<std::uint64_t>(v)) << d;
            }
            key[i] = finite ? k : ~std::uint64_t(0);
        }
        order.resize(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
    }
    const std::size_t chunk = 32;
    std::atomic<std::size_t> next(0);
    std::atomic<std::size_t> done(0);
    auto work = [&](const Progress* report) {
        if (lanes) {
            shiftLanes(next, chunk, done, report);
            return;
        }
        for (;;) {
            const std::size_t first = next.fetch_add(chunk);
            if (first >= n) return;
            const std::size_t last = std::min(n, first + chunk);
            for (std::size_t i = first; i < last; ++i) converged[i] = shiftToMode(i);
            done.fetch_add(last - first);
            if (report && *report) (*report)(done.load(), n);
        }
    };
    const int nthreads = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(std::max(threads, 1)), (n + chunk - 1) / chunk));
    if (nthreads <= 1) {
        work(&progress);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 1; t < nthreads; ++t) pool.emplace_back(work, nullptr);
    if (progress) {
        // This thread reports; the others shift.
        std::thread last(work, nullptr);
        while (done.load() < n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            progress(std::min(done.load(), n), n);
        }
        last.join();
    } else {
        work(nullptr);
    }
    for (std::thread& t : pool) t.join();
}

double FastMeanshift::lowerDistance2(const Block& b, const double y[3]) {
    double t[3];
    for (int k = 0; k < 3; ++k) {
        const double gap = std::max(std::max(b.lo[k] - y[k], y[k] - b.hi[k]), 0.0);
        t[k] = gap * b.invhDist[k];
    }
    double d2 = t[0] * t[0];
    d2 = d2 + t[1] * t[1];
    d2 = d2 + t[2] * t[2];
    return d2 * kDistanceMargin;
}

bool FastMeanshift::skippable(const Block& b, const double y[3], const double logAllow[3]) const {
    // A term of denominator k is at most exp(logBound[k] - d2 / 2), skipped when that is at
    // most the allowance.
    const double h = 0.5 * lowerDistance2(b, y);
    for (int k = 0; k < 3; ++k)
        if (!(b.logBound[k] - logAllow[k] <= h)) return false;
    return true;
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
    // A point may be skipped when its bound is at most 1 / n of the allowance of the
    // estimated denominator.
    double allow[3], logAllow[3];
    for (int k = 0; k < 3; ++k) {
        allow[k] = kTolerance * denEst[k] / static_cast<double>(n);
        logAllow[k] = std::log(allow[k]);
    }
    const double yd[3] = {y[0], y[1], y[2]};
    std::size_t skipped = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (skippable(groups[g], yd, logAllow)) {
            skipped += groups[g].last - groups[g].first;
            continue;
        }
        const std::size_t end = std::min(blocks.size(), (g + 1) * blocksPerGroup);
        for (std::size_t j = g * blocksPerGroup; j < end; ++j) {
            const Block& b = blocks[j];
            if (skippable(b, yd, logAllow)) {
                skipped += b.last - b.first;
                continue;
            }
            sumRange(y, b.first, b.last, num, den);
        }
    }
    return settle(y, num, den, skipped, allow, out, denEst);
}

bool FastMeanshift::settle(const Point& y, const float num[3], const float den[3],
                           std::size_t skipped, const double allow[3], Point& out,
                           double denEst[3]) const {
    if (skipped > 0)
        for (int k = 0; k < 3; ++k)
            if (!(allow[k] * static_cast<double>(skipped) <= kTolerance * den[k]))
                return exactStep(y, out);
    if (!finishStep(num, den, out)) return exactStep(y, out);
    // The next step's estimate: half these sums (a point moves little in one step).
    for (int k = 0; k < 3; ++k) denEst[k] = 0.5 * den[k];
    return true;
}

bool FastMeanshift::nvalue(const Point& y, Point& out) const {
    double none[3] = {0, 0, 0};
    return step(y, out, none);
}

void FastMeanshift::start(std::size_t i, Point& y, double est[3]) const {
    y = Point(px[i], py[i], pz[i]);
    // The point's own term bounds every denominator from below at its own position.
    const double self = std::fabs(static_cast<double>(w[i])) / norm[i];
    est[0] = self / hx[i];
    est[1] = self / hy[i];
    est[2] = self / sigma[2];
    if (!std::isfinite(est[0] + est[1] + est[2])) est[0] = est[1] = est[2] = 0;
}

float FastMeanshift::stepLength2(const Point& y, const Point& next) const {
    const float e = std::exp(y[2]);
    const float tx = (y[0] - next[0]) / (sigma[0] * e);
    const float ty = (y[1] - next[1]) / (sigma[1] * e);
    const float tz = (y[2] - next[2]) / sigma[2];
    return tx * tx + ty * ty + tz * tz;
}

FastMeanshift::Point FastMeanshift::shiftToMode(std::size_t i) const {
    Point y;
    double est[3];
    start(i, y, est);
    Point next;
    if (step(y, next, est)) y = next;
    for (int iter = 1;; ++iter) {
        if (!step(y, next, est)) break;
        const float d2 = stepLength2(y, next);
        y = next;
        if (d2 <= eps || iter >= maxIter) break;
    }
    return y;
}

bool FastMeanshift::lanesUsable() const {
#if OVRA_SIMD_X86
    return simd::active() >= simd::Level::AVX512 && divisorInRange(sigma[2]);
#else
    return false;
#endif
}

float FastMeanshift::fvalue(const Point& y) const {
    // Bounds of every block first; blocks far below the largest bound are skipped when their
    // total is at most the tolerance of the density that the others sum to.
    std::vector<double> bound(blocks.size());
    double top = 0;
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        const Block& b = blocks[j];
        const double yd[3] = {y[0], y[1], y[2]};
        bound[j] = static_cast<double>(b.last - b.first) * b.amax *
                   std::exp(-lowerDistance2(b, yd) / 2) * kBoundMargin;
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

#if OVRA_SIMD_X86
OVRA_SIMD_BEGIN_AVX512
OVRA_INTRINSICS_QUIET_BEGIN
#include "fusionmath_avx512.inc"

namespace ovra {

namespace {
constexpr int kLanes = 16;
}  // namespace
// Sixteen points shifted side by side, one per lane of the AVX-512 registers. Each lane keeps
// the state of FastMeanshift::shiftToMode for its point (position, denominator estimates,
// iteration); a step runs over the groups and blocks once for all lanes, each lane skipping
// what its own rule skips (it then adds nothing) and summing the rest in point order. A lane
// whose position lies outside the lanes' ranges takes the plain step; a finished lane takes
// the next point.
struct LaneShifter {
    using Block = FastMeanshift::Block;
    using Point = FastMeanshift::Point;

    const FastMeanshift& F;
    std::vector<Point>& converged;
    alignas(64) float y[3][kLanes];
    double est[3][kLanes];
    int iter[kLanes];
    std::size_t idx[kLanes];
    unsigned active = 0;

    LaneShifter(const FastMeanshift& f, std::vector<Point>& out) : F(f), converged(out) {}

    // The lanes that may skip block b (the plain rule of FastMeanshift::skippable per lane).
    static __mmask16 skipMask(const Block& b, const __m512d Y[2][3], const __m512d LA[2][3],
                              __m512d halfOut[2] = nullptr) {
        unsigned m = 0;
        for (int h = 0; h < 2; ++h) {
            __m512d t[3];
            for (int k = 0; k < 3; ++k) {
                const __m512d below = _mm512_sub_pd(_mm512_set1_pd(b.lo[k]), Y[h][k]);
                const __m512d above = _mm512_sub_pd(Y[h][k], _mm512_set1_pd(b.hi[k]));
                const __m512d gap = _mm512_max_pd(_mm512_max_pd(below, above), _mm512_setzero_pd());
                t[k] = _mm512_mul_pd(gap, _mm512_set1_pd(b.invhDist[k]));
            }
            __m512d d2 = _mm512_mul_pd(t[0], t[0]);
            d2 = _mm512_add_pd(d2, _mm512_mul_pd(t[1], t[1]));
            d2 = _mm512_add_pd(d2, _mm512_mul_pd(t[2], t[2]));
            const __m512d half = _mm512_mul_pd(_mm512_set1_pd(0.5),
                                               _mm512_mul_pd(d2, _mm512_set1_pd(kDistanceMargin)));
            if (halfOut) halfOut[h] = half;
            __mmask8 ok = 0xFF;
            for (int k = 0; k < 3; ++k)
                ok &= _mm512_cmp_pd_mask(_mm512_sub_pd(_mm512_set1_pd(b.logBound[k]), LA[h][k]),
                                         half, _CMP_LE_OQ);
            m |= static_cast<unsigned>(ok) << (8 * h);
        }
        return static_cast<__mmask16>(m);
    }

    // The weight factor c of the lanes in `unsure` recomputed with the library's exponential.
    __m512 fixWeights(std::size_t j, __mmask16 unsure, __m512 x, __m512 c) const {
        alignas(64) float xs[kLanes], cs[kLanes];
        _mm512_store_ps(xs, x);
        _mm512_store_ps(cs, c);
        for (int l = 0; l < kLanes; ++l)
            if ((unsure >> l) & 1)
                cs[l] = static_cast<float>(static_cast<double>(F.w[j]) *
                                           std::exp(static_cast<double>(xs[l])) / F.norm[j]);
        return _mm512_load_ps(cs);
    }

    // Per lane, the weight factor below which every term of block b is below 2^-25 of the
    // magnitude of its sum in acc (a sum then keeps its value when the term is added), as the
    // natural logarithm of the power of two at or below it, less a margin (ln 2 rounded up).
    // Zero sums give minus infinity.
    __m512 absorbedLog(std::size_t b, const __m512* acc) const {
        __m512 lim = _mm512_mul_ps(_mm512_abs_ps(acc[0]), _mm512_set1_ps(F.absorbScale[6 * b]));
        for (int k = 1; k < 6; ++k)
            lim = _mm512_min_ps(lim, _mm512_mul_ps(_mm512_abs_ps(acc[k]),
                                                   _mm512_set1_ps(F.absorbScale[6 * b + k])));
        return _mm512_sub_ps(_mm512_mul_ps(_mm512_getexp_ps(lim), _mm512_set1_ps(0x1.62e430p-1f)),
                             _mm512_set1_ps(1e-3f));
    }

    // The points of one block in stages over all its points (each stage's chains are short
    // and independent from point to point, so they overlap): per point the weight factor c of
    // every lane, with the kernel's bits except in the tiny lanes, where c is at most 2^-59
    // and set to zero (for the careful loop, v = w exp(-d / 2) / norm before rounding is kept).
    struct Stage {
        alignas(64) float x[kBlock][kLanes];
        alignas(64) float c[kBlock][kLanes];
        alignas(64) double v[kBlock][kLanes];  // w exp(-d / 2) / norm, in the careful loop
        __mmask16 tiny[kBlock];
        __mmask16 tinyUnsure[kBlock];  // tiny lanes whose rounding of v is unsure
        // The points (offsets from the block's first) whose c is formed: all in the careful
        // loop, else those where some lane's term is not surely tiny.
        unsigned char list[kBlock];
        std::size_t count;
        // The quick loop's lanes that are not surely tiny, per point, and those lanes packed
        // one after the other over the block: -d / 2, w / norm, and point and lane.
        __mmask16 open[kBlock];
        alignas(64) float xs[kBlock * kLanes + kLanes];
        alignas(64) double ws[kBlock * kLanes + kLanes];
        alignas(64) int where[kBlock * kLanes + kLanes];
        alignas(64) float cs[kBlock * kLanes + kLanes];
    };

    // The quick loop's weight factors: only the lanes that are not surely tiny, packed, so that
    // the exponentials and checks run on full vectors; the others get zero (their terms are
    // absorbed).
    void packedWeights(std::size_t first, Stage& st) const {
        const __m512i lanes =
            _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        std::size_t n = 0;
        std::size_t start[kBlock];
        for (std::size_t i = 0; i < st.count; ++i) {
            const std::size_t u = st.list[i];
            const __mmask16 open = st.open[u];
            start[u] = n;
            _mm512_storeu_ps(st.xs + n, _mm512_maskz_compress_ps(open, _mm512_load_ps(st.x[u])));
            const __m512d w = _mm512_set1_pd(F.wr[first + u]);
            _mm512_storeu_pd(st.ws + n, w);
            _mm512_storeu_pd(st.ws + n + 8, w);
            _mm512_storeu_si512(
                st.where + n,
                _mm512_maskz_compress_epi32(
                    open, _mm512_add_epi32(lanes, _mm512_set1_epi32(static_cast<int>(16 * u)))));
            n += static_cast<std::size_t>(__builtin_popcount(open));
        }
        for (std::size_t i = 0; i < n; i += 16) {
            const __m512 x = _mm512_max_ps(_mm512_set1_ps(-600.0f), _mm512_loadu_ps(st.xs + i));
            __m512d v[2] = {
                _mm512_cvtps_pd(_mm512_castps512_ps256(x)),
                _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)))};
            fusionmath::avx512::expN<2>(v);
            const __m512d vlo = _mm512_mul_pd(v[0], _mm512_loadu_pd(st.ws + i));
            const __m512d vhi = _mm512_mul_pd(v[1], _mm512_loadu_pd(st.ws + i + 8));
            const __m512d limit = _mm512_set1_pd(0x1p-59);
            const __mmask8 tlo = _mm512_cmp_pd_mask(_mm512_abs_pd(vlo), limit, _CMP_LT_OQ);
            const __mmask8 thi = _mm512_cmp_pd_mask(_mm512_abs_pd(vhi), limit, _CMP_LT_OQ);
            const unsigned valid = n - i >= 16 ? 0xFFFFu : (1u << (n - i)) - 1;
            const unsigned unsure =
                (fusionmath::avx512::roundingUnsureNormal(vlo) |
                 (static_cast<unsigned>(fusionmath::avx512::roundingUnsureNormal(vhi)) << 8)) &
                ~(tlo | (static_cast<unsigned>(thi) << 8)) & valid;
            _mm512_storeu_ps(
                st.cs + i,
                _mm512_insertf32x8(
                    _mm512_castps256_ps512(_mm512_maskz_cvtpd_ps(static_cast<__mmask8>(~tlo), vlo)),
                    _mm512_maskz_cvtpd_ps(static_cast<__mmask8>(~thi), vhi), 1));
            if (unsure) {
                // Recomputed with the library's exponential.
                for (int l = 0; l < 16; ++l) {
                    if (!((unsure >> l) & 1)) continue;
                    const std::size_t j = first + static_cast<std::size_t>(st.where[i + l] / 16);
                    st.cs[i + l] =
                        static_cast<float>(static_cast<double>(F.w[j]) *
                                           std::exp(static_cast<double>(st.xs[i + l])) / F.norm[j]);
                }
            }
        }
        for (std::size_t i = 0; i < st.count; ++i) {
            const std::size_t u = st.list[i];
            _mm512_store_ps(st.c[u], _mm512_maskz_expandloadu_ps(st.open[u], st.cs + start[u]));
        }
    }

    void weights(std::size_t first, std::size_t last, __mmask16 run, const __m512 Y[3], Stage& st,
                 bool careful, const __m512* acc = nullptr) const {
        const std::size_t m = last - first;
        const __m512 h2 = _mm512_set1_ps(F.sigma[2]);
        const __m512 zh = _mm512_set1_ps(F.rzh), zl = _mm512_set1_ps(F.rzl);
        const float* __restrict px = F.px.data();
        const float* __restrict py = F.py.data();
        const float* __restrict pz = F.pz.data();
        const float* __restrict hx = F.hx.data();
        const float* __restrict hy = F.hy.data();
        const float* __restrict rxh = F.rxh.data();
        const float* __restrict rxl = F.rxl.data();
        const float* __restrict ryh = F.ryh.data();
        const float* __restrict ryl = F.ryl.data();
        const float* __restrict tinyExp = F.tinyExponent.data();
        const float* __restrict zeroExp = F.zeroExponent.data();
        const float* __restrict logWeight = F.logWeight.data();
        // In the quick loop a lane's terms are also absorbed by its sums when its weight factor
        // is below `absorbed`: each sum k is at least acc_k, and a term below 2^-25 acc_k leaves
        // it as it is; in logarithms, from the power of two at or below that bound.
        __m512 absorbed = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
        if (!careful) absorbed = absorbedLog(first / kBlock, acc);
        // A quarter of the block whose weight factors are all below that (or below 2^-59), by
        // the distance to its box, is left out for every lane.
        const __m512 quarterLimit =
            _mm512_max_ps(absorbed, _mm512_set1_ps(-59 * 0.6931472f - 1e-3f));
        // -d / 2 with d the squared distance in bandwidths, as the kernel forms it.
        std::size_t count = 0;
        for (std::size_t u = 0; u < m; ++u) {
            const std::size_t j = first + u;
            if (!careful && u % FastMeanshift::kQuarter == 0) {
                const std::size_t q = j / FastMeanshift::kQuarter;
                __m512 d2 = _mm512_setzero_ps();
                for (int k = 0; k < 3; ++k) {
                    const __m512 below = _mm512_sub_ps(_mm512_set1_ps(F.quarterBox[q].lo[k]), Y[k]);
                    const __m512 above = _mm512_sub_ps(Y[k], _mm512_set1_ps(F.quarterBox[q].hi[k]));
                    const __m512 t = _mm512_mul_ps(
                        _mm512_max_ps(_mm512_max_ps(below, above), _mm512_setzero_ps()),
                        _mm512_set1_ps(F.quarterBox[q].invh[k]));
                    d2 = _mm512_add_ps(d2, _mm512_mul_ps(t, t));
                }
                const __m512 top = _mm512_sub_ps(_mm512_set1_ps(F.quarterBox[q].logTop),
                                                 _mm512_mul_ps(d2, _mm512_set1_ps(0.5f * 0.999f)));
                if (!_mm512_mask_cmp_ps_mask(run, top, quarterLimit, _CMP_NLT_UQ)) {
                    u += FastMeanshift::kQuarter - 1;
                    continue;
                }
            }
            const __m512 t0 = fusionmath::avx512::divide(
                _mm512_sub_ps(_mm512_set1_ps(px[j]), Y[0]), _mm512_set1_ps(hx[j]),
                _mm512_set1_ps(rxh[j]), _mm512_set1_ps(rxl[j]));
            const __m512 t1 = fusionmath::avx512::divide(
                _mm512_sub_ps(_mm512_set1_ps(py[j]), Y[1]), _mm512_set1_ps(hy[j]),
                _mm512_set1_ps(ryh[j]), _mm512_set1_ps(ryl[j]));
            const __m512 t2 =
                fusionmath::avx512::divide(_mm512_sub_ps(_mm512_set1_ps(pz[j]), Y[2]), h2, zh, zl);
            __m512 d = _mm512_mul_ps(t0, t0);
            d = _mm512_add_ps(d, _mm512_mul_ps(t1, t1));
            d = _mm512_add_ps(d, _mm512_mul_ps(t2, t2));
            const __m512 x = _mm512_mul_ps(d, _mm512_set1_ps(-0.5f));
            _mm512_store_ps(st.x[u], x);
            // Below F.tinyExponent[j] the weight factor is below 2^-59, below F.zeroExponent[j]
            // it is zero. A point whose terms are all tiny (absorbed by the quick loop's sums) or
            // all zero is left out.
            const __m512 limit =
                careful ? _mm512_set1_ps(zeroExp[j])
                        : _mm512_max_ps(_mm512_set1_ps(tinyExp[j]),
                                        _mm512_sub_ps(absorbed, _mm512_set1_ps(logWeight[j])));
            const __mmask16 below = _mm512_mask_cmp_ps_mask(run, x, limit, _CMP_LT_OQ);
            st.open[u] = run & static_cast<__mmask16>(~below);
            st.list[count] = static_cast<unsigned char>(u);
            count += below == run ? 0 : 1;
        }
        st.count = count;
        if (!careful) {
            packedWeights(first, st);
            return;
        }
        // c = exp(-d / 2) * (w / norm) in double, two points at a time (within 2^-41 of the
        // kernel's w * exp(-d / 2) / norm: the rounding check allows for that). Below -600 every
        // c is tiny, and the bound keeps subnormal numbers (slow) out of the exponential.
        for (std::size_t i = 0; i < st.count; i += 2) {
            __m512d v[4];
            for (int h = 0; h < 4; ++h) {
                const std::size_t uu = st.list[std::min(i + h / 2, st.count - 1)];
                const __m512 xc = _mm512_max_ps(_mm512_set1_ps(-600.0f), _mm512_load_ps(st.x[uu]));
                v[h] = _mm512_cvtps_pd(
                    h % 2 ? _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(xc), 1))
                          : _mm512_castps512_ps256(xc));
            }
            fusionmath::avx512::expN<4>(v);
            for (int p = 0; p < 2 && i + p < st.count; ++p) {
                const std::size_t up = st.list[i + p];
                const std::size_t j = first + up;
                const __m512d WR = _mm512_set1_pd(F.wr[j]);
                const __m512d vlo = _mm512_mul_pd(v[2 * p], WR);
                const __m512d vhi = _mm512_mul_pd(v[2 * p + 1], WR);
                // Tiny lanes get c = 0 (so no subnormal numbers either).
                const __m512d limit = _mm512_set1_pd(0x1p-59);
                const __mmask8 tlo = _mm512_cmp_pd_mask(_mm512_abs_pd(vlo), limit, _CMP_LT_OQ);
                const __mmask8 thi = _mm512_cmp_pd_mask(_mm512_abs_pd(vhi), limit, _CMP_LT_OQ);
                const unsigned tiny = (tlo | (static_cast<unsigned>(thi) << 8)) & run;
                st.tiny[up] = static_cast<__mmask16>(tiny);
                if (careful) {
                    _mm512_store_pd(st.v[up], vlo);
                    _mm512_store_pd(st.v[up] + 8, vhi);
                    st.tinyUnsure[up] = static_cast<__mmask16>(
                        (fusionmath::avx512::roundingUnsure(vlo) |
                         (static_cast<unsigned>(fusionmath::avx512::roundingUnsure(vhi)) << 8)) &
                        tiny);
                }
                // Rounded to single precision; lanes where that could differ from the rounding
                // of the library exponential's value are redone with it.
                const unsigned unsure =
                    (fusionmath::avx512::roundingUnsureNormal(vlo) |
                     (static_cast<unsigned>(fusionmath::avx512::roundingUnsureNormal(vhi)) << 8)) &
                    run & ~tiny;
                __m512 c = _mm512_insertf32x8(
                    _mm512_castps256_ps512(_mm512_maskz_cvtpd_ps(static_cast<__mmask8>(~tlo), vlo)),
                    _mm512_maskz_cvtpd_ps(static_cast<__mmask8>(~thi), vhi), 1);
                if (unsure)
                    c = fixWeights(j, static_cast<__mmask16>(unsure), _mm512_load_ps(st.x[up]), c);
                _mm512_store_ps(st.c[up], c);
            }
        }
    }

    // The six terms of point first + u (num x, den x, num y, den y, num z, den z): c q / h and
    // c / h, every numerator zero or of magnitude 2^-100 .. 2^90.
    inline __attribute__((always_inline)) void terms(std::size_t j, const __m512 c,
                                                     __m512 T[6]) const {
        const __m512 g[3] = {_mm512_set1_ps(F.hx[j]), _mm512_set1_ps(F.hy[j]),
                             _mm512_set1_ps(F.sigma[2])};
        const __m512 rh[3] = {_mm512_set1_ps(F.rxh[j]), _mm512_set1_ps(F.ryh[j]),
                              _mm512_set1_ps(F.rzh)};
        const __m512 rl[3] = {_mm512_set1_ps(F.rxl[j]), _mm512_set1_ps(F.ryl[j]),
                              _mm512_set1_ps(F.rzl)};
        const __m512 num[6] = {_mm512_mul_ps(c, _mm512_set1_ps(F.px[j])), c,
                               _mm512_mul_ps(c, _mm512_set1_ps(F.py[j])), c,
                               _mm512_mul_ps(c, _mm512_set1_ps(F.pz[j])), c};
        for (int k = 0; k < 6; ++k)
            T[k] = fusionmath::avx512::divide(num[k], g[k / 2], rh[k / 2], rl[k / 2]);
    }

    // The sums of one step: per lane and sum the running value, or, while it is pending (below
    // 2^25 times every tiny-term bound, where tiny terms may count and be subnormal numbers, which
    // the vector unit handles slowly), 2^64 times it in `scaled`; and the lanes that must be redone
    // by the plain step.
    struct Sums {
        __m512 acc[6];
        __m512 scaled[6];
        __mmask16 pending[6];
        __mmask16 redo;
    };

    // Single-precision rounding, subnormal numbers included, of values z scaled by 2^64: to
    // 24 bits at 2^-62 and above, else to a multiple of 2^-85 (ties to even in both).
    static __m512d roundScaled(__m512d z) {
        const __m512d M = _mm512_set1_pd(0x1.8p-33);
        const __mmask8 small =
            _mm512_cmp_pd_mask(_mm512_abs_pd(z), _mm512_set1_pd(0x1p-62), _CMP_LT_OQ);
        const __m512d grid = _mm512_sub_pd(_mm512_add_pd(z, M), M);
        const __m512d n24 =
            _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_mask_mov_pd(z, small, _mm512_set1_pd(1.0))));
        return _mm512_mask_mov_pd(n24, small, grid);
    }

    // The scaled rounding of a / g (a a scaled float value, g a float divisor): 24 bits from
    // a / g within 2^-52 (the quotient of two floats is at least 2^-49 away from the middle of
    // two floats), the multiple of 2^-85 corrected by the exact remainder a - G g.
    static __m512d divideScaled(__m512d a, double g) {
        const __m512d gd = _mm512_set1_pd(g);
        const __m512d z = _mm512_mul_pd(a, _mm512_set1_pd(1.0 / g));
        const __m512d M = _mm512_set1_pd(0x1.8p-33);
        const __mmask8 small =
            _mm512_cmp_pd_mask(_mm512_abs_pd(z), _mm512_set1_pd(0x1p-62), _CMP_LT_OQ);
        const __m512d n24 =
            _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_mask_mov_pd(z, small, _mm512_set1_pd(1.0))));
        if (!small) return n24;
        __m512d G = _mm512_sub_pd(_mm512_add_pd(z, M), M);
        const __m512d r = _mm512_sub_pd(a, _mm512_mul_pd(G, gd));
        const __m512d half = _mm512_mul_pd(gd, _mm512_set1_pd(0x1p-86));
        const __m512d step = _mm512_set1_pd(0x1p-85);
        const __mmask8 up = _mm512_cmp_pd_mask(r, half, _CMP_GT_OQ);
        const __mmask8 down =
            _mm512_cmp_pd_mask(r, _mm512_sub_pd(_mm512_setzero_pd(), half), _CMP_LT_OQ);
        const __mmask8 tie = _mm512_cmp_pd_mask(_mm512_abs_pd(r), half, _CMP_EQ_OQ);
        // A tie goes to the neighbour in the direction of r when G is odd.
        const __m512d idx = _mm512_mul_pd(G, _mm512_set1_pd(0x1p84));
        const __mmask8 odd = _mm512_cmp_pd_mask(
            _mm512_roundscale_pd(idx, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), idx,
            _CMP_NEQ_OQ);
        const __mmask8 tieUp = tie & odd & _mm512_cmp_pd_mask(r, _mm512_setzero_pd(), _CMP_GT_OQ);
        const __mmask8 tieDown = tie & odd & _mm512_cmp_pd_mask(r, _mm512_setzero_pd(), _CMP_LT_OQ);
        G = _mm512_mask_add_pd(G, up | tieUp, G, step);
        G = _mm512_mask_sub_pd(G, down | tieDown, G, step);
        return _mm512_mask_mov_pd(n24, small, G);
    }

    // 2^64 times the six terms of point j in the tiny lanes, with the kernel's single-precision
    // roundings (subnormal ones included) carried out exactly on the scaled values.
    void scaledTerms(std::size_t j, const Stage& st, std::size_t u, __m512 Ts[6]) const {
        const double q[3] = {F.px[j], F.py[j], F.pz[j]};
        const double g[3] = {F.hx[j], F.hy[j], F.sigma[2]};
        __m512d half[2][6];
        for (int h = 0; h < 2; ++h) {
            const __m512d cs =
                roundScaled(_mm512_mul_pd(_mm512_load_pd(st.v[u] + 8 * h), _mm512_set1_pd(0x1p64)));
            for (int k = 0; k < 3; ++k) {
                const __m512d ps = roundScaled(_mm512_mul_pd(cs, _mm512_set1_pd(q[k])));
                half[h][2 * k] = divideScaled(ps, g[k]);
                half[h][2 * k + 1] = divideScaled(cs, g[k]);
            }
        }
        for (int k = 0; k < 6; ++k)
            Ts[k] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(half[0][k])),
                                       _mm512_cvtpd_ps(half[1][k]), 1);
    }

    // The terms of points [first, last) (a block whose points all lie in the lanes' ranges)
    // added to the sums of the lanes in run, in point order. A tiny term (weight factor below
    // 2^-59) leaves a sum of at least 2^25 times its bound as it is (it is below half a unit of
    // it); a pending sum takes every term exactly on the scaled values; a smaller sum that is
    // no longer pending marks the lane for redoing.
    void sumBlock(std::size_t blockIndex, std::size_t first, std::size_t last, __mmask16 run,
                  const __m512 Y[3], Sums& S, Stage& st) const {
        bool quick = true;
        for (int k = 0; k < 6; ++k)
            quick = quick && !(S.pending[k] & run) &&
                    !_mm512_mask_cmp_ps_mask(
                        run, S.acc[k], _mm512_set1_ps(F.absorbs[6 * blockIndex + k]), _CMP_LT_OQ);
        weights(first, last, run, Y, st, !quick, S.acc);
        __m512 T[6];
        if (quick) {
            // Every sum absorbs every tiny term of the block.
            __m512 acc[6];
            for (int k = 0; k < 6; ++k) acc[k] = S.acc[k];
            for (std::size_t i = 0; i < st.count; ++i) {
                const std::size_t j = first + st.list[i];
                terms(j, _mm512_load_ps(st.c[j - first]), T);
                for (int k = 0; k < 6; ++k) acc[k] = _mm512_mask_add_ps(acc[k], run, acc[k], T[k]);
            }
            for (int k = 0; k < 6; ++k) S.acc[k] = acc[k];
            return;
        }
        const __m512 up = _mm512_set1_ps(0x1p64f), down = _mm512_set1_ps(0x1p-64f);
        for (std::size_t i = 0; i < st.count; ++i) {
            const std::size_t u = st.list[i], j = first + u;
            terms(j, _mm512_load_ps(st.c[u]), T);
            const __mmask16 tiny = st.tiny[u];
            const __mmask16 plain = run & static_cast<__mmask16>(~tiny);
            __mmask16 pendingAny = 0;
            for (int k = 0; k < 6; ++k) pendingAny |= S.pending[k];
            __m512 Ts[6];
            for (int k = 0; k < 6; ++k) Ts[k] = _mm512_setzero_ps();
            if (tiny & pendingAny) {
                // A pending sum of at least 2^25 times a tiny term's bound (2^64 |v| times the
                // point's term scale, v rounded up) keeps its value, as does any sum with a zero
                // term; the other tiny terms of pending sums are formed exactly on the scaled
                // values.
                const __m512d up64 = _mm512_set1_pd(0x1p64 * (1 + 0x1p-20));
                const __m512d least = _mm512_set1_pd(0x1p-100);
                const __m512d blo = _mm512_max_pd(
                    _mm512_mul_pd(_mm512_abs_pd(_mm512_load_pd(st.v[u])), up64), least);
                const __m512d bhi = _mm512_max_pd(
                    _mm512_mul_pd(_mm512_abs_pd(_mm512_load_pd(st.v[u] + 8)), up64), least);
                const __m512 cb =
                    _mm512_mul_ps(_mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(blo)),
                                                     _mm512_cvtpd_ps(bhi), 1),
                                  _mm512_set1_ps(0x1p25f));
                // (Below 2^-151, v rounds to a zero c: all terms are zeros.)
                const __mmask16 nonzero =
                    _mm512_mask_cmp_ps_mask(tiny & run, cb, _mm512_set1_ps(0x1p-62f), _CMP_GE_OQ);
                __mmask16 need = 0;
                for (int k = 0; k < 6; ++k)
                    need |= _mm512_mask_cmp_ps_mask(
                        nonzero & S.pending[k], _mm512_abs_ps(S.scaled[k]),
                        _mm512_mul_ps(cb, _mm512_set1_ps(F.termScale[6 * j + k])), _CMP_LT_OQ);
                if (need) {
                    scaledTerms(j, st, u, Ts);
                    S.redo |= st.tinyUnsure[u] & need;
                }
            }
            for (int k = 0; k < 6; ++k) {
                const __mmask16 p = S.pending[k] & run;
                const __mmask16 settled = run & static_cast<__mmask16>(~S.pending[k]);
                // Pending sums: every term exactly on the scaled values; once large enough to
                // leave every tiny term as it is, the sum is taken back unscaled (exactly).
                const __m512 ts = _mm512_mask_mov_ps(_mm512_mul_ps(T[k], up), tiny, Ts[k]);
                S.scaled[k] = _mm512_mask_add_ps(S.scaled[k], p, S.scaled[k], ts);
                const __mmask16 grown = _mm512_mask_cmp_ps_mask(
                    p, _mm512_abs_ps(S.scaled[k]), _mm512_set1_ps(F.settleScaled[k]), _CMP_GE_OQ);
                S.acc[k] = _mm512_mask_mul_ps(S.acc[k], grown, S.scaled[k], down);
                S.pending[k] &= static_cast<__mmask16>(~grown);
                // Settled sums: tiny terms absorbed or the lane redone, other terms added.
                S.redo |= _mm512_mask_cmp_ps_mask(tiny & settled, _mm512_abs_ps(S.acc[k]),
                                                  _mm512_set1_ps(F.tinyBound[6 * j + k] * 0x1p25f),
                                                  _CMP_LT_OQ);
                S.acc[k] = _mm512_mask_add_ps(S.acc[k], plain & settled, S.acc[k], T[k]);
            }
        }
    }

    // The pending sums of the lanes in lanes taken back unscaled (exactly).
    static void settle(Sums& S, __mmask16 lanes) {
        for (int k = 0; k < 6; ++k) {
            const __mmask16 p = S.pending[k] & lanes;
            S.acc[k] = _mm512_mask_mul_ps(S.acc[k], p, S.scaled[k], _mm512_set1_ps(0x1p-64f));
            S.pending[k] &= static_cast<__mmask16>(~p);
        }
    }

    // The terms of a block with points outside the lanes' ranges, by the plain loop per lane.
    void plainSums(const Block& b, __mmask16 run, Sums& S) const {
        settle(S, run);
        __m512* acc = S.acc;
        alignas(64) float s[6][kLanes];
        for (int k = 0; k < 6; ++k) _mm512_store_ps(s[k], acc[k]);
        for (int l = 0; l < kLanes; ++l) {
            if (!((run >> l) & 1)) continue;
            float num[3] = {s[0][l], s[2][l], s[4][l]}, den[3] = {s[1][l], s[3][l], s[5][l]};
            F.sumRange(Point(y[0][l], y[1][l], y[2][l]), b.first, b.last, num, den);
            for (int k = 0; k < 3; ++k) {
                s[2 * k][l] = num[k];
                s[2 * k + 1][l] = den[k];
            }
        }
        for (int k = 0; k < 6; ++k) acc[k] = _mm512_load_ps(s[k]);
    }

    // One step of the lanes in M: their sums and skipped point counts; returns the lanes to
    // redo with the plain step.
    __mmask16 vectorStep(__mmask16 M, const double logAllow[3][kLanes], float out[6][kLanes],
                         unsigned skipped[kLanes]) const {
        __m512 Y[3];
        __m512d Yd[2][3], LA[2][3];
        for (int k = 0; k < 3; ++k) {
            Y[k] = _mm512_maskz_loadu_ps(M, y[k]);
            Yd[0][k] = _mm512_cvtps_pd(_mm512_castps512_ps256(Y[k]));
            Yd[1][k] = _mm512_cvtps_pd(
                _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(Y[k]), 1)));
            LA[0][k] = _mm512_loadu_pd(logAllow[k]);
            LA[1][k] = _mm512_loadu_pd(logAllow[k] + 8);
        }
        Sums S;
        Stage stage;
        for (int k = 0; k < 6; ++k) {
            S.acc[k] = _mm512_setzero_ps();
            S.scaled[k] = _mm512_setzero_ps();
            S.pending[k] = 0xFFFF;
        }
        S.redo = 0;
        __m512i count = _mm512_setzero_si512();
        const __mmask16 outside = static_cast<__mmask16>(~M);
        for (std::size_t g = 0; g < F.groups.size(); ++g) {
            const Block& G = F.groups[g];
            const __mmask16 gs = skipMask(G, Yd, LA) | outside;
            count = _mm512_mask_add_epi32(count, gs & M, count,
                                          _mm512_set1_epi32(static_cast<int>(G.last - G.first)));
            if (gs == 0xFFFF) continue;
            const std::size_t end = std::min(F.blocks.size(), (g + 1) * F.blocksPerGroup);
            for (std::size_t j = g * F.blocksPerGroup; j < end; ++j) {
                const Block& b = F.blocks[j];
                __m512d half[2];
                const __mmask16 bs = skipMask(b, Yd, LA, half) | gs;
                count =
                    _mm512_mask_add_epi32(count, bs & static_cast<__mmask16>(~gs), count,
                                          _mm512_set1_epi32(static_cast<int>(b.last - b.first)));
                __mmask16 run = static_cast<__mmask16>(~bs);
                if (!run) continue;
                // Lanes whose settled sums keep their values whatever terms of the block are
                // added (every term, bounded by the distance to the block's box, is below 2^-25
                // of its sum) add nothing: exactly what adding the terms gives, not a skip.
                __mmask16 settled = run;
                for (int k = 0; k < 6; ++k) settled &= static_cast<__mmask16>(~S.pending[k]);
                if (settled && F.absorbing[j] && F.plainBlock[j]) {
                    const __m512 a = absorbedLog(j, S.acc);
                    const __m512d la[2] = {_mm512_cvtps_pd(_mm512_castps512_ps256(a)),
                                           _mm512_cvtps_pd(_mm256_castpd_ps(
                                               _mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)))};
                    const __m512d top = _mm512_set1_pd(F.logTop[j]);
                    const unsigned gone =
                        _mm512_cmp_pd_mask(_mm512_sub_pd(top, half[0]), la[0], _CMP_LT_OQ) |
                        (static_cast<unsigned>(
                             _mm512_cmp_pd_mask(_mm512_sub_pd(top, half[1]), la[1], _CMP_LT_OQ))
                         << 8);
                    run &= static_cast<__mmask16>(~(gone & settled));
                    if (!run) continue;
                }
                if (F.plainBlock[j])
                    sumBlock(j, b.first, b.last, run, Y, S, stage);
                else
                    plainSums(b, run, S);
            }
        }
        settle(S, M);
        for (int k = 0; k < 6; ++k) _mm512_storeu_ps(out[k], S.acc[k]);
        _mm512_storeu_si512(skipped, count);
        return S.redo & M;
    }

    void run(std::atomic<std::size_t>& next, std::size_t chunk, std::atomic<std::size_t>& done,
             const FastMeanshift::Progress* report) {
        std::size_t cur = 0, end = 0;
        bool exhausted = false;
        auto refill = [&](int l) {
            if (cur >= end && !exhausted) {
                cur = next.fetch_add(chunk);
                end = std::min(F.n, cur + chunk);
                if (cur >= F.n) exhausted = true;
            }
            if (exhausted || cur >= end) {
                active &= ~(1u << l);
                return;
            }
            const std::size_t i = F.order.empty() ? cur : F.order[cur];
            ++cur;
            Point p;
            double e[3];
            F.start(i, p, e);
            for (int k = 0; k < 3; ++k) {
                y[k][l] = p[k];
                est[k][l] = e[k];
            }
            iter[l] = 0;
            idx[l] = i;
            active |= 1u << l;
        };
        for (int l = 0; l < kLanes; ++l) refill(l);
        std::size_t finished = 0;
        while (active) {
            double allow[3][kLanes] = {}, logAllow[3][kLanes] = {};
            unsigned M = 0;
            for (int l = 0; l < kLanes; ++l) {
                if (!((active >> l) & 1)) continue;
                for (int k = 0; k < 3; ++k) {
                    allow[k][l] = kTolerance * est[k][l] / static_cast<double>(F.n);
                    logAllow[k][l] = std::log(allow[k][l]);
                }
                if (coordinateInRange(y[0][l]) && coordinateInRange(y[1][l]) &&
                    coordinateInRange(y[2][l]))
                    M |= 1u << l;
            }
            alignas(64) float sums[6][kLanes];
            alignas(64) unsigned skipped[kLanes];
            unsigned redo = 0;
            if (M) redo = vectorStep(static_cast<__mmask16>(M), logAllow, sums, skipped);
            for (int l = 0; l < kLanes; ++l) {
                if (!((active >> l) & 1)) continue;
                Point yl(y[0][l], y[1][l], y[2][l]), nx;
                double e[3] = {est[0][l], est[1][l], est[2][l]};
                bool ok;
                if ((M >> l) & 1 && !((redo >> l) & 1)) {
                    const float num[3] = {sums[0][l], sums[2][l], sums[4][l]};
                    const float den[3] = {sums[1][l], sums[3][l], sums[5][l]};
                    const double al[3] = {allow[0][l], allow[1][l], allow[2][l]};
                    ok = F.settle(yl, num, den, skipped[l], al, nx, e);
                } else {
                    ok = F.step(yl, nx, e);
                }
                bool fin = false;
                if (iter[l] == 0) {
                    if (ok) yl = nx;
                    iter[l] = 1;
                } else if (!ok) {
                    fin = true;
                } else {
                    const float d2 = F.stepLength2(yl, nx);
                    yl = nx;
                    if (d2 <= F.eps || iter[l] >= F.maxIter)
                        fin = true;
                    else
                        ++iter[l];
                }
                for (int k = 0; k < 3; ++k) {
                    y[k][l] = yl[k];
                    est[k][l] = e[k];
                }
                if (fin) {
                    converged[idx[l]] = yl;
                    done.fetch_add(1);
                    if (report && *report && ++finished % 32 == 0)
                        (*report)(std::min(done.load(), F.n), F.n);
                    refill(l);
                }
            }
        }
        if (report && *report) (*report)(std::min(done.load(), F.n), F.n);
    }
};

void FastMeanshift::shiftLanes(std::atomic<std::size_t>& next, std::size_t chunk,
                               std::atomic<std::size_t>& done, const Progress* report) {
    LaneShifter lanes(*this, converged);
    lanes.run(next, chunk, done, report);
}

}  // namespace ovra
OVRA_INTRINSICS_QUIET_END
OVRA_SIMD_END
#else
namespace ovra {
void FastMeanshift::shiftLanes(std::atomic<std::size_t>&, std::size_t, std::atomic<std::size_t>&,
                               const Progress*) {}
}  // namespace ovra
#endif
