// The code of ovra/cpudispatch.h: run-time choice of the vector unit for the numeric kernels.

#include "ovra/cpudispatch.h"

#include <atomic>

namespace ovra {
namespace simd {

namespace {

Level detect() {
#if OVRA_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return Level::AVX512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Level::AVX2;
    return Level::SSE2;
#else
    return Level::Scalar;
#endif
}

std::atomic<int> limitValue{static_cast<int>(Level::AVX512)};

}  // namespace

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
