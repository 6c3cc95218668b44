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

TEST(CpuDispatch, LevelNames) {
    EXPECT_EQ(std::string(ovra::simd::name(Level::Scalar)), "scalar");
    EXPECT_EQ(std::string(ovra::simd::name(Level::SSE2)), "sse2");
    EXPECT_EQ(std::string(ovra::simd::name(Level::AVX2)), "avx2");
    EXPECT_EQ(std::string(ovra::simd::name(Level::AVX512)), "avx512");
}

}  // namespace
