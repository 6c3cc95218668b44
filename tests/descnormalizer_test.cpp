// Tests of ovra/descnormalizer.h: block normalisers.

#include "ovra/descnormalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using ovra::DescNormalizer;
using ovra::L1Normalizer;
using ovra::L1SqrtNormalizer;
using ovra::L2HysNormalizer;
using ovra::L2Normalizer;

namespace {

// The blitz array views the vector's own storage and never frees it, so doit's in-place changes
// land in v, which is then returned.
std::vector<float> run(const DescNormalizer<float>& n, std::vector<float> v) {
    blitz::Array<float, 1> a(v.data(), blitz::shape(static_cast<int>(v.size())),
                             blitz::neverDeleteData);
    n.doit(a);
    return v;
}

}  // namespace

TEST(DescNormalizer, WorkedVectorsByHand) {
    // Expected L1 result: each value divided by 14.
    const float r14[] = {1.0f / 14, 2.0f / 14, 3.0f / 14, 4.0f / 14};
    // L1 with eps 1 on (1, 2, 3, 4): divisor 4 * 1 + 10.
    EXPECT_EQ(run(L1Normalizer<float>(1.0f), {1, 2, 3, 4}), std::vector<float>(r14, r14 + 4));
    // L1 then square root: no renormalisation afterwards.
    std::vector<float> sq = run(L1SqrtNormalizer<float>(1.0f), {1, 2, 3, 4});
    // The square roots are taken of the L1 results and compared exactly.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sq[i], std::sqrt(r14[i]));
    // L2 with eps 0 on (3, 4, 0, 0): divisor 5.
    EXPECT_EQ(run(L2Normalizer<float>(0.0f), {3, 4, 0, 0}),
              (std::vector<float>{3.0f / 5, 4.0f / 5, 0, 0}));
    // The L2 epsilon term grows with the length: n = 4, eps 0.25 adds 1 to the norm 5.
    EXPECT_EQ(run(L2Normalizer<float>(0.25f), {3, 4, 0, 0}),
              (std::vector<float>{3.0f / 6, 4.0f / 6, 0, 0}));
    // L2-Hys, nothing clipped: the second division by 1 + 0.01 still happens.
    std::vector<float> h = run(L2HysNormalizer<float>(0.0f, 1.0f), {3, 4});
    // The tolerance is there because float results are compared with double expressions.
    EXPECT_NEAR(h[0], 0.6 / 1.01, 1e-7);
    EXPECT_NEAR(h[1], 0.8 / 1.01, 1e-7);
    // L2-Hys clipping at 0.2: (0.6, 0.8) -> (0.2, 0.2) -> / (0.01 + sqrt(0.08)).
    h = run(L2HysNormalizer<float>(0.0f, 0.2f), {3, 4, 0, 0});
    EXPECT_NEAR(h[0], 0.2 / (0.01 + std::sqrt(0.08)), 1e-6);
    // Both large values clip to the same 0.2, and the zeros stay 0 through both divisions.
    EXPECT_EQ(h[0], h[1]);
    EXPECT_EQ(h[2], 0.0f);
    // L1 sums the values themselves, not their magnitudes.
    EXPECT_EQ(run(L1Normalizer<float>(0.0f), {-1, 3}), (std::vector<float>{-0.5f, 1.5f}));
}

TEST(DescNormalizer, ZeroAndEmptyVectors) {
    // Only the L2-Hys normaliser is left out of the zero-epsilon list; its zero-epsilon case is
    // checked separately below.
    std::vector<std::unique_ptr<DescNormalizer<float>>> positive, zeroEps;
    positive.emplace_back(new L1Normalizer<float>(1.0f));
    positive.emplace_back(new L2Normalizer<float>(1.0f));
    positive.emplace_back(new L2HysNormalizer<float>(1.0f, 0.2f));
    positive.emplace_back(new L1SqrtNormalizer<float>(1.0f));
    zeroEps.emplace_back(new L1Normalizer<float>(0.0f));
    zeroEps.emplace_back(new L2Normalizer<float>(0.0f));
    zeroEps.emplace_back(new L1SqrtNormalizer<float>(0.0f));
    for (const auto& n : positive) {
        // toString names the failing normaliser.
        SCOPED_TRACE(n->toString());
        EXPECT_EQ(run(*n, {0, 0, 0}), (std::vector<float>{0, 0, 0}));
        EXPECT_TRUE(run(*n, {}).empty());
    }
    // A flat block with epsilon 0 is divided by zero.
    for (const auto& n : zeroEps) {
        SCOPED_TRACE(n->toString());
        // Each element is 0 / 0 here, so each one is NaN.
        for (float v : run(*n, {0, 0, 0, 0})) EXPECT_TRUE(std::isnan(v));
    }
    // L2-Hys clips the NaNs to maxvalue and renormalises.
    for (float v : run(L2HysNormalizer<float>(0.0f, 0.2f), {0, 0, 0, 0}))
        EXPECT_NEAR(v, 0.2 / (0.01 + 0.2 * 2), 1e-6);
    // A clip value of 0 turns every value into 0. The second division is then 0 / (0.01 + 0),
    // which is 0.
    for (float v : run(L2HysNormalizer<float>(1.0f, 0.0f), {1, 2, 3})) EXPECT_EQ(v, 0.0f);
    // The base normaliser leaves values untouched, negative ones included.
    EXPECT_EQ(run(DescNormalizer<float>(), {5, -1}), (std::vector<float>{5, -1}));
}

TEST(DescNormalizer, CallOperatorNormalisesTheWholeArray) {
    // Rank 2: all six values form one vector.
    blitz::Array<float, 2> a(2, 3);
    // Comma initialisation fills in storage order, row by row, so a(1, 2) = 6 and the sum is 21.
    a = 1, 2, 3, 4, 5, 6;
    L1Normalizer<float>(0.0f)(a);
    EXPECT_FLOAT_EQ(a(1, 2), 6.0f / 21);
    EXPECT_FLOAT_EQ(a(0, 0), 1.0f / 21);
    // A strided column: only its elements change, normalised among themselves.
    blitz::Array<float, 2> b(3, 2);
    // The rows are (1, 10), (3, 10) and (4, 10). Column 0 holds 1, 3 and 4, which sum to 8.
    b = 1, 10, 3, 10, 4, 10;
    blitz::Array<float, 1> col = b(blitz::Range::all(), 0);
    L1Normalizer<float>(0.0f)(col);
    EXPECT_EQ(b(0, 0), 1.0f / 8);
    EXPECT_EQ(b(2, 0), 4.0f / 8);
    // Normalising column 0 leaves column 1 alone.
    EXPECT_EQ(b(1, 1), 10.0f);
    // doit honours a stride too.
    blitz::Array<float, 1> col2 = b(blitz::Range::all(), 1);
    L2Normalizer<float>(0.0f).doit(col2);
    // Column 1 holds three 10s, so its L2 norm is sqrt(300).
    EXPECT_FLOAT_EQ(b(0, 1), 10.0f / std::sqrt(300.0f));
    // Column 0 keeps its earlier result.
    EXPECT_EQ(b(0, 0), 1.0f / 8);
}

TEST(DescNormalizer, DescriptionsCodesAndRecords) {
    struct Case {
        std::shared_ptr<DescNormalizer<float>> n;
        int code;
        std::string text;
        std::string record;
    };
    // Each record is the method code in four bytes, followed by the four bytes of each float
    // parameter. These parameter byte strings are shared between cases.
    const std::string eps8("\x00\x00\x00\x41", 4), max02("\xCD\xCC\x4C\x3E", 4);
    const Case cases[] = {
        {std::make_shared<DescNormalizer<float>>(), 0, "Normalizer 'NONE'",
         std::string("\0\0\0\0", 4)},
        {std::make_shared<L1Normalizer<float>>(8.0f), 1, "Normalizer 'L1 norm', eps  8",
         std::string("\1\0\0\0", 4) + eps8},
        {std::make_shared<L2Normalizer<float>>(8.0f), 2, "Normalizer 'L2 norm', eps  8",
         std::string("\2\0\0\0", 4) + eps8},
        {std::make_shared<L2HysNormalizer<float>>(8.0f, 0.2f), 3,
         "Normalizer 'L2 + hys', eps  8, hysth  0.2", std::string("\3\0\0\0", 4) + eps8 + max02},
        {std::make_shared<L1SqrtNormalizer<float>>(8.0f), 4, "Normalizer 'L1 + sqrt', eps  8",
         std::string("\4\0\0\0", 4) + eps8},
        {std::make_shared<L2Normalizer<float>>(1e-5f), 2, "Normalizer 'L2 norm', eps 1e-05",
         std::string("\2\0\0\0", 4) + std::string("\xAC\xC5\x27\x37", 4)},
    };
    // One file name is reused, and each case overwrites the file.
    testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.n->toMethod(), c.code);
        std::ostringstream os;
        os << *c.n;
        EXPECT_EQ(os.str(), c.text);
        const std::string f = dir.file("rec.bin");
        {
            // The inner scope ends the stream before the file is read back.
            ovra::BiOStream out(f.c_str(), std::ios_base::binary, 512);
            out << *c.n;
        }
        EXPECT_EQ(testutil::readFile(f), c.record);
    }
    // The precision stays set on the stream afterwards.
    std::ostringstream os;
    // With the precision the insertion leaves behind, 3.14159 prints as 3.
    os << L1Normalizer<float>(8.0f) << " " << 3.14159;
    EXPECT_EQ(os.str(), "Normalizer 'L1 norm', eps  8 3");
}
