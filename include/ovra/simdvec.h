#ifndef OVRA_SIMDVEC_H
#define OVRA_SIMDVEC_H

// Thin wrappers over the x86 vector units with one interface, so that a kernel written once
// (a template over the wrapper) compiles for SSE2, AVX2 and AVX-512.  Lanes of float (F), of
// int32 (I) and lane masks (M).  Every operation is exactly rounded IEEE arithmetic and gives
// the same bits per lane on every width, except mulAddEstimate, whose rounding differs between
// widths: for estimates whose error bound covers both forms.

#include "ovra/cpudispatch.h"

#if OVRA_SIMD_X86
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace ovra {
namespace simd {

struct VecSSE2 {
    static constexpr int W = 4;
    typedef __m128 F;
    typedef __m128i I;
    typedef __m128 M;

    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    static I loadi(const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    // float(p[0]) .. float(p[W - 1]): W bytes widened.
    static F loadBytes(const std::uint8_t* p) {
        int b;
        std::memcpy(&b, p, sizeof b);
        const __m128i z = _mm_setzero_si128();
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(b), z), z));
    }
    static void storei(int* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static F set1(float v) { return _mm_set1_ps(v); }
    static I set1i(int v) { return _mm_set1_epi32(v); }
    static F zero() { return _mm_setzero_ps(); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }
    static F sqrt(F a) { return _mm_sqrt_ps(a); }
    // a * b + c, rounded twice here and once (fused) on AVX2 and AVX-512.
    static F mulAddEstimate(F a, F b, F c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    // a > b ? a : b and a < b ? a : b (the second operand when unordered).
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    static F abs(F a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static F neg(F a) { return _mm_xor_ps(_mm_set1_ps(-0.0f), a); }
    static M gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static M lt(F a, F b) { return _mm_cmplt_ps(a, b); }
    static M eq(F a, F b) { return _mm_cmpeq_ps(a, b); }
    // Lanes whose two values have the same bits (NaNs too; +0 and -0 differ).
    static M sameBits(F a, F b) {
        return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b)));
    }
    static M signbit(F a) { return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a), 31)); }
    static M gti(I a, I b) { return _mm_castsi128_ps(_mm_cmpgt_epi32(a, b)); }
    static M mand(M a, M b) { return _mm_and_ps(a, b); }
    static M mor(M a, M b) { return _mm_or_ps(a, b); }
    // a and not b
    static M mandnot(M a, M b) { return _mm_andnot_ps(b, a); }
    // Lane i of the result is bit i.
    static int bits(M m) { return _mm_movemask_ps(m); }
    // m ? a : b per lane
    static F select(M m, F a, F b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
    static I selecti(M m, I a, I b) {
        const __m128i k = _mm_castps_si128(m);
        return _mm_or_si128(_mm_and_si128(k, a), _mm_andnot_si128(k, b));
    }
    static I cvtt(F a) { return _mm_cvttps_epi32(a); }
    static F cvt(I a) { return _mm_cvtepi32_ps(a); }
    static I addi(I a, I b) { return _mm_add_epi32(a, b); }
    static I subi(I a, I b) { return _mm_sub_epi32(a, b); }
    // acc[i] += double(lane i of a) for i < W (each an exact widening and one double addition).
    static void addWidened(double* acc, F a) {
        const __m128d lo = _mm_cvtps_pd(a), hi = _mm_cvtps_pd(_mm_movehl_ps(a, a));
        _mm_storeu_pd(acc, _mm_add_pd(_mm_loadu_pd(acc), lo));
        _mm_storeu_pd(acc + 2, _mm_add_pd(_mm_loadu_pd(acc + 2), hi));
    }
    // Lane i + 1 takes lane i's value, lane 0 keeps its own: a0 a0 a1 .. a(W-2).
    static F laneShiftUp(F a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 1, 0, 0)); }
    // Lane i takes lane i + 1's value, the last lane keeps its own: a1 .. a(W-1) a(W-1).
    static F laneShiftDown(F a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 2, 1)); }
    // Groups of four lanes, group g (lanes 4g .. 4g + 3, g < W / 4) from or to p + g * step:
    // loadQuads reads and storeQuads writes the group's 4 floats; loadTriples reads 3 (lane
    // 4g + 3 is +0) and storeTriples writes 3 (lane 4g + 3 is dropped).
    static F loadQuads(const float* p, long) { return _mm_loadu_ps(p); }
    static F loadTriples(const float* p, long) { return triple(p); }
    static void storeQuads(float* p, long, F v) { _mm_storeu_ps(p, v); }
    static void storeTriples(float* p, long, F v) { storeTriple(p, v); }
    static __m128 triple(const float* p) {
        return _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)),
                             _mm_load_ss(p + 2));
    }
    static void storeTriple(float* p, __m128 v) {
        _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
        _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
    }
    // W packed three-channel pixels at p (3 * W floats) split into their channels.
    static void deinterleave3(const float* p, F& r, F& g, F& b) {
        const F a0 = _mm_loadu_ps(p), a1 = _mm_loadu_ps(p + 4), a2 = _mm_loadu_ps(p + 8);
        // a0 = r0 g0 b0 r1, a1 = g1 b1 r2 g2, a2 = b2 r3 g3 b3
        r = _mm_shuffle_ps(a0, _mm_shuffle_ps(a1, a2, _MM_SHUFFLE(0, 1, 0, 2)),
                           _MM_SHUFFLE(2, 0, 3, 0));
        g = _mm_shuffle_ps(_mm_shuffle_ps(a0, a1, _MM_SHUFFLE(0, 0, 1, 1)),
                           _mm_shuffle_ps(a1, a2, _MM_SHUFFLE(2, 2, 3, 3)),
                           _MM_SHUFFLE(2, 0, 2, 0));
        b = _mm_shuffle_ps(_mm_shuffle_ps(a0, a1, _MM_SHUFFLE(1, 1, 2, 2)),
                           _mm_shuffle_ps(a2, a2, _MM_SHUFFLE(3, 3, 0, 0)),
                           _MM_SHUFFLE(2, 0, 2, 0));
    }
};

}  // namespace simd
}  // namespace ovra

OVRA_SIMD_BEGIN_AVX2
namespace ovra {
namespace simd {

struct VecAVX2 {
    static constexpr int W = 8;
    typedef __m256 F;
    typedef __m256i I;
    typedef __m256 M;

    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static I loadi(const int* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static F loadBytes(const std::uint8_t* p) {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static void storei(int* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static F set1(float v) { return _mm256_set1_ps(v); }
    static I set1i(int v) { return _mm256_set1_epi32(v); }
    static F zero() { return _mm256_setzero_ps(); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F sqrt(F a) { return _mm256_sqrt_ps(a); }
    static F mulAddEstimate(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F abs(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static F neg(F a) { return _mm256_xor_ps(_mm256_set1_ps(-0.0f), a); }
    static M gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static M eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static M sameBits(F a, F b) {
        return _mm256_castsi256_ps(
            _mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)));
    }
    static M signbit(F a) {
        return _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(a), 31));
    }
    static M gti(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
    static M mand(M a, M b) { return _mm256_and_ps(a, b); }
    static M mor(M a, M b) { return _mm256_or_ps(a, b); }
    static M mandnot(M a, M b) { return _mm256_andnot_ps(b, a); }
    static int bits(M m) { return _mm256_movemask_ps(m); }
    static F select(M m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
    static I selecti(M m, I a, I b) {
        return _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(b), _mm256_castsi256_ps(a), m));
    }
    static I cvtt(F a) { return _mm256_cvttps_epi32(a); }
    static F cvt(I a) { return _mm256_cvtepi32_ps(a); }
    static I addi(I a, I b) { return _mm256_add_epi32(a, b); }
    static I subi(I a, I b) { return _mm256_sub_epi32(a, b); }
    static void addWidened(double* acc, F a) {
        const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(a));
        const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1));
        _mm256_storeu_pd(acc, _mm256_add_pd(_mm256_loadu_pd(acc), lo));
        _mm256_storeu_pd(acc + 4, _mm256_add_pd(_mm256_loadu_pd(acc + 4), hi));
    }
    static F laneShiftUp(F a) {
        return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    }
    static F laneShiftDown(F a) {
        return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
    }
    static F loadQuads(const float* p, long step) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + step),
                                    1);
    }
    static F loadTriples(const float* p, long step) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(VecSSE2::triple(p)),
                                    VecSSE2::triple(p + step), 1);
    }
    static void storeQuads(float* p, long step, F v) {
        _mm_storeu_ps(p, _mm256_castps256_ps128(v));
        _mm_storeu_ps(p + step, _mm256_extractf128_ps(v, 1));
    }
    static void storeTriples(float* p, long step, F v) {
        VecSSE2::storeTriple(p, _mm256_castps256_ps128(v));
        VecSSE2::storeTriple(p + step, _mm256_extractf128_ps(v, 1));
    }
    static void deinterleave3(const float* p, F& r, F& g, F& b) {
        const F a0 = _mm256_loadu_ps(p), a1 = _mm256_loadu_ps(p + 8), a2 = _mm256_loadu_ps(p + 16);
        // Each channel takes its values from the three registers at positions 3 apart, then one
        // permutation puts them in pixel order.
        const F rm = _mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x92), a2, 0x24);
        const F gm = _mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x24), a2, 0x49);
        const F bm = _mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x49), a2, 0x92);
        r = _mm256_permutevar8x32_ps(rm, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
        g = _mm256_permutevar8x32_ps(gm, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
        b = _mm256_permutevar8x32_ps(bm, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    }
};

}  // namespace simd
}  // namespace ovra
OVRA_SIMD_END

OVRA_SIMD_BEGIN_AVX512
namespace ovra {
namespace simd {

struct VecAVX512 {
    static constexpr int W = 16;
    typedef __m512 F;
    typedef __m512i I;
    typedef __mmask16 M;

    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static I loadi(const int* p) { return _mm512_loadu_si512(p); }
    static F loadBytes(const std::uint8_t* p) {
        return _mm512_maskz_cvtepi32_ps(
            0xffff, _mm512_maskz_cvtepu8_epi32(
                        0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    static void storei(int* p, I v) { _mm512_storeu_si512(p, v); }
    static F set1(float v) { return _mm512_set1_ps(v); }
    static I set1i(int v) { return _mm512_set1_epi32(v); }
    static F zero() { return _mm512_setzero_ps(); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F div(F a, F b) { return _mm512_div_ps(a, b); }
    // (Masked forms with every lane set: the plain ones start from an undefined register,
    // which GCC 12 reports as an uninitialised read.)
    static F sqrt(F a) { return _mm512_maskz_sqrt_ps(0xffff, a); }
    static F mulAddEstimate(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    // The same operand rule as the narrower units' max and min.
    static F max(F a, F b) {
        return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(a, b, _CMP_GT_OQ), b, a);
    }
    static F min(F a, F b) {
        return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(a, b, _CMP_LT_OQ), b, a);
    }
    static F abs(F a) {
        return _mm512_castsi512_ps(
            _mm512_and_si512(_mm512_castps_si512(a), _mm512_set1_epi32(0x7fffffff)));
    }
    static F neg(F a) {
        return _mm512_castsi512_ps(
            _mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(int(0x80000000u))));
    }
    static M gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static M eq(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
    static M sameBits(F a, F b) {
        return _mm512_cmpeq_epi32_mask(_mm512_castps_si512(a), _mm512_castps_si512(b));
    }
    static M signbit(F a) { return _mm512_movepi32_mask(_mm512_castps_si512(a)); }
    static M gti(I a, I b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static M mand(M a, M b) { return static_cast<M>(a & b); }
    static M mor(M a, M b) { return static_cast<M>(a | b); }
    static M mandnot(M a, M b) { return static_cast<M>(a & ~b); }
    static int bits(M m) { return static_cast<int>(m); }
    static F select(M m, F a, F b) { return _mm512_mask_blend_ps(m, b, a); }
    static I selecti(M m, I a, I b) { return _mm512_mask_blend_epi32(m, b, a); }
    static I cvtt(F a) { return _mm512_maskz_cvttps_epi32(0xffff, a); }
    static F cvt(I a) { return _mm512_maskz_cvtepi32_ps(0xffff, a); }
    static I addi(I a, I b) { return _mm512_add_epi32(a, b); }
    static I subi(I a, I b) { return _mm512_sub_epi32(a, b); }
    static void addWidened(double* acc, F a) {
        const __m512d lo = _mm512_maskz_cvtps_pd(0xff, _mm512_maskz_extractf32x8_ps(0xff, a, 0));
        const __m512d hi = _mm512_maskz_cvtps_pd(0xff, _mm512_maskz_extractf32x8_ps(0xff, a, 1));
        _mm512_storeu_pd(acc, _mm512_add_pd(_mm512_loadu_pd(acc), lo));
        _mm512_storeu_pd(acc + 8, _mm512_add_pd(_mm512_loadu_pd(acc + 8), hi));
    }
    static F laneShiftUp(F a) {
        return _mm512_maskz_permutexvar_ps(
            0xffff, _mm512_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14), a);
    }
    static F laneShiftDown(F a) {
        return _mm512_maskz_permutexvar_ps(
            0xffff, _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15), a);
    }
    static F loadQuads(const float* p, long step) {
        const F a = _mm512_zextps128_ps512(_mm_loadu_ps(p));
        const F b = _mm512_insertf32x4(a, _mm_loadu_ps(p + step), 1);
        const F c = _mm512_insertf32x4(b, _mm_loadu_ps(p + 2 * step), 2);
        return _mm512_insertf32x4(c, _mm_loadu_ps(p + 3 * step), 3);
    }
    static F loadTriples(const float* p, long step) {
        const F a = _mm512_zextps128_ps512(VecSSE2::triple(p));
        const F b = _mm512_insertf32x4(a, VecSSE2::triple(p + step), 1);
        const F c = _mm512_insertf32x4(b, VecSSE2::triple(p + 2 * step), 2);
        return _mm512_insertf32x4(c, VecSSE2::triple(p + 3 * step), 3);
    }
    static void storeQuads(float* p, long step, F v) {
        for (int g = 0; g < 4; ++g) _mm_storeu_ps(p + g * step, quad(v, g));
    }
    static void storeTriples(float* p, long step, F v) {
        for (int g = 0; g < 4; ++g) VecSSE2::storeTriple(p + g * step, quad(v, g));
    }
    static __m128 quad(F v, int g) {
        switch (g) {
            case 0:
                return _mm512_maskz_extractf32x4_ps(0xf, v, 0);
            case 1:
                return _mm512_maskz_extractf32x4_ps(0xf, v, 1);
            case 2:
                return _mm512_maskz_extractf32x4_ps(0xf, v, 2);
            default:
                return _mm512_maskz_extractf32x4_ps(0xf, v, 3);
        }
    }
    static void deinterleave3(const float* p, F& r, F& g, F& b) {
        const F a0 = _mm512_loadu_ps(p), a1 = _mm512_loadu_ps(p + 16), a2 = _mm512_loadu_ps(p + 32);
        r = channel(a0, a1, a2, 0);
        g = channel(a0, a1, a2, 1);
        b = channel(a0, a1, a2, 2);
    }
    // Channel c of the 16 pixels in a0 a1 a2: float 3 * j + c of the 48 for pixel j.
    static F channel(F a0, F a1, F a2, int c) {
        alignas(64) int first[16], second[16];
        for (int j = 0; j < 16; ++j) {
            const int i = 3 * j + c;
            first[j] = i < 32 ? i : 0;
            second[j] = i < 32 ? j : 16 + (i - 32);
        }
        const F ab = _mm512_permutex2var_ps(a0, _mm512_load_si512(first), a1);
        return _mm512_permutex2var_ps(ab, _mm512_load_si512(second), a2);
    }
};

}  // namespace simd
}  // namespace ovra
OVRA_SIMD_END


// -------------------------------------------------------------------------------------------
// Double-precision lanes and lane-bit masks (AVX2 and AVX-512).
//
// VecAVX2D and VecAVX512D have every operation of VecAVX2 and VecAVX512 (with the same
// meaning) and besides:
// - D: double lanes, H = W / 2 of them; their operations carry the suffix d (as those of the int32
//   lanes carry i): set1d, zerod, loadd, stored, addd, subd, muld, maxd, absd, maskAddd, ...;
// - lane bits: an unsigned whose bit i stands for lane i (of F, or of one D), as bits(M) gives;
//   operations that take or give lane bits carry Bits in their names. kAll holds every lane of
//   F, kAllD every lane of D;
// - float and double lanes side by side: lowHalf and highHalf widen lanes 0 .. H - 1 and
//   H .. W - 1 exactly, join rounds two D back into one F;
// - maskAdd(src, m, a, b) is m ? a + b : src per lane (so for maskMul, maskAddd, maskSubd,
//   maskAddi).
// Comparisons are ordered (false for a NaN) except nltBits (not a < b: true for a NaN).
// Every operation is exact IEEE arithmetic (roundings to nearest, even on ties), the same bits
// per lane on both units. (GCC reports some AVX-512 intrinsics below as reading uninitialised
// values: code using VecAVX512D sits between OVRA_INTRINSICS_QUIET_BEGIN and _END.)
OVRA_SIMD_BEGIN_AVX2
namespace ovra {
namespace simd {

struct VecAVX2D : VecAVX2 {
    static constexpr int H = 4;
    static constexpr unsigned kAll = 0xFF;
    static constexpr unsigned kAllD = 0xF;
    typedef __m256d D;

    // Lane i has its sign bit set when bit i of m is (what blends and masked loads look at).
    static F signs(unsigned m) {
        return _mm256_castsi256_ps(
            _mm256_sllv_epi32(_mm256_set1_epi32(static_cast<int>(m)),
                              _mm256_setr_epi32(31, 30, 29, 28, 27, 26, 25, 24)));
    }
    static D signsd(unsigned m) {
        return _mm256_castsi256_pd(
            _mm256_sllv_epi64(_mm256_set1_epi64x(m), _mm256_setr_epi64x(63, 62, 61, 60)));
    }
    static unsigned bitsd(D m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }

    // Lanes not in m are zero and not read.
    static F loadBits(unsigned m, const float* p) {
        return _mm256_maskload_ps(p, _mm256_castps_si256(signs(m)));
    }
    static F selectBits(unsigned m, F a, F b) { return _mm256_blendv_ps(b, a, signs(m)); }
    static F maskAdd(F src, unsigned m, F a, F b) { return selectBits(m, _mm256_add_ps(a, b), src); }
    static F maskMul(F src, unsigned m, F a, F b) { return selectBits(m, _mm256_mul_ps(a, b), src); }
    // The lanes of m where a < b, a >= b, and where a < b does not hold.
    static unsigned ltBits(unsigned m, F a, F b) {
        return m & static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LT_OQ)));
    }
    static unsigned geBits(unsigned m, F a, F b) {
        return m & static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_GE_OQ)));
    }
    static unsigned nltBits(unsigned m, F a, F b) {
        return m & static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_NLT_UQ)));
    }
    // floor(log2 x) for x >= 2^-126; minus infinity below 2^-126 (zero and negative x
    // included); x itself for +infinity and a NaN.
    static F exponent(F x) {
        const __m256i field = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(x), 23),
                                               _mm256_set1_epi32(0xFF));
        __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(field, _mm256_set1_epi32(127)));
        e = _mm256_blendv_ps(e, _mm256_set1_ps(-__builtin_inff()),
                             _mm256_cmp_ps(x, _mm256_set1_ps(0x1p-126f), _CMP_LT_OQ));
        return _mm256_blendv_ps(e, x,
                                _mm256_cmp_ps(x, _mm256_set1_ps(0x1.fffffep127f), _CMP_NLE_UQ));
    }
    static D lowHalf(F x) { return _mm256_cvtps_pd(_mm256_castps256_ps128(x)); }
    static D highHalf(F x) { return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)); }
    // The W floats at p widened, as lowHalf and highHalf of their load.
    static void loadHalves(const float* p, D& lo, D& hi) {
        lo = _mm256_cvtps_pd(_mm_loadu_ps(p));
        hi = _mm256_cvtps_pd(_mm_loadu_ps(p + 4));
    }
    static F join(D lo, D hi) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)),
                                    _mm256_cvtpd_ps(hi), 1);
    }
    static D set1d(double v) { return _mm256_set1_pd(v); }
    static D zerod() { return _mm256_setzero_pd(); }
    static D loadd(const double* p) { return _mm256_loadu_pd(p); }
    static void stored(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D addd(D a, D b) { return _mm256_add_pd(a, b); }
    static D subd(D a, D b) { return _mm256_sub_pd(a, b); }
    static D muld(D a, D b) { return _mm256_mul_pd(a, b); }
    // a > b ? a : b (the second operand when unordered), as max.
    static D maxd(D a, D b) { return _mm256_max_pd(a, b); }
    static D absd(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static D selectBitsd(unsigned m, D a, D b) { return _mm256_blendv_pd(b, a, signsd(m)); }
    static D maskAddd(D src, unsigned m, D a, D b) {
        return selectBitsd(m, _mm256_add_pd(a, b), src);
    }
    static D maskSubd(D src, unsigned m, D a, D b) {
        return selectBitsd(m, _mm256_sub_pd(a, b), src);
    }
    static unsigned ltBitsd(unsigned m, D a, D b) {
        return m & bitsd(_mm256_cmp_pd(a, b, _CMP_LT_OQ));
    }
    static unsigned leBitsd(unsigned m, D a, D b) {
        return m & bitsd(_mm256_cmp_pd(a, b, _CMP_LE_OQ));
    }
    static unsigned gtBitsd(unsigned m, D a, D b) {
        return m & bitsd(_mm256_cmp_pd(a, b, _CMP_GT_OQ));
    }
    static unsigned eqBitsd(unsigned m, D a, D b) {
        return m & bitsd(_mm256_cmp_pd(a, b, _CMP_EQ_OQ));
    }
    // a != b, ordered (false for a NaN).
    static unsigned neqBitsd(unsigned m, D a, D b) {
        return m & bitsd(_mm256_cmp_pd(a, b, _CMP_NEQ_OQ));
    }
    // The lanes of m where a0 <= b, a1 <= b and a2 <= b.
    static unsigned le3Bitsd(unsigned m, D a0, D a1, D a2, D b) {
        return m & bitsd(_mm256_and_pd(
                       _mm256_and_pd(_mm256_cmp_pd(a0, b, _CMP_LE_OQ),
                                     _mm256_cmp_pd(a1, b, _CMP_LE_OQ)),
                       _mm256_cmp_pd(a2, b, _CMP_LE_OQ)));
    }
    // To the nearest integer (even on ties); rounded to single precision and back.
    static D roundNearestd(D a) {
        return _mm256_round_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    static D roundFloatd(D a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }

    static I maskAddi(I src, unsigned m, I a, I b) {
        return _mm256_castps_si256(
            selectBits(m, _mm256_castsi256_ps(_mm256_add_epi32(a, b)), _mm256_castsi256_ps(src)));
    }
};

}  // namespace simd
}  // namespace ovra
OVRA_SIMD_END

OVRA_SIMD_BEGIN_AVX512
namespace ovra {
namespace simd {

struct VecAVX512D : VecAVX512 {
    static constexpr int H = 8;
    static constexpr unsigned kAll = 0xFFFF;
    static constexpr unsigned kAllD = 0xFF;
    typedef __m512d D;

    static __mmask16 m16(unsigned m) { return static_cast<__mmask16>(m); }
    static __mmask8 m8(unsigned m) { return static_cast<__mmask8>(m); }

    static F loadBits(unsigned m, const float* p) { return _mm512_maskz_loadu_ps(m16(m), p); }
    static F selectBits(unsigned m, F a, F b) { return _mm512_mask_mov_ps(b, m16(m), a); }
    static F maskAdd(F src, unsigned m, F a, F b) { return _mm512_mask_add_ps(src, m16(m), a, b); }
    static F maskMul(F src, unsigned m, F a, F b) { return _mm512_mask_mul_ps(src, m16(m), a, b); }
    static unsigned ltBits(unsigned m, F a, F b) {
        return _mm512_mask_cmp_ps_mask(m16(m), a, b, _CMP_LT_OQ);
    }
    static unsigned geBits(unsigned m, F a, F b) {
        return _mm512_mask_cmp_ps_mask(m16(m), a, b, _CMP_GE_OQ);
    }
    static unsigned nltBits(unsigned m, F a, F b) {
        return _mm512_mask_cmp_ps_mask(m16(m), a, b, _CMP_NLT_UQ);
    }
    static F exponent(F x) {
        F e = _mm512_maskz_getexp_ps(0xffff, x);
        e = _mm512_mask_mov_ps(e, _mm512_cmp_ps_mask(x, _mm512_set1_ps(0x1p-126f), _CMP_LT_OQ),
                               _mm512_set1_ps(-__builtin_inff()));
        return _mm512_mask_mov_ps(
            e, _mm512_cmp_ps_mask(x, _mm512_set1_ps(0x1.fffffep127f), _CMP_NLE_UQ), x);
    }
    static D lowHalf(F x) { return _mm512_cvtps_pd(_mm512_castps512_ps256(x)); }
    static D highHalf(F x) {
        return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)));
    }
    static void loadHalves(const float* p, D& lo, D& hi) {
        lo = _mm512_cvtps_pd(_mm256_loadu_ps(p));
        hi = _mm512_cvtps_pd(_mm256_loadu_ps(p + 8));
    }
    static F join(D lo, D hi) {
        return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)), _mm512_cvtpd_ps(hi),
                                  1);
    }
    static D set1d(double v) { return _mm512_set1_pd(v); }
    static D zerod() { return _mm512_setzero_pd(); }
    static D loadd(const double* p) { return _mm512_loadu_pd(p); }
    static void stored(double* p, D v) { _mm512_storeu_pd(p, v); }
    static D addd(D a, D b) { return _mm512_add_pd(a, b); }
    static D subd(D a, D b) { return _mm512_sub_pd(a, b); }
    static D muld(D a, D b) { return _mm512_mul_pd(a, b); }
    static D maxd(D a, D b) { return _mm512_max_pd(a, b); }
    static D absd(D a) { return _mm512_abs_pd(a); }
    static D selectBitsd(unsigned m, D a, D b) { return _mm512_mask_mov_pd(b, m8(m), a); }
    static D maskAddd(D src, unsigned m, D a, D b) { return _mm512_mask_add_pd(src, m8(m), a, b); }
    static D maskSubd(D src, unsigned m, D a, D b) { return _mm512_mask_sub_pd(src, m8(m), a, b); }
    static unsigned ltBitsd(unsigned m, D a, D b) {
        return _mm512_mask_cmp_pd_mask(m8(m), a, b, _CMP_LT_OQ);
    }
    static unsigned leBitsd(unsigned m, D a, D b) {
        return _mm512_mask_cmp_pd_mask(m8(m), a, b, _CMP_LE_OQ);
    }
    static unsigned gtBitsd(unsigned m, D a, D b) {
        return _mm512_mask_cmp_pd_mask(m8(m), a, b, _CMP_GT_OQ);
    }
    static unsigned eqBitsd(unsigned m, D a, D b) {
        return _mm512_mask_cmp_pd_mask(m8(m), a, b, _CMP_EQ_OQ);
    }
    static unsigned neqBitsd(unsigned m, D a, D b) {
        return _mm512_mask_cmp_pd_mask(m8(m), a, b, _CMP_NEQ_OQ);
    }
    static unsigned le3Bitsd(unsigned m, D a0, D a1, D a2, D b) {
        return _mm512_mask_cmp_pd_mask(
            _mm512_mask_cmp_pd_mask(_mm512_mask_cmp_pd_mask(m8(m), a0, b, _CMP_LE_OQ), a1, b,
                                    _CMP_LE_OQ),
            a2, b, _CMP_LE_OQ);
    }
    static D roundNearestd(D a) {
        return _mm512_roundscale_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    static D roundFloatd(D a) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(a)); }

    static I maskAddi(I src, unsigned m, I a, I b) {
        return _mm512_mask_add_epi32(src, m16(m), a, b);
    }
};

}  // namespace simd
}  // namespace ovra
OVRA_SIMD_END

#endif  // OVRA_SIMD_X86

#endif
