// The code of ovra/fusionmath.h: the fusion's vector division, exponential and rounding check,
// one table of forms per vector unit (fusionmath_avx2.inc, fusionmath_avx512.inc).

#include "ovra/fusionmath.h"

#include <algorithm>
#include <stdexcept>

#include "ovra/cpudispatch.h"
#include "ovra/simdvec.h"

namespace ovra {
namespace fusionmath {

Reciprocal reciprocal(float b) {
    // 1/b in double rounds to the same float as the exact 1/b (53 >= 2 * 24 + 2), and r - yh is
    // exact in double.
    const double r = 1.0 / static_cast<double>(b);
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
    for (std::size_t i = 0; i < n; i += 8) {
        const std::size_t m = std::min<std::size_t>(8, n - i);
        for (std::size_t j = 0; j < 8; ++j) in[j] = j < m ? a[i + j] : 0.0f;
        _mm256_store_ps(res, avx2::divide(_mm256_load_ps(in), vb, yh, yl));
        std::copy(res, res + m, out + i);
    }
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

void unsureAvx2(const double* v, std::size_t n, unsigned char* unsure) {
    alignas(32) double in[4];
    for (std::size_t i = 0; i < n; i += 4) {
        const std::size_t m = std::min<std::size_t>(4, n - i);
        for (std::size_t j = 0; j < 4; ++j) in[j] = j < m ? v[i + j] : 0.0;
        const unsigned u = avx2::roundingUnsure(_mm256_load_pd(in));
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
        const __mmask16 m = n - i >= 16 ? static_cast<__mmask16>(0xFFFF)
                                        : static_cast<__mmask16>((1u << (n - i)) - 1);
        const __m512 q = avx512::divide(_mm512_maskz_loadu_ps(m, a + i), vb, yh, yl);
        _mm512_mask_storeu_ps(out + i, m, q);
    }
}

__mmask8 tailMask(std::size_t left) {
    return left >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << left) - 1);
}

void expAvx512(const double* x, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; i += 8) {
        const __mmask8 m = tailMask(n - i);
        _mm512_mask_storeu_pd(out + i, m, avx512::exp(_mm512_maskz_loadu_pd(m, x + i)));
    }
}

void unsureAvx512(const double* v, std::size_t n, unsigned char* unsure) {
    for (std::size_t i = 0; i < n; i += 8) {
        const __mmask8 m = tailMask(n - i);
        const __mmask8 u = avx512::roundingUnsure(_mm512_maskz_loadu_pd(m, v + i));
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
    void (*divide)(const float* a, std::size_t n, float b, float* out);
    void (*exp)(const double* x, std::size_t n, double* out);
    void (*roundingUnsure)(const double* v, std::size_t n, unsigned char* unsure);
};

const Kernels& kernelsFor(simd::Level level) {
    static const Kernels none = {nullptr, nullptr, nullptr};
#if OVRA_SIMD_X86
    static const Kernels avx2 = {divideAvx2, expAvx2, unsureAvx2};
    static const Kernels avx512 = {divideAvx512, expAvx512, unsureAvx512};
#else
    static const Kernels& avx2 = none;
    static const Kernels& avx512 = none;
#endif
    switch (level) {
        case simd::Level::Scalar:
        case simd::Level::SSE2:
            return none;
        case simd::Level::AVX2:
            return avx2;
        case simd::Level::AVX512:
            return avx512;
    }
    return none;
}

// The forms of simd::active(); std::logic_error when it has none.
const Kernels& require() {
    const Kernels& k = kernelsFor(simd::active());
    if (!k.divide) throw std::logic_error("fusionmath: vector forms not available");
    return k;
}

}  // namespace

bool available() {
    return kernelsFor(simd::active()).divide != nullptr;
}

void divide(const float* a, std::size_t n, float b, float* out) {
    require().divide(a, n, b, out);
}

void exp(const double* x, std::size_t n, double* out) {
    require().exp(x, n, out);
}

void roundingUnsure(const double* v, std::size_t n, unsigned char* unsure) {
    require().roundingUnsure(v, n, unsure);
}

}  // namespace fusionmath
}  // namespace ovra
