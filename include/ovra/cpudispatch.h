#ifndef OVRA_CPUDISPATCH_H
#define OVRA_CPUDISPATCH_H

// Run-time choice of the vector unit for the numeric kernels.  The library is built for the
// SSE2 baseline; a kernel may also be compiled for AVX2 or AVX-512 (code between
// OVRA_SIMD_BEGIN_AVX2 / OVRA_SIMD_END and OVRA_SIMD_BEGIN_AVX512 / OVRA_SIMD_END).  Every form
// of a kernel must give the same result bits; the choice only changes the speed.
//
// A kernel family is dispatched through a table with one entry per unit, chosen once by the
// caller (see src/lib/README.md):
//
//   const MyKernels& myKernels() {
//       static const MyKernels table[] = {
//           {plainA, plainB},  // Scalar: the plain loops
//   #if OVRA_SIMD_X86
//           {sse2::a<simd::VecSSE2>, sse2::b<simd::VecSSE2>},
//           {avx2::a<simd::VecAVX2>, avx2::b<simd::VecAVX2>},
//           {avx512::a<simd::VecAVX512>, avx512::b<simd::VecAVX512>},
//   #endif
//       };
//       return simd::forUnit(table, simd::active());
//   }
//
// A fused multiply-add rounds once and so would change the result: the build turns contraction
// off (-ffp-contract=off), as AVX2 and AVX-512 code could otherwise use fused operations for
// a * b + c.  Both wider levels include the fused multiply-add instructions, for kernels that
// use them where the result provably keeps the plain operations' bits (an exact remainder, a
// correctly rounded quotient).
// ovra/simdvec.h wraps the three units behind one interface for kernels written once.

#include <cstddef>

namespace ovra {
namespace simd {

// The vector units, narrowest first.  Scalar means no x86 vector unit (another architecture).
enum class Level : int { Scalar = 0, SSE2 = 1, AVX2 = 2, AVX512 = 3 };

// The widest level this build and this processor (and its operating system) support: AVX2
// means AVX2 with the fused multiply-add instructions.
// Determined once; safe to call from any thread.
Level supported();

// What the processor reports usable, each set only where its operating system also saves the
// registers it needs (XCR0).
struct CpuFeatures {
    bool avx2 = false, fma = false;
    bool avx512f = false, avx512bw = false, avx512dq = false, avx512vl = false;
};

// The widest level a processor with these features can run in this build: AVX2 needs avx2 and
// fma; AVX-512 needs avx512f, avx512bw, avx512dq and avx512vl and also avx2 and fma, since its
// kernels run AVX2 and fused multiply-add instructions too (a virtual processor may offer
// AVX-512 with either of them switched off). SSE2 otherwise; Scalar in a build without x86
// vector code.
Level levelFor(const CpuFeatures& features);

// The level the kernels use: supported(), capped by setLimit.  Safe to call from any thread.
Level active();

// Caps active() at limit (tests use it to run every form; a limit above supported() leaves
// supported()).  Returns the previous limit.  Takes effect for kernels started afterwards.
Level setLimit(Level limit);

// The entry of a kernel table for level: table[level] in a build with x86 vector code (four
// entries, Scalar first), the only entry otherwise (the plain kernels).  level must not exceed
// supported().
template <class Kernels, std::size_t N>
const Kernels& forUnit(const Kernels (&table)[N], Level level) {
    static_assert(N == 1 || N == 4, "one entry per unit, or only the plain one");
    return table[N == 1 ? 0 : static_cast<std::size_t>(level)];
}

// "scalar", "sse2", "avx2" or "avx512".
const char* name(Level level);

// Sets a limit for the lifetime of the object and restores the previous one afterwards.
class ScopedLimit {
public:
    explicit ScopedLimit(Level limit) : previous(setLimit(limit)) {}
    ~ScopedLimit() { setLimit(previous); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    Level previous;
};

}  // namespace simd
}  // namespace ovra

// Regions of code compiled for a wider unit (GCC and Clang on x86).  Functions defined inside
// may use that unit's intrinsics; they must only be called when simd::active() allows it.
// OVRA_SIMD_X86 is 1 where x86 vector code is compiled, 0 elsewhere (test it with #if).
// Defining OVRA_NO_X86_VECTOR_CODE (the build option OVRA_PORTABLE_ONLY) compiles none on x86
// too: only the plain paths, as another processor builds them.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && \
    (defined(__GNUC__) || defined(__clang__)) && !defined(OVRA_NO_X86_VECTOR_CODE)
#define OVRA_SIMD_X86 1
#if defined(__clang__)
#define OVRA_SIMD_BEGIN_AVX2 \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,fma\"))), apply_to = function)")
// (One string literal: _Pragma does not join adjacent ones.)
// clang-format off
#define OVRA_SIMD_BEGIN_AVX512 _Pragma("clang attribute push(__attribute__((target(\"avx2,fma,avx512f,avx512bw,avx512dq,avx512vl\"))), apply_to = function)")
// clang-format on
#define OVRA_SIMD_END _Pragma("clang attribute pop")
#else
#define OVRA_SIMD_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma\")")
#define OVRA_SIMD_BEGIN_AVX512  \
    _Pragma("GCC push_options") \
        _Pragma("GCC target(\"avx2,fma,avx512f,avx512bw,avx512dq,avx512vl\")")
#define OVRA_SIMD_END _Pragma("GCC pop_options")
#endif
// Around AVX-512 intrinsics code: the compiler's own intrinsics start from deliberately
// undefined vectors, which it then reports as possibly uninitialised.
#if defined(__clang__)
#define OVRA_INTRINSICS_QUIET_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#else
#define OVRA_INTRINSICS_QUIET_BEGIN                                                            \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
        _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#endif
#define OVRA_INTRINSICS_QUIET_END _Pragma("GCC diagnostic pop")
#else
#define OVRA_SIMD_X86 0
#endif

#endif
