// The lane kernels of ovra/lanekernels.h: the plain one-lane loops and, per vector unit, the
// forms written once over simdvec.h (lanekernels_kernel.inc), in one table per unit.
#include "ovra/lanekernels.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ovra/exception.h"
#include "ovra/simdvec.h"

// Every lane's arithmetic is fixed by the source: the build never contracts a float product and
// sum into a fused multiply-add (-ffp-contract=off), so the SSE2, AVX2 and AVX-512 forms of a
// kernel give the same bits.  The vector forms are written over the wrapper (simdvec.h, in
// lanekernels_kernel.inc), square roots included: they need no compiler flag of their own and
// leave nothing to the compiler's vectoriser.

namespace ovra {
namespace lanes {
namespace {

#define OVRA_INLINE inline __attribute__((always_inline))

// The plain one-lane loops: the kernels of the Scalar level (the only ones without x86 vector
// units), the references of the tests, and the last few lanes of every vector form.

// v / float(eps0 + sqrt(sum of float squares)), per lane.
OVRA_INLINE void l2Lanes(float* __restrict v, int n, long st, int lanes, float eps0,
                         double* __restrict q) {
    for (int k = 0; k < lanes; ++k) q[k] = 0.0;
    for (int i = 0; i < n; ++i) {
        const float* __restrict row = v + i * st;
        for (int k = 0; k < lanes; ++k) {
            const float sq = row[k] * row[k];
            q[k] += static_cast<double>(sq);
        }
    }
    for (int k = 0; k < lanes; ++k)
        q[k] = static_cast<float>(static_cast<double>(eps0) + std::sqrt(q[k]));
    for (int i = 0; i < n; ++i) {
        float* __restrict row = v + i * st;
        for (int k = 0; k < lanes; ++k) row[k] = row[k] / static_cast<float>(q[k]);
    }
}

// v / float(double(float(n) * eps) + sum v), per lane.
OVRA_INLINE void l1Lanes(float* __restrict v, int n, long st, int lanes, float eps,
                         double* __restrict q) {
    for (int k = 0; k < lanes; ++k) q[k] = 0.0;
    for (int i = 0; i < n; ++i) {
        const float* __restrict row = v + i * st;
        for (int k = 0; k < lanes; ++k) q[k] += static_cast<double>(row[k]);
    }
    const double e = static_cast<double>(static_cast<float>(n) * eps);
    for (int k = 0; k < lanes; ++k) q[k] = static_cast<float>(e + q[k]);
    for (int i = 0; i < n; ++i) {
        float* __restrict row = v + i * st;
        for (int k = 0; k < lanes; ++k) row[k] = row[k] / static_cast<float>(q[k]);
    }
}

OVRA_INLINE void normaliseBody(float* v, int n, long st, int lanes, const NormParams& s,
                               double* q) {
    if (n <= 0 || lanes <= 0) return;
    switch (s.method) {
        case 1:
            l1Lanes(v, n, st, lanes, s.eps, q);
            break;
        case 2:
            l2Lanes(v, n, st, lanes, static_cast<float>(n) * s.eps, q);
            break;
        case 3: {
            // L2, clip and the second sum of squares in one pass, then the second division.
            double* __restrict q2 = q + lanes;
            for (int k = 0; k < lanes; ++k) q[k] = q2[k] = 0.0;
            for (int i = 0; i < n; ++i) {
                const float* __restrict row = v + i * st;
                for (int k = 0; k < lanes; ++k) {
                    const float sq = row[k] * row[k];
                    q[k] += static_cast<double>(sq);
                }
            }
            const double e = static_cast<double>(static_cast<float>(n) * s.eps);
            for (int k = 0; k < lanes; ++k) q[k] = static_cast<float>(e + std::sqrt(q[k]));
            const float m = s.maxvalue;
            for (int i = 0; i < n; ++i) {
                float* __restrict row = v + i * st;
                for (int k = 0; k < lanes; ++k) {
                    const float a = row[k] / static_cast<float>(q[k]);
                    const float c = a < m ? a : m;
                    row[k] = c;
                    const float sq = c * c;
                    q2[k] += static_cast<double>(sq);
                }
            }
            const double h = static_cast<double>(s.hyseps);
            for (int k = 0; k < lanes; ++k) q2[k] = static_cast<float>(h + std::sqrt(q2[k]));
            for (int i = 0; i < n; ++i) {
                float* __restrict row = v + i * st;
                for (int k = 0; k < lanes; ++k) row[k] = row[k] / static_cast<float>(q2[k]);
            }
            break;
        }
        case 4: {
            // L1, the division and the square root in one pass.
            for (int k = 0; k < lanes; ++k) q[k] = 0.0;
            for (int i = 0; i < n; ++i) {
                const float* __restrict row = v + i * st;
                for (int k = 0; k < lanes; ++k) q[k] += static_cast<double>(row[k]);
            }
            const double e = static_cast<double>(static_cast<float>(n) * s.eps);
            for (int k = 0; k < lanes; ++k) q[k] = static_cast<float>(e + q[k]);
            for (int i = 0; i < n; ++i) {
                float* __restrict row = v + i * st;
                for (int k = 0; k < lanes; ++k)
                    row[k] = std::sqrt(row[k] / static_cast<float>(q[k]));
            }
            break;
        }
        default:
            break;
    }
}

// The portable slot scores, one lane at a time: what every vector form computes per lane.
// Lanes first .. lanes - 1.
OVRA_INLINE void slotScoresBody(const float* const* slots, const float* w, int nslots, int length,
                                long stride, int first, int lanes, double* acc) {
    for (int s = 0; s < nslots; ++s) {
        const float* ws = w + static_cast<long>(s) * length;
        for (int k = first; k < lanes; ++k) {
            const float* x = slots[s] + k;
            float a = 0.0f;
            for (int i = 0; i < length; ++i) a = a + ws[i] * x[i * stride];
            acc[k] += static_cast<double>(a);
        }
    }
}

void termSumsPlain(float* dst, long dstPlane, const float* const* src, long srcPlane,
                   const float* w, int terms, int planes, int n) {
    for (int p = 0; p < planes; ++p)
        for (int j = 0; j < n; ++j) {
            float a = 0.0f;
            for (int t = 0; t < terms; ++t) a = a + w[t] * src[t][p * srcPlane + j];
            dst[p * dstPlane + j] = a;
        }
}

void termSums2Plain(float* dst0, float* dst1, const float* const* src, const float* w0,
                    const float* w1, const unsigned char* use, int terms, int n) {
    for (int j = 0; j < n; ++j) {
        float a0 = 0.0f, a1 = 0.0f;
        for (int t = 0; t < terms; ++t) {
            if (use[t] & 1) a0 = a0 + w0[t] * src[t][j];
            if (use[t] & 2) a1 = a1 + w1[t] * src[t][j];
        }
        dst0[j] = a0;
        dst1[j] = a1;
    }
}

void normalisePlain(float* v, int n, long st, int lanes, const NormParams& s, double* q) {
    normaliseBody(v, n, st, lanes, s, q);
}
void slotScoresPlain(const float* const* slots, const float* w, int nslots, int length, long stride,
                     int lanes, double* acc) {
    slotScoresBody(slots, w, nslots, length, stride, 0, lanes, acc);
}

#if OVRA_SIMD_X86
namespace sse2 {
#include "lanekernels_kernel.inc"
}  // namespace sse2
OVRA_SIMD_BEGIN_AVX2
namespace avx2 {
#include "lanekernels_kernel.inc"
}  // namespace avx2
OVRA_SIMD_END
OVRA_SIMD_BEGIN_AVX512
namespace avx512 {
#include "lanekernels_kernel.inc"
}  // namespace avx512
OVRA_SIMD_END
#endif

}  // namespace

const Kernels& kernels(simd::Level level) {
    using namespace simd;
    // One table per unit, chosen by the caller once; a unit runs its narrower units' code on
    // the lanes past its last whole vector.
    static const Kernels table[] = {
        {normalisePlain, slotScoresPlain, termSumsPlain, termSums2Plain},
#if OVRA_SIMD_X86
        {sse2::normaliseVec<VecSSE2>, sse2::slotScoresVec<VecSSE2>, sse2::termSumsVec<VecSSE2>,
         sse2::termSums2Vec<VecSSE2>},
        {avx2::normaliseVec<VecAVX2>, avx2::slotScoresVec<VecAVX2, VecSSE2>,
         avx2::termSumsVec<VecAVX2>, avx2::termSums2Vec<VecAVX2>},
        {avx512::normaliseVec<VecAVX512>, avx512::slotScoresVec<VecAVX512, VecAVX2, VecSSE2>,
         avx512::termSumsVec<VecAVX512>, avx512::termSums2Vec<VecAVX512>},
#endif
    };
    if (level > supported()) throw Exception("lanes::kernels", "Vector unit not available");
    return forUnit(table, level);
}

const Kernels& kernels() {
    return kernels(simd::active());
}

}  // namespace lanes
}  // namespace ovra
