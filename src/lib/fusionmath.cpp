// The code of ovra/fusionmath.h: the fusion's vector division, exponential and rounding check,
// one table of forms per vector unit (fusionmath_avx2.inc, fusionmath_avx512.inc).

#include "ovra/fusionmath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ovra/cpudispatch.h"
#include "ovra/simdvec.h"

namespace ovra {
namespace fusionmath {

Reciprocal reciprocal(float b) {
    // 1/b in double rounds to the same float as the exact 1/b (53 >= 2 * 24 + 2), and r - yh is
    // exact in double.
    const double r = 1.0 / static_cast<double>(b);
    // yh is the float nearest 1/b and yl the float nearest to what yh leaves out of r, so yh + yl
    // carries more of r than yh alone.
    const float yh = static_cast<float>(r);
    return {yh, static_cast<float>(r - static_cast<double>(yh))};
}

}  // namespace fusionmath
}  // namespace ovra

#if OVRA_SIMD_X86
OVRA_SIMD_BEGIN_AVX2
#include "fusionmath_avx2.inc"

namespace ovra {
namespace fusionmath {
namespace {

// The loops over arrays; the tails go through zero-padded copies.
void divideAvx2(const float* a, std::size_t n, float b, float* out) {
    const Reciprocal y = reciprocal(b);
    const __m256 vb = _mm256_set1_ps(b), yh = _mm256_set1_ps(y.yh), yl = _mm256_set1_ps(y.yl);
    alignas(32) float in[8], res[8];
    // Works in steps of eight. Each step is copied into a zero-padded aligned buffer so every load
    // is full, and only the m real results are written back; n = 11 runs m = 8, then m = 3, and n
    // = 0 writes nothing.
    for (std::size_t i = 0; i < n; i += 8) {
        const std::size_t m = std::min<std::size_t>(8, n - i);
        for (std::size_t j = 0; j < 8; ++j) in[j] = j < m ? a[i + j] : 0.0f;
        _mm256_store_ps(res, avx2::divide(_mm256_load_ps(in), vb, yh, yl));
        std::copy(res, res + m, out + i);
    }
}

void divideShortAvx2(const float* a, std::size_t n, float b, float* out) {
    const Reciprocal y = reciprocal(b);
    // The short form takes only yh, with no yl.
    const __m256 vb = _mm256_set1_ps(b), yh = _mm256_set1_ps(y.yh);
    alignas(32) float in[8], res[8];
    for (std::size_t i = 0; i < n; i += 8) {
        const std::size_t m = std::min<std::size_t>(8, n - i);
        for (std::size_t j = 0; j < 8; ++j) in[j] = j < m ? a[i + j] : 0.0f;
        _mm256_store_ps(res, avx2::divideShort(_mm256_load_ps(in), vb, yh));
        std::copy(res, res + m, out + i);
    }
}

// b's significand in [1, 2) against every dividend significand in [1, 2), eight at a time.
bool shortExactAvx2(float b) {
    const Reciprocal y = reciprocal(b);
    const __m256 vb = _mm256_set1_ps(b), yh = _mm256_set1_ps(y.yh), yl = _mm256_set1_ps(y.yl);
    // Lanes start at consecutive bit patterns from 0x3F800000 and each step adds eight. The 2^20
    // steps therefore visit each of 2^23 consecutive patterns exactly once.
    __m256i bits = _mm256_add_epi32(_mm256_set1_epi32(0x3F800000),
                                    _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256i differ = _mm256_setzero_si256();
    for (int i = 0; i < (1 << 23); i += 8) {
        const __m256 a = _mm256_castsi256_ps(bits);
        // Bit patterns are compared, so any differing bit in any lane, the sign of a zero
        // included, stays set in differ and makes the result false.
        differ = _mm256_or_si256(
            differ, _mm256_xor_si256(_mm256_castps_si256(avx2::divideShort(a, vb, yh)),
                                     _mm256_castps_si256(avx2::divide(a, vb, yh, yl))));
        bits = _mm256_add_epi32(bits, _mm256_set1_epi32(8));
    }
    return _mm256_testz_si256(differ, differ) != 0;
}

void expAvx2(const double* x, std::size_t n, double* out) {
    alignas(32) double in[4], res[4];
    for (std::size_t i = 0; i < n; i += 4) {
        const std::size_t m = std::min<std::size_t>(4, n - i);
        for (std::size_t j = 0; j < 4; ++j) in[j] = j < m ? x[i + j] : 0.0;
        _mm256_store_pd(res, avx2::exp(_mm256_load_pd(in)));
        std::copy(res, res + m, out + i);
    }
}

void expNegHalfAvx2(const double* x, std::size_t n, const double* w, double* out) {
    alignas(32) double in[4];
    for (std::size_t i = 0; i < n; i += 4) {
        const std::size_t m = std::min<std::size_t>(4, n - i);
        for (std::size_t j = 0; j < 4; ++j) in[j] = j < m ? x[i + j] : 0.0;
        __m256d v = _mm256_load_pd(in);
        // With w the scaled form is used, and without it expN<1, true>. The result is stored back
        // into in, and only m lanes are copied out.
        if (w)
            avx2::Lanes::expNegHalfTimesN<1>(&v, *w);
        else
            avx2::expN<1, true>(&v);
        _mm256_store_pd(in, v);
        std::copy(in, in + m, out + i);
    }
}

void unsureAvx2(const double* v, std::size_t n, unsigned char* unsure) {
    alignas(32) double in[4];
    for (std::size_t i = 0; i < n; i += 4) {
        const std::size_t m = std::min<std::size_t>(4, n - i);
        for (std::size_t j = 0; j < 4; ++j) in[j] = j < m ? v[i + j] : 0.0;
        const unsigned u = avx2::roundingUnsure(_mm256_load_pd(in));
        // roundingUnsure gives one bit per lane. Only the first m bits are unpacked into 0 or 1
        // bytes, so the bits of the padding lanes are dropped.
        for (std::size_t j = 0; j < m; ++j) unsure[i + j] = (u >> j) & 1;
    }
}

}  // namespace
}  // namespace fusionmath
}  // namespace ovra
OVRA_SIMD_END

OVRA_SIMD_BEGIN_AVX512
OVRA_INTRINSICS_QUIET_BEGIN
#include "fusionmath_avx512.inc"

namespace ovra {
namespace fusionmath {
namespace {

void divideAvx512(const float* a, std::size_t n, float b, float* out) {
    const Reciprocal y = reciprocal(b);
    const __m512 vb = _mm512_set1_ps(b), yh = _mm512_set1_ps(y.yh), yl = _mm512_set1_ps(y.yl);
    for (std::size_t i = 0; i < n; i += 16) {
        // In the tail the mask holds the low n - i bits; five left gives 0x1F. Masked loads read
        // zeros and masked stores skip elements past n, so no padded copy is needed. The shift
        // runs only when fewer than sixteen remain.
        const __mmask16 m = n - i >= 16 ? static_cast<__mmask16>(0xFFFF)
                                        : static_cast<__mmask16>((1u << (n - i)) - 1);
        const __m512 q = avx512::divide(_mm512_maskz_loadu_ps(m, a + i), vb, yh, yl);
        _mm512_mask_storeu_ps(out + i, m, q);
    }
}

void divideShortAvx512(const float* a, std::size_t n, float b, float* out) {
    const Reciprocal y = reciprocal(b);
    const __m512 vb = _mm512_set1_ps(b), yh = _mm512_set1_ps(y.yh);
    for (std::size_t i = 0; i < n; i += 16) {
        const __mmask16 m = n - i >= 16 ? static_cast<__mmask16>(0xFFFF)
                                        : static_cast<__mmask16>((1u << (n - i)) - 1);
        const __m512 q = avx512::divideShort(_mm512_maskz_loadu_ps(m, a + i), vb, yh);
        _mm512_mask_storeu_ps(out + i, m, q);
    }
}

// As shortExactAvx2, sixteen at a time.
bool shortExactAvx512(float b) {
    const Reciprocal y = reciprocal(b);
    const __m512 vb = _mm512_set1_ps(b), yh = _mm512_set1_ps(y.yh), yl = _mm512_set1_ps(y.yl);
    __m512i bits = _mm512_add_epi32(
        _mm512_set1_epi32(0x3F800000),
        _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    __mmask16 differ = 0;
    for (int i = 0; i < (1 << 23); i += 16) {
        const __m512 a = _mm512_castsi512_ps(bits);
        // Each set mask bit is a lane whose short and full quotients differed in some bit for some
        // dividend.
        differ |= _mm512_cmpneq_epi32_mask(_mm512_castps_si512(avx512::divideShort(a, vb, yh)),
                                           _mm512_castps_si512(avx512::divide(a, vb, yh, yl)));
        bits = _mm512_add_epi32(bits, _mm512_set1_epi32(16));
    }
    return differ == 0;
}

__mmask8 tailMask(std::size_t left) {
    // The eight-lane form of the mask in divideAvx512: full when eight or more remain, otherwise
    // the low left bits.
    return left >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << left) - 1);
}

void expAvx512(const double* x, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; i += 8) {
        const __mmask8 m = tailMask(n - i);
        _mm512_mask_storeu_pd(out + i, m, avx512::exp(_mm512_maskz_loadu_pd(m, x + i)));
    }
}

void expNegHalfAvx512(const double* x, std::size_t n, const double* w, double* out) {
    for (std::size_t i = 0; i < n; i += 8) {
        const __mmask8 m = n - i >= 8 ? static_cast<__mmask8>(0xFF)
                                      : static_cast<__mmask8>((1u << (n - i)) - 1);
        __m512d v = _mm512_maskz_loadu_pd(m, x + i);
        if (w)
            avx512::expN<1, true, true>(&v, *w);
        else
            avx512::expN<1, true>(&v);
        _mm512_mask_storeu_pd(out + i, m, v);
    }
}

void unsureAvx512(const double* v, std::size_t n, unsigned char* unsure) {
    for (std::size_t i = 0; i < n; i += 8) {
        const __mmask8 m = tailMask(n - i);
        const __mmask8 u = avx512::roundingUnsure(_mm512_maskz_loadu_pd(m, v + i));
        // The test i + j < n keeps the tail from writing past the array.
        for (std::size_t j = 0; j < 8 && i + j < n; ++j) unsure[i + j] = (u >> j) & 1;
    }
}

}  // namespace
}  // namespace fusionmath
}  // namespace ovra
OVRA_INTRINSICS_QUIET_END
OVRA_SIMD_END
#endif

namespace ovra {
namespace fusionmath {

namespace {

// The vector forms of one unit; null pointers for a unit without them.
struct Kernels {
    // A null divide marks a unit without vector forms; available() and require() test only this
    // pointer.
    void (*divide)(const float* a, std::size_t n, float b, float* out);
    void (*divideShort)(const float* a, std::size_t n, float b, float* out);
    // Whether the three-step division is exact for every dividend, b's significand in [1, 2).
    bool (*shortExact)(float b);
    void (*exp)(const double* x, std::size_t n, double* out);
    void (*expNegHalf)(const double* x, std::size_t n, const double* w, double* out);
    void (*roundingUnsure)(const double* v, std::size_t n, unsigned char* unsure);
};

const Kernels& kernelsFor(simd::Level level) {
    // Scalar and SSE2 have none.
    static const Kernels table[] = {
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
#if OVRA_SIMD_X86
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {divideAvx2, divideShortAvx2, shortExactAvx2, expAvx2, expNegHalfAvx2, unsureAvx2},
        {divideAvx512, divideShortAvx512, shortExactAvx512, expAvx512, expNegHalfAvx512,
         unsureAvx512},
#endif
    };
    return simd::forUnit(table, level);
}

// The forms of simd::active(); std::logic_error when it has none.
const Kernels& require() {
    const Kernels& k = kernelsFor(simd::active());
    // Every public entry goes through here, so on a unit without forms the call throws before any
    // array is touched.
    if (!k.divide) throw std::logic_error("fusionmath: vector forms not available");
    return k;
}

}  // namespace

// Lets callers check before calling the entries, which throw std::logic_error when there are no
// vector forms.
bool available() {
    return kernelsFor(simd::active()).divide != nullptr;
}

void divide(const float* a, std::size_t n, float b, float* out) {
    require().divide(a, n, b, out);
}

void divideShort(const float* a, std::size_t n, float b, float* out) {
    require().divideShort(a, n, b, out);
}

bool shortDivisionExact(float b) {
    // require() runs first, so a unit without forms throws even for a b that the test below would
    // reject.
    const Kernels& k = require();
    const float m = std::fabs(b);
    // The negated test also rejects NaN, and zero, infinities and magnitudes outside [2^-24, 2^24]
    // give false.
    if (!(m >= 0x1p-24f && m <= 0x1p24f)) return false;
    int e = 0;
    // frexp gives a fraction in [0.5, 1), which is doubled exactly. For b = -6, m = 6 gives a
    // fraction of 0.75 and e = 3, so the significand is 1.5; only the significand is tested.
    const float significand = 2 * std::frexp(m, &e);  // in [1, 2), exact
    return k.shortExact(significand);
}

void exp(const double* x, std::size_t n, double* out) {
    require().exp(x, n, out);
}

void expNegHalf(const double* x, std::size_t n, double* out) {
    require().expNegHalf(x, n, nullptr, out);
}

void expNegHalf(const double* x, std::size_t n, double w, double* out) {
    // w is this call's own copy, so the pointer stays valid while the kernel runs.
    require().expNegHalf(x, n, &w, out);
}

// Writes one byte per element: 1 where the kernel's mask bit was set and 0 otherwise.
void roundingUnsure(const double* v, std::size_t n, unsigned char* unsure) {
    require().roundingUnsure(v, n, unsure);
}

}  // namespace fusionmath
}  // namespace ovra
