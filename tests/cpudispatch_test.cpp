// Tests of ovra/cpudispatch.h: run-time choice of the vector unit for the numeric kernels.

#include "ovra/cpudispatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ovra::simd::Level;

TEST(CpuDispatch, LimitCapsTheActiveLevelAndScopedLimitRestoresIt) {
    const Level widest = ovra::simd::supported();
    EXPECT_EQ(ovra::simd::active(), widest);
#if OVRA_SIMD_X86
    EXPECT_GE(widest, Level::SSE2);  // the baseline of every x86 build
#endif
    {
        const ovra::simd::ScopedLimit outer(Level::Scalar);
        EXPECT_EQ(ovra::simd::active(), Level::Scalar);
        {
            // A limit above what the machine has leaves the machine's level.
            const ovra::simd::ScopedLimit inner(Level::AVX512);
            EXPECT_EQ(ovra::simd::active(), widest);
        }
        EXPECT_EQ(ovra::simd::active(), Level::Scalar);
    }
    EXPECT_EQ(ovra::simd::active(), widest);
}

TEST(CpuDispatch, AUnitIsChosenOnlyWithEveryInstructionSetItsKernelsRun) {
    struct Case {
        const char* what;
        ovra::simd::CpuFeatures features;
        Level level;
    };
    // Fields: avx2, fma, avx512f, avx512bw, avx512dq, avx512vl.
    const Case cases[] = {
        {"the baseline only", {false, false, false, false, false, false}, Level::SSE2},
        {"AVX2 without fused multiply-add", {true, false, false, false, false, false}, Level::SSE2},
        {"fused multiply-add without AVX2", {false, true, false, false, false, false}, Level::SSE2},
        {"AVX2 and fused multiply-add", {true, true, false, false, false, false}, Level::AVX2},
        {"AVX-512 without AVX2", {false, true, true, true, true, true}, Level::SSE2},
        {"AVX-512 without fused multiply-add", {true, false, true, true, true, true}, Level::SSE2},
        {"AVX-512 without its VL part", {true, true, true, true, true, false}, Level::AVX2},
        {"AVX-512 without its BW part", {true, true, true, false, true, true}, Level::AVX2},
        {"AVX-512 foundation alone", {true, true, true, false, false, false}, Level::AVX2},
        {"everything", {true, true, true, true, true, true}, Level::AVX512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#if OVRA_SIMD_X86
        EXPECT_EQ(ovra::simd::levelFor(c.features), c.level);
#else
        // A build without x86 vector code has only the plain kernels, whatever the processor.
        EXPECT_EQ(ovra::simd::levelFor(c.features), Level::Scalar);
#endif
    }
}

TEST(CpuDispatch, LevelNames) {
    EXPECT_EQ(std::string(ovra::simd::name(Level::Scalar)), "scalar");
    EXPECT_EQ(std::string(ovra::simd::name(Level::SSE2)), "sse2");
    EXPECT_EQ(std::string(ovra::simd::name(Level::AVX2)), "avx2");
    EXPECT_EQ(std::string(ovra::simd::name(Level::AVX512)), "avx512");
}

}  // namespace
