// Tests of ovra/lanekernels.h: arithmetic over lanes of blocks or windows side by side, on every
// vector unit.

#include "ovra/lanekernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ovra/descnormalizer.h"
#include "vectorunits.h"

using ovra::lanes::Kernels;
using ovra::lanes::NormParams;
using ovra::simd::Level;

namespace {

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Block-like values: non-negative, some lanes all zero, a few large.
std::vector<float> blockValues(int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = uni(rng) < 0.1f ? 0.0f : uni(rng) * (uni(rng) < 0.05f ? 500.0f : 3.0f);
    return v;
}

}  // namespace

TEST(LaneKernels, SlotScoresAreTheSequentialSumsOnEveryUnit) {
    // Per lane: for each slot the float sum of float products in value order, then the slot
    // sums added in double. Lane counts of one to five vectors and tails of 4, 8 and 12 lanes
    // (narrower vectors) and of 5 (one lane at a time), lengths of 36 and 77 * 4.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    for (int lanes : {4, 12, 16, 21, 28, 48, 52, 80}) {
        for (int length : {36, 308}) {
            const int nslots = 5;
            const long stride = lanes + 7;
            std::vector<std::vector<float>> data;
            std::vector<const float*> slots;
            for (int s = 0; s < nslots; ++s) {
                data.push_back(blockValues(static_cast<int>(stride * length), 10 + s));
                slots.push_back(data.back().data() + s % 3);  // unaligned starts
            }
            std::vector<float> w(static_cast<size_t>(nslots) * length);
            for (float& x : w) x = uni(rng);
            std::vector<double> ref(lanes, 0.25);
            for (int s = 0; s < nslots; ++s)
                for (int k = 0; k < lanes; ++k) {
                    float a = 0.0f;
                    for (int i = 0; i < length; ++i)
                        a += w[s * length + i] * slots[s][i * stride + k];
                    ref[k] += static_cast<double>(a);
                }
            ovra::test::forEachUnit([&](Level isa) {
                std::vector<double> acc(lanes, 0.25);
                ovra::lanes::kernels(isa).slotScores(slots.data(), w.data(), nslots, length, stride,
                                                     lanes, acc.data());
                for (int k = 0; k < lanes; ++k)
                    ASSERT_TRUE(sameBits(acc[k], ref[k]))
                        << "lanes " << lanes << " length " << length << " lane " << k << ": "
                        << acc[k] << " vs " << ref[k];
            });
        }
    }
}

TEST(LaneKernels, NormalisationEqualsTheNormaliserOfEachBlock) {
    // Every lane ends with exactly the values the normaliser's doit gives its block, on every
    // vector unit, for each normaliser and for an epsilon of 0 (all-zero lanes divide by 0).
    struct Case {
        std::shared_ptr<ovra::DescNormalizer<float>> norm;
        NormParams params;
    };
    const Case cases[] = {
        {std::make_shared<ovra::DescNormalizer<float>>(), {0, 0.0f, 0.0f, 0.0f}},
        {std::make_shared<ovra::L1Normalizer<float>>(0.5f), {1, 0.5f, 0.0f, 0.0f}},
        {std::make_shared<ovra::L2Normalizer<float>>(2.0f), {2, 2.0f, 0.0f, 0.0f}},
        {std::make_shared<ovra::L2HysNormalizer<float>>(1.0f, 0.2f), {3, 1.0f, 0.2f, 0.01f}},
        {std::make_shared<ovra::L2HysNormalizer<float>>(0.0f, 0.2f), {3, 0.0f, 0.2f, 0.01f}},
        {std::make_shared<ovra::L1SqrtNormalizer<float>>(8.0f), {4, 8.0f, 0.0f, 0.0f}},
        {std::make_shared<ovra::L1SqrtNormalizer<float>>(0.0f), {4, 0.0f, 0.0f, 0.0f}},
    };
    // Lane counts of whole vectors, with lanes past the last whole vector of each unit, and
    // fewer than one vector; the values past the lanes stay as they are.
    const int length = 36;
    for (int lanes : {32, 38, 22, 23, 5}) {
        const long stride = lanes + 8;
        std::vector<float> input = blockValues(static_cast<int>(stride * length), 5);
        for (int i = 0; i < length; ++i) input[i * stride + 3] = 0.0f;  // one empty block
        for (const Case& c : cases) {
            // The expected values, block by block through the class.
            std::vector<float> expect = input;
            for (int k = 0; k < lanes; ++k) {
                blitz::Array<float, 1> one(length);
                for (int i = 0; i < length; ++i) one(i) = input[i * stride + k];
                c.norm->doit(one);
                for (int i = 0; i < length; ++i) expect[i * stride + k] = one(i);
            }
            ovra::test::forEachUnit([&](Level isa) {
                SCOPED_TRACE(testing::Message()
                             << "lanes " << lanes);
                std::vector<float> v = input;
                std::vector<double> q(2 * lanes);
                ovra::lanes::kernels(isa).normalise(v.data(), length, stride, lanes, c.params,
                                                    q.data());
                for (size_t j = 0; j < v.size(); ++j)
                    ASSERT_TRUE(sameBits(v[j], expect[j]) ||
                                (std::isnan(v[j]) && std::isnan(expect[j])))
                        << c.norm->toString() << " value " << j << ": " << v[j] << " vs "
                        << expect[j];
            });
        }
    }
}

TEST(LaneKernels, TermSumsAreThePlainLoopOnEveryUnit) {
    // Per value: the float sum from +0 of the float products in term order. No term, one, a
    // block's worth; value counts below one vector, with a tail, and of several whole vectors;
    // planes at strides of their own in source and destination.
    struct Case {
        int terms, planes, n;
    };
    const Case cases[] = {{0, 2, 20},  {1, 1, 3},   {12, 9, 62},
                          {16, 3, 15}, {5, 2, 200}, {24, 1, 4608}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(0.0f, 2.0f);
    for (const Case& c : cases) {
        const long srcPlane = c.n + 5, dstPlane = c.n + 3;
        std::vector<std::vector<float>> data;
        std::vector<const float*> src;
        std::vector<float> w;
        for (int t = 0; t < c.terms; ++t) {
            data.push_back(blockValues(static_cast<int>(srcPlane * c.planes + 2), 20 + t));
            src.push_back(data.back().data() + t % 3);  // unaligned starts
            w.push_back(uni(rng));
        }
        std::vector<float> ref(dstPlane * c.planes, -1.0f);
        for (int p = 0; p < c.planes; ++p)
            for (int j = 0; j < c.n; ++j) {
                float a = 0.0f;
                for (int t = 0; t < c.terms; ++t) a += w[t] * src[t][p * srcPlane + j];
                ref[p * dstPlane + j] = a;
            }
        ovra::test::forEachUnit([&](Level isa) {
            SCOPED_TRACE(testing::Message() << "terms " << c.terms << ", n " << c.n);
            std::vector<float> dst(dstPlane * c.planes, -1.0f);
            ovra::lanes::kernels(isa).termSums(dst.data(), dstPlane, src.data(), srcPlane, w.data(),
                                               c.terms, c.planes, c.n);
            for (size_t j = 0; j < dst.size(); ++j)
                ASSERT_TRUE(sameBits(dst[j], ref[j])) << j << ": " << dst[j] << " vs " << ref[j];
        });
    }
}

TEST(LaneKernels, PairedTermSumsAreThePlainLoopsOnEveryUnit) {
    // Terms in the first sum only, in both, in the second only, as the pixel columns of two
    // neighbouring cells; value counts below one vector, with a tail, and of several vectors.
    const unsigned char use[] = {1, 1, 3, 3, 3, 2, 2, 1, 0, 2};
    const int terms = 10;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> uni(0.0f, 2.0f);
    for (int n : {5, 37, 4608}) {
        std::vector<std::vector<float>> data;
        std::vector<const float*> src;
        std::vector<float> w0, w1;
        for (int t = 0; t < terms; ++t) {
            data.push_back(blockValues(n + 2, 40 + t));
            src.push_back(data.back().data() + t % 3);
            w0.push_back(uni(rng));
            w1.push_back(uni(rng));
        }
        std::vector<float> ref0(n), ref1(n);
        for (int j = 0; j < n; ++j) {
            float a0 = 0.0f, a1 = 0.0f;
            for (int t = 0; t < terms; ++t) {
                if (use[t] & 1) a0 += w0[t] * src[t][j];
                if (use[t] & 2) a1 += w1[t] * src[t][j];
            }
            ref0[j] = a0;
            ref1[j] = a1;
        }
        ovra::test::forEachUnit([&](Level isa) {
            SCOPED_TRACE(testing::Message() << "n " << n);
            std::vector<float> d0(n, -1.0f), d1(n, -1.0f);
            ovra::lanes::kernels(isa).termSums2(d0.data(), d1.data(), src.data(), w0.data(),
                                                w1.data(), use, terms, n);
            for (int j = 0; j < n; ++j) {
                ASSERT_TRUE(sameBits(d0[j], ref0[j])) << j << ": " << d0[j] << " vs " << ref0[j];
                ASSERT_TRUE(sameBits(d1[j], ref1[j])) << j << ": " << d1[j] << " vs " << ref1[j];
            }
        });
    }
}
