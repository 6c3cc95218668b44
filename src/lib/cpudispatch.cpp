// The code of ovra/cpudispatch.h: run-time choice of the vector unit for the numeric kernels.

#include "ovra/cpudispatch.h"

#include <atomic>

namespace ovra {
namespace simd {

namespace {

Level detect() {
    CpuFeatures f;
#if OVRA_SIMD_X86
    // The compiler's run-time library counts an AVX or AVX-512 feature only when the operating
    // system has switched its registers on (XGETBV), as well as CPUID.
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = __builtin_cpu_supports("fma");
    f.avx512f = __builtin_cpu_supports("avx512f");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512dq = __builtin_cpu_supports("avx512dq");
    f.avx512vl = __builtin_cpu_supports("avx512vl");
#endif
    return levelFor(f);
}

std::atomic<int> limitValue{static_cast<int>(Level::AVX512)};

}  // namespace

Level levelFor(const CpuFeatures& f) {
#if OVRA_SIMD_X86
    if (!(f.avx2 && f.fma)) return Level::SSE2;
    if (f.avx512f && f.avx512bw && f.avx512dq && f.avx512vl) return Level::AVX512;
    return Level::AVX2;
#else
    (void)f;
    return Level::Scalar;
#endif
}

Level supported() {
    static const Level level = detect();
    return level;
}

Level active() {
    const int s = static_cast<int>(supported()), l = limitValue.load(std::memory_order_relaxed);
    return static_cast<Level>(l < s ? l : s);
}

Level setLimit(Level limit) {
    return static_cast<Level>(limitValue.exchange(static_cast<int>(limit)));
}

const char* name(Level level) {
    switch (level) {
        case Level::Scalar:
            return "scalar";
        case Level::SSE2:
            return "sse2";
        case Level::AVX2:
            return "avx2";
        case Level::AVX512:
            return "avx512";
    }
    return "unknown";
}

}  // namespace simd
}  // namespace ovra
