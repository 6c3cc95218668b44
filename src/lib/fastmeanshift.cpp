// The code of ovra/fastmeanshift.h: variable-bandwidth mean shift over many windows, with the
// plain per-point loop and the vector lanes (fastmeanshift_lanes.inc) chosen once per unit.

#include "ovra/fastmeanshift.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <blitz/tinyvec2.cc>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <type_traits>

#include "ovra/cpudispatch.h"
#include "ovra/fusionmath.h"
#include "ovra/simdvec.h"
#include "ovra/threadstart.h"

namespace ovra {

namespace {

// Sets of at least kShortPoints points check the bandwidths of at least kShortUses of them for
// the three-step division (a check takes about a millisecond and saves about 3 % of the sums'
// time where the fusion takes seconds, so only large sets and bandwidths of large levels).
constexpr std::size_t kShortPoints = 4096;
constexpr std::size_t kShortUses = 1024;
// Points per block and blocks per group. Blocks of 32 rather than 16: half the block tests and
// per-block work of the lanes for a few more points whose distances are formed in vain (4 % faster
// on a flat density; crowded sets the same on AVX-512, 3 % slower on AVX2; 8 points per block
// 12 % slower, 64 slower too).
constexpr std::size_t kBlock = 32;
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

// The bits of v.
std::uint32_t floatBits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

bool divisorInRange(float h) {
    return h >= 0x1p-10f && h <= 0x1p20f;
}

}  // namespace

FastMeanshift::FastMeanshift(const std::vector<float>& weights, const std::vector<Point>& points,
                             const Point& sig, float epsilon, int maxIter, int threads,
                             const Progress& progress)
    : kernels(&kernelsFor(simd::active())), eps(epsilon), maxIter(maxIter), n(points.size()) {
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
        // exp(x) |wr| < the tiny weight (with room for the exponential's error) for x below this.
        tinyExponent[i] =
            static_cast<float>(std::log(fusionmath::kTinyWeight / std::fabs(wr[i])) - 1e-4);
        // ... and below this it rounds to zero (below 2^-150).
        zeroExponent[i] = static_cast<float>(std::log(0x1p-151 / std::fabs(wr[i])) - 1e-4);
        // Bounds of the terms c q / h and c / h for |c| at most the tiny weight.
        const double q[3] = {px[i], py[i], pz[i]}, h[3] = {hx[i], hy[i], sigma[2]};
        for (int k = 0; k < 3; ++k) {
            termScale[6 * i + 2 * k] = static_cast<float>(std::fabs(q[k]) / h[k] * 1.001);
            termScale[6 * i + 2 * k + 1] = static_cast<float>(1 / h[k] * 1.001);
            tinyBound[6 * i + 2 * k] =
                termScale[6 * i + 2 * k] * static_cast<float>(fusionmath::kTinyWeight);
            tinyBound[6 * i + 2 * k + 1] =
                termScale[6 * i + 2 * k + 1] * static_cast<float>(fusionmath::kTinyWeight);
        }
    }
    redoBound.resize(6 * n);
    for (std::size_t i = 0; i < 6 * n; ++i) redoBound[i] = tinyBound[i] * 0x1p25f;
    xRun.resize(n);
    zRun.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool sameX = i > 0 && floatBits(px[i]) == floatBits(px[i - 1]) &&
                           floatBits(hx[i]) == floatBits(hx[i - 1]);
        const bool sameZ = i > 0 && floatBits(pz[i]) == floatBits(pz[i - 1]);
        xRun[i] = i == 0 ? 0 : xRun[i - 1] + (sameX ? 0 : 1);
        zRun[i] = i == 0 ? 0 : zRun[i - 1] + (sameZ ? 0 : 1);
    }
    logWeight.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        logWeight[i] = static_cast<float>(std::log(std::fabs(wr[i])) + 1e-4);
    // Whether pred(i) holds at every point i of block j.
    auto everyPoint = [this](std::size_t j, const auto& pred) {
        for (std::size_t i = blocks[j].first; i < blocks[j].last; ++i)
            if (!pred(i)) return false;
        return true;
    };
    sameWeight.assign(blocks.size(), 0);
    for (std::size_t j = 0; j < blocks.size(); ++j)
        sameWeight[j] = everyPoint(j, [&](std::size_t i) { return wr[i] == wr[blocks[j].first]; });
    absorbScale.assign(6 * blocks.size(), 0x1p100f);
    for (std::size_t j = 0; j < blocks.size(); ++j)
        for (int k = 0; k < 6; ++k) {
            float top = 0;
            for (std::size_t i = blocks[j].first; i < blocks[j].last; ++i)
                top = std::max(top, termScale[6 * i + k]);
            if (top > 0) absorbScale[6 * j + k] = static_cast<float>(0x1p-24 * 0.999 / top);
        }
    // Sums whose every term over a block is zero: the numerators of a coordinate that is zero at
    // every point of the block (the log scale of the first pyramid level, for instance).
    zeroSums.assign(blocks.size(), 0);
    for (std::size_t j = 0; j < blocks.size(); ++j)
        for (int k = 0; k < 3; ++k) {
            const std::vector<float>& q = k == 0 ? px : k == 1 ? py : pz;
            if (everyPoint(j, [&](std::size_t i) { return q[i] == 0; }))
                zeroSums[j] |= static_cast<unsigned char>(1u << (2 * k));
        }
    halfY.assign(blocks.size(), 0);
    for (std::size_t j = 0; j < blocks.size(); ++j)
        halfY[j] = everyPoint(j, [&](std::size_t i) { return hy[i] == 2 * hx[i]; });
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

    converged.resize(n);
    const bool lanes = lanesUsable();
    // The bandwidths by which the lanes may divide in three steps: checked (about a millisecond
    // each) for sets of at least kShortPoints points, for the bandwidths (by significand) of at
    // least kShortUses of them, and sigma z.
    shortDivide.assign(blocks.size(), 0);
    shortZ = false;
    if (lanes && n >= kShortPoints) {
        auto significand = [](float h) { return floatBits(h) & 0x7FFFFFu; };
        std::map<std::uint32_t, std::size_t> uses;
        for (std::size_t i = 0; i < n; ++i) {
            ++uses[significand(hx[i])];
            ++uses[significand(hy[i])];
        }
        std::map<std::uint32_t, bool> exact;
        for (const auto& u : uses) {
            if (u.second < kShortUses) continue;
            const std::uint32_t bits = 0x3F800000u | u.first;
            float b;
            std::memcpy(&b, &bits, sizeof b);
            exact[u.first] = fusionmath::shortDivisionExact(b);
        }
        auto quick = [&](float h) {
            const auto e = exact.find(significand(h));
            return divisorInRange(h) && e != exact.end() && e->second;
        };
        for (std::size_t j = 0; j < blocks.size(); ++j)
            shortDivide[j] =
                everyPoint(j, [&](std::size_t i) { return quick(hx[i]) && quick(hy[i]); });
        shortZ = fusionmath::shortDivisionExact(sigma[2]);
    }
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
    // Up to 1,024 points, an eighth of a thread's share at most (the last points held by one
    // thread are shifted while the others may have none left).
    lanePool = std::max(
        chunk,
        std::min<std::size_t>(1024, n / (8 * static_cast<std::size_t>(std::max(nthreads, 1)))));
    if (nthreads <= 1) {
        work(&progress);
        return;
    }
    // The threads take the points in chunks from one counter, so any number of them gives the
    // same result: a thread that cannot be made (the system refuses another one, or there is no
    // memory for it) is left out, and with none this thread shifts every point itself.
    std::vector<std::thread> pool;
    const auto addWorker = [&pool, &work]() {
        return ovra::startThread(pool, [&work]() { work(nullptr); });
    };
    pool.reserve(static_cast<std::size_t>(nthreads));
    for (int t = 1; t < nthreads; ++t)
        if (!addWorker()) break;
    // This thread reports while the others shift, when one more can be made to take its share.
    if (progress && addWorker()) {
        std::size_t reported = 0;
        while (done.load() < n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reported = std::min(done.load(), n);
            progress(reported, n);
        }
        // The workers may have finished before the first look: the last report is always (n, n).
        if (reported != n) progress(n, n);
    } else if (progress) {
        // This thread shifts and reports as it goes; the last report is (n, n) here too.
        std::size_t reported = 0;
        const Progress mine = [&](std::size_t d, std::size_t total) {
            reported = d;
            progress(d, total);
        };
        work(&mine);
        for (std::thread& t : pool) t.join();
        pool.clear();
        if (reported != n) progress(n, n);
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

#if OVRA_SIMD_X86
// The same operations on AVX2 registers (the build never contracts them into fused ones).
OVRA_SIMD_BEGIN_AVX2
void sumRunAvx2(const Run& r, std::size_t n, float y0, float y1, float y2, float h2, float num[3],
                float den[3]) {
    sumRunBody(r, n, y0, y1, y2, h2, num, den);
}
OVRA_SIMD_END
#endif

}  // namespace

// The fusion's kernels of one vector unit.
struct FastMeanshift::Kernels {
    // The terms of points [0, n) of a run added to num and den in point order (sumRunBody).
    void (*sumRun)(const Run& r, std::size_t n, float y0, float y1, float y2, float h2,
                   float num[3], float den[3]);
    // Shifts points on the unit's vector lanes (as shiftLanes); nullptr for a unit without them.
    void (FastMeanshift::*shiftLanes)(std::atomic<std::size_t>& next, std::size_t chunk,
                                      std::atomic<std::size_t>& done, const Progress* report);
};

void FastMeanshift::sumRange(const Point& y, std::size_t first, std::size_t last, float num[3],
                             float den[3]) const {
    const Run r{px.data() + first, py.data() + first, pz.data() + first,  hx.data() + first,
                hy.data() + first, w.data() + first,  norm.data() + first};
    kernels->sumRun(r, last - first, y[0], y[1], y[2], sigma[2], num, den);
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
    return kernels->shiftLanes != nullptr && divisorInRange(sigma[2]);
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
OVRA_SIMD_BEGIN_AVX2
OVRA_INTRINSICS_QUIET_BEGIN
#include "fusionmath_avx2.inc"
namespace ovra {
#define OVRA_LANE_UNIT fusionmath::avx2::Lanes
#include "fastmeanshift_lanes.inc"
#undef OVRA_LANE_UNIT
}  // namespace ovra
OVRA_INTRINSICS_QUIET_END
OVRA_SIMD_END

OVRA_SIMD_BEGIN_AVX512
OVRA_INTRINSICS_QUIET_BEGIN
#include "fusionmath_avx512.inc"
namespace ovra {
#define OVRA_LANE_UNIT fusionmath::avx512::Lanes
#include "fastmeanshift_lanes.inc"
#undef OVRA_LANE_UNIT
}  // namespace ovra
OVRA_INTRINSICS_QUIET_END
OVRA_SIMD_END
#endif

namespace ovra {

template <int Width>
void FastMeanshift::shiftLanesOf(std::atomic<std::size_t>& next, std::size_t chunk,
                                 std::atomic<std::size_t>& done, const Progress* report) {
    LaneShifter<Width> lanes(*this, converged);
    lanes.run(next, chunk, done, report);
}

const FastMeanshift::Kernels& FastMeanshift::kernelsFor(simd::Level level) {
    // Scalar and SSE2 take the plain loop.
    static const Kernels table[] = {
        {sumRunBase, nullptr},
#if OVRA_SIMD_X86
        {sumRunBase, nullptr},
        {sumRunAvx2, &FastMeanshift::shiftLanesOf<8>},
        {sumRunAvx2, &FastMeanshift::shiftLanesOf<16>},
#endif
    };
    return simd::forUnit(table, level);
}

void FastMeanshift::shiftLanes(std::atomic<std::size_t>& next, std::size_t chunk,
                               std::atomic<std::size_t>& done, const Progress* report) {
    (this->*(kernels->shiftLanes))(next, chunk, done, report);
}

}  // namespace ovra
