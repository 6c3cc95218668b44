#include "ovra/lanekernels.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ovra/exception.h"
#include "ovra/simdvec.h"

#if OVRA_SIMD_X86
#include <immintrin.h>
#endif

// Every lane's arithmetic is fixed by the source: the build never contracts a float product and
// sum into a fused multiply-add (-ffp-contract=off), so the SSE2, AVX2 and AVX-512 forms of a
// kernel give the same bits.

namespace ovra {
namespace lanes {
namespace {

#define OVRA_INLINE inline __attribute__((always_inline))

// The loops every vector unit shares; the compiler vectorises them across lanes for the unit of
// the function they are inlined into.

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

// normaliseBody over whole vectors of W lanes only: the lanes past the last whole vector would be
// normalised one at a time, so the last W lanes are copied first, normalised in the copy and
// copied back (the lanes the copy shares with the whole vectors come out with the same bits).
// One or two lanes past cost less one at a time than the copies.
template <int W>
OVRA_INLINE void normaliseWhole(float* v, int n, long st, int lanes, const NormParams& s,
                                double* q) {
    const int rest = lanes % W;
    if (lanes <= W || rest <= 2 || n <= 0) {
        normaliseBody(v, n, st, lanes, s, q);
        return;
    }
    thread_local std::vector<float> tail;
    tail.resize(static_cast<std::size_t>(n) * W);
    const long from = lanes - W;
    for (int i = 0; i < n; ++i) std::memcpy(&tail[i * W], v + i * st + from, W * sizeof(float));
    normaliseBody(v, n, st, lanes - rest, s, q);
    normaliseBody(tail.data(), n, W, W, s, q);
    for (int i = 0; i < n; ++i) std::memcpy(v + i * st + from, &tail[i * W], W * sizeof(float));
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

// Slot scores with C vectors of W lanes per step: two slots at a time (independent float sums,
// added to the doubles in slot order), each with C float accumulators running over the slot's
// values; then each lane's sums are widened and added to its double.
#define OVRA_SLOT_SCORES(NAME, VF, W, ZERO, SET1, LOADU, ADD, MUL, WIDEN, TAIL)               \
    template <int C>                                                                          \
    OVRA_INLINE void NAME##Chunk(const float* const* slots, const float* w, int nslots,       \
                                 int length, long stride, int q, double* acc) {               \
        int s = 0;                                                                            \
        for (; s + 2 <= nslots; s += 2) {                                                     \
            const float* wa = w + static_cast<long>(s) * length;                              \
            const float* wb = wa + length;                                                    \
            const float* xa = slots[s] + q;                                                   \
            const float* xb = slots[s + 1] + q;                                               \
            VF a[C], b[C];                                                                    \
            for (int c = 0; c < C; ++c) a[c] = b[c] = ZERO;                                   \
            for (int i = 0; i < length; ++i) {                                                \
                const VF va = SET1(wa[i]), vb = SET1(wb[i]);                                  \
                const float* pa = xa + i * stride;                                            \
                const float* pb = xb + i * stride;                                            \
                for (int c = 0; c < C; ++c) {                                                 \
                    a[c] = ADD(a[c], MUL(va, LOADU(pa + c * W)));                             \
                    b[c] = ADD(b[c], MUL(vb, LOADU(pb + c * W)));                             \
                }                                                                             \
            }                                                                                 \
            for (int c = 0; c < C; ++c) WIDEN(a[c], acc + q + c * W);                         \
            for (int c = 0; c < C; ++c) WIDEN(b[c], acc + q + c * W);                         \
        }                                                                                     \
        for (; s < nslots; ++s) {                                                             \
            const float* ws = w + static_cast<long>(s) * length;                              \
            const float* x = slots[s] + q;                                                    \
            VF a[C];                                                                          \
            for (int c = 0; c < C; ++c) a[c] = ZERO;                                          \
            for (int i = 0; i < length; ++i) {                                                \
                const VF wi = SET1(ws[i]);                                                    \
                const float* p = x + i * stride;                                              \
                for (int c = 0; c < C; ++c) a[c] = ADD(a[c], MUL(wi, LOADU(p + c * W)));      \
            }                                                                                 \
            for (int c = 0; c < C; ++c) WIDEN(a[c], acc + q + c * W);                         \
        }                                                                                     \
    }                                                                                         \
    void NAME(const float* const* slots, const float* w, int nslots, int length, long stride, \
              int lanes, double* acc) {                                                       \
        int q = 0;                                                                            \
        for (; q + 4 * W <= lanes; q += 4 * W)                                                \
            NAME##Chunk<4>(slots, w, nslots, length, stride, q, acc);                         \
        switch ((lanes - q) / W) {                                                            \
            case 3:                                                                           \
                NAME##Chunk<3>(slots, w, nslots, length, stride, q, acc);                     \
                q += 3 * W;                                                                   \
                break;                                                                        \
            case 2:                                                                           \
                NAME##Chunk<2>(slots, w, nslots, length, stride, q, acc);                     \
                q += 2 * W;                                                                   \
                break;                                                                        \
            case 1:                                                                           \
                NAME##Chunk<1>(slots, w, nslots, length, stride, q, acc);                     \
                q += W;                                                                       \
                break;                                                                        \
            default:                                                                          \
                break;                                                                        \
        }                                                                                     \
        TAIL(slots, w, nslots, length, stride, q, lanes, acc);                                \
    }

// acc[0..3] += double(a[0..3]).
OVRA_INLINE void widenSse2(__m128 a, double* acc) {
    const __m128d lo = _mm_cvtps_pd(a), hi = _mm_cvtps_pd(_mm_movehl_ps(a, a));
    _mm_storeu_pd(acc, _mm_add_pd(_mm_loadu_pd(acc), lo));
    _mm_storeu_pd(acc + 2, _mm_add_pd(_mm_loadu_pd(acc + 2), hi));
}
OVRA_SLOT_SCORES(slotScoresSse2, __m128, 4, _mm_setzero_ps(), _mm_set1_ps, _mm_loadu_ps, _mm_add_ps,
                 _mm_mul_ps, widenSse2, slotScoresBody)
// The lanes past the last whole vector of a wider unit: four at a time, the rest one by one.
OVRA_INLINE void slotScoresTail4(const float* const* slots, const float* w, int nslots, int length,
                                 long stride, int q, int lanes, double* acc) {
    for (; q + 4 <= lanes; q += 4) slotScoresSse2Chunk<1>(slots, w, nslots, length, stride, q, acc);
    slotScoresBody(slots, w, nslots, length, stride, q, lanes, acc);
}
namespace sse2 {
#include "termsumkernel.inc"
}  // namespace sse2

OVRA_SIMD_BEGIN_AVX2
OVRA_INLINE void widenAvx2(__m256 a, double* acc) {
    const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(a));
    const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1));
    _mm256_storeu_pd(acc, _mm256_add_pd(_mm256_loadu_pd(acc), lo));
    _mm256_storeu_pd(acc + 4, _mm256_add_pd(_mm256_loadu_pd(acc + 4), hi));
}
OVRA_SLOT_SCORES(slotScoresAvx2, __m256, 8, _mm256_setzero_ps(), _mm256_set1_ps, _mm256_loadu_ps,
                 _mm256_add_ps, _mm256_mul_ps, widenAvx2, slotScoresTail4)
OVRA_INLINE void slotScoresTail8(const float* const* slots, const float* w, int nslots, int length,
                                 long stride, int q, int lanes, double* acc) {
    if (q + 8 <= lanes) {
        slotScoresAvx2Chunk<1>(slots, w, nslots, length, stride, q, acc);
        q += 8;
    }
    slotScoresTail4(slots, w, nslots, length, stride, q, lanes, acc);
}
namespace avx2 {
#include "termsumkernel.inc"
}  // namespace avx2
void normaliseAvx2(float* v, int n, long st, int lanes, const NormParams& s, double* q) {
    normaliseWhole<8>(v, n, st, lanes, s, q);
}
OVRA_SIMD_END

OVRA_SIMD_BEGIN_AVX512
OVRA_INTRINSICS_QUIET_BEGIN
OVRA_INLINE void widenAvx512(__m512 a, double* acc) {
    const __m512d lo = _mm512_cvtps_pd(_mm512_castps512_ps256(a));
    const __m512d hi =
        _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)));
    _mm512_storeu_pd(acc, _mm512_add_pd(_mm512_loadu_pd(acc), lo));
    _mm512_storeu_pd(acc + 8, _mm512_add_pd(_mm512_loadu_pd(acc + 8), hi));
}
OVRA_SLOT_SCORES(slotScoresAvx512, __m512, 16, _mm512_setzero_ps(), _mm512_set1_ps, _mm512_loadu_ps,
                 _mm512_add_ps, _mm512_mul_ps, widenAvx512, slotScoresTail8)
namespace avx512 {
#include "termsumkernel.inc"
}  // namespace avx512
void normaliseAvx512(float* v, int n, long st, int lanes, const NormParams& s, double* q) {
    normaliseWhole<16>(v, n, st, lanes, s, q);
}
OVRA_INTRINSICS_QUIET_END
OVRA_SIMD_END

#endif

}  // namespace

const Kernels& kernels(simd::Level level) {
    static const Kernels plain = {normalisePlain, slotScoresPlain, termSumsPlain, termSums2Plain};
#if OVRA_SIMD_X86
    static const Kernels sse2 = {normalisePlain, slotScoresSse2, sse2::termSumsVec<simd::VecSSE2>,
                                 sse2::termSums2Vec<simd::VecSSE2>};
    static const Kernels avx2 = {normaliseAvx2, slotScoresAvx2, avx2::termSumsVec<simd::VecAVX2>,
                                 avx2::termSums2Vec<simd::VecAVX2>};
    static const Kernels avx512 = {normaliseAvx512, slotScoresAvx512,
                                   avx512::termSumsVec<simd::VecAVX512>,
                                   avx512::termSums2Vec<simd::VecAVX512>};
#else
    static const Kernels& sse2 = plain;
    static const Kernels& avx2 = plain;
    static const Kernels& avx512 = plain;
#endif
    if (static_cast<int>(level) > static_cast<int>(simd::supported()))
        throw Exception("lanes::kernels", "Vector unit not available");
    switch (level) {
        case simd::Level::Scalar:
            return plain;
        case simd::Level::SSE2:
            return sse2;
        case simd::Level::AVX2:
            return avx2;
        case simd::Level::AVX512:
            return avx512;
    }
    return plain;
}

const Kernels& kernels() {
    return kernels(simd::active());
}

}  // namespace lanes
}  // namespace ovra
