// The double-precision and lane-bit operations of the vector wrapper (ovra/simdvec.h:
// VecAVX2D, VecAVX512D) on every unit this processor has, against their scalar definitions,
// over a table of ordinary and special values (NaN, infinities, signed zeros, subnormal numbers,
// ties of the roundings, the largest values): the per-lane promises the fusion's "same bits"
// lanes rest on.

#include "ovra/simdvec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ovra/cpudispatch.h"

namespace {

// (Without x86 vector units there is nothing to test.)
#if OVRA_SIMD_X86

std::uint64_t doubleBits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
std::uint64_t floatBits(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Lane inputs: da, db, dc run through the pairs of the double table, fa, fb, fc through those of
// the float table, ia, ib, ic through some ints; one mask pattern per chunk of lanes.
struct DoubleInputs {
    std::vector<double> da, db, dc;
    std::vector<float> fa, fb, fc;
    std::vector<int> ia, ib, ic;
    std::vector<unsigned> mask;
    std::size_t lanes() const { return da.size(); }
};

// Results by operation name, lane by lane as 64-bit patterns.
typedef std::map<std::string, std::vector<std::uint64_t>> DoubleResults;

OVRA_SIMD_BEGIN_AVX2
namespace avx2 {
#include "simdvec_test_double.inc"
}  // namespace avx2
OVRA_SIMD_END
OVRA_SIMD_BEGIN_AVX512
OVRA_INTRINSICS_QUIET_BEGIN
namespace avx512 {
#include "simdvec_test_double.inc"
}  // namespace avx512
OVRA_INTRINSICS_QUIET_END
OVRA_SIMD_END

DoubleInputs makeInputs() {
    const double dinf = std::numeric_limits<double>::infinity();
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> dt = {0.0,     -0.0,     1.0,      -1.0,    0.5,     1.5,
                                    2.5,     -2.5,     3.5,      1e300,   -1e300,  4.9e-324,
                                    -1e-310, 0x1p-126, 0x1.fffffep127, 0x1.ffffffp127, 0x1.000001p0,
                                    0x1.0000018p0, 1e-50, dinf, -dinf, dnan, -dnan, 0x1p52 + 1,
                                    std::numeric_limits<double>::max()};
    const float finf = std::numeric_limits<float>::infinity();
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> ft = {0.0f,  -0.0f,  1.0f,      -1.0f,       0.75f,      3.0f,
                                   -5.5f, 1e30f,  -1e30f,    1e-45f,      -1e-40f,    0x1p-126f,
                                   0x1.8p-127f,   std::numeric_limits<float>::max(),  finf,
                                   -finf, fnan,   -fnan,     1e-20f,      7.25e10f};
    const std::vector<int> it = {0, 1, -1, 7, 2147483647, -2147483647 - 1, 12345, -999};
    DoubleInputs in;
    // Every pair of the double table, padded to a multiple of 16 lanes.
    for (std::size_t i = 0; i < dt.size(); ++i)
        for (std::size_t j = 0; j < dt.size(); ++j) {
            in.da.push_back(dt[i]);
            in.db.push_back(dt[j]);
            in.dc.push_back(dt[(i * 7 + j * 3) % dt.size()]);
            in.fa.push_back(ft[(i + j) % ft.size()]);
            in.fb.push_back(ft[j % ft.size()]);
            in.fc.push_back(ft[(i * 5 + j) % ft.size()]);
            in.ia.push_back(it[i % it.size()]);
            in.ib.push_back(it[j % it.size()]);
            in.ic.push_back(it[(i + 3 * j) % it.size()]);
        }
    while (in.da.size() % 16) {
        in.da.push_back(1.0);
        in.db.push_back(2.0);
        in.dc.push_back(3.0);
        in.fa.push_back(1.0f);
        in.fb.push_back(2.0f);
        in.fc.push_back(3.0f);
        in.ia.push_back(1);
        in.ib.push_back(2);
        in.ic.push_back(3);
    }
    std::uint32_t r = 12345;
    for (std::size_t k = 0; k < in.da.size(); ++k) {
        r = r * 1103515245u + 12345u;
        const unsigned patterns[4] = {0u, 0xFFFFu, 0x5A5Au, (r >> 8) & 0xFFFFu};
        in.mask.push_back(patterns[k % 4]);
    }
    return in;
}

// The scalar definitions, with the chunks of W float lanes and H double lanes of the unit.
DoubleResults expected(const DoubleInputs& in, int W, int H) {
    DoubleResults out;
    const std::size_t n = in.lanes();
    auto at = [&](const char* name) -> std::vector<std::uint64_t>& {
        std::vector<std::uint64_t>& v = out[name];
        if (v.size() < n) v.assign(n, 0);
        return v;
    };
    auto dbits = [](double v) { return doubleBits(v); };
    auto fbits = [](float v) { return floatBits(v); };
    const unsigned allD = (1u << H) - 1, allF = (1u << W) - 1;
    for (std::size_t i = 0; i + H <= n; i += H) {
        const unsigned m = in.mask[i / H] & allD;
        for (int l = 0; l < H; ++l) {
            const std::size_t k = i + l;
            const double a = in.da[k], b = in.db[k], c = in.dc[k];
            const bool on = (m >> l) & 1;
            at("loadd/stored")[k] = dbits(a);
            at("set1d")[k] = dbits(in.da[i]);
            at("zerod")[k] = dbits(0.0);
            at("addd")[k] = dbits(a + b);
            at("subd")[k] = dbits(a - b);
            at("muld")[k] = dbits(a * b);
            at("maxd")[k] = dbits(a > b ? a : b);
            at("absd")[k] = dbits(a) & ~(std::uint64_t(1) << 63);
            at("selectBitsd")[k] = dbits(on ? a : b);
            at("maskAddd")[k] = dbits(on ? a + b : c);
            at("maskSubd")[k] = dbits(on ? a - b : c);
            at("ltBitsd")[k] = on && a < b;
            at("leBitsd")[k] = on && a <= b;
            at("gtBitsd")[k] = on && a > b;
            at("eqBitsd")[k] = on && a == b;
            at("neqBitsd")[k] = on && a != b && a == a && b == b;
            const double top = b > c ? b : c;
            at("le3Bitsd")[k] = on && a <= top && c <= top && b <= top;
            at("roundNearestd")[k] = dbits(std::nearbyint(a));
            at("roundFloatd")[k] = dbits(static_cast<double>(static_cast<float>(a)));
        }
    }
    for (std::size_t i = 0; i + W <= n; i += W) {
        const unsigned m = in.mask[i / W] & allF;
        for (int l = 0; l < W; ++l) {
            const std::size_t k = i + l;
            const float a = in.fa[k], b = in.fb[k], c = in.fc[k];
            const bool on = (m >> l) & 1;
            at("loadBits")[k] = fbits(on ? a : 0.0f);
            at("selectBits")[k] = fbits(on ? a : b);
            at("maskAdd")[k] = fbits(on ? a + b : c);
            at("maskMul")[k] = fbits(on ? a * b : c);
            at("ltBits")[k] = on && a < b;
            at("geBits")[k] = on && a >= b;
            at("nltBits")[k] = on && !(a < b);
            float e;
            if (std::isnan(a) || a > std::numeric_limits<float>::max())
                e = a;
            else if (!(a >= 0x1p-126f))
                e = -std::numeric_limits<float>::infinity();
            else
                e = static_cast<float>(std::ilogb(a));
            at("exponent")[k] = fbits(e);
            if (l < H) {
                at("lowHalf")[k] = dbits(a);
                at("join")[k] = fbits(static_cast<float>(in.da[k]));
            } else {
                at("highHalf")[k] = dbits(a);
                at("join")[k] = fbits(static_cast<float>(in.da[i + H + (l - H)]));
            }
            at("loadHalves")[k] = dbits(a);
            const std::int64_t sum = static_cast<std::int64_t>(in.ia[k]) + in.ib[k];
            at("maskAddi")[k] = static_cast<std::uint32_t>(
                on ? static_cast<std::int32_t>(static_cast<std::uint32_t>(sum)) : in.ic[k]);
        }
    }
    return out;
}

// A NaN result matches any NaN of the same width (payloads are the unit's affair).
bool sameValue(const std::string& op, std::uint64_t got, std::uint64_t want) {
    if (got == want) return true;
    static const std::vector<std::string> floats = {"loadBits", "selectBits", "maskAdd",
                                                    "maskMul",  "exponent",   "join"};
    bool isFloat = false;
    for (const std::string& f : floats) isFloat = isFloat || f == op;
    if (isFloat) {
        float g, w;
        const std::uint32_t g32 = static_cast<std::uint32_t>(got), w32 = static_cast<std::uint32_t>(want);
        std::memcpy(&g, &g32, 4);
        std::memcpy(&w, &w32, 4);
        return std::isnan(g) && std::isnan(w);
    }
    double g, w;
    std::memcpy(&g, &got, 8);
    std::memcpy(&w, &want, 8);
    return std::isnan(g) && std::isnan(w);
}

#endif  // OVRA_SIMD_X86

}  // namespace

// Every double-precision and lane-bit operation of each unit the processor has, lane by lane
// against its scalar definition (the same bits; any NaN for a NaN).
TEST(SimdVec, DoubleAndLaneBitOperationsMatchTheScalarDefinitions) {
#if OVRA_SIMD_X86
    const DoubleInputs in = makeInputs();
    struct Unit {
        ovra::simd::Level level;
        const char* name;
        int W, H;
        void (*run)(const DoubleInputs&, DoubleResults&);
    };
    const Unit units[] = {
        {ovra::simd::Level::AVX2, "avx2", 8, 4, avx2::runDoubleOps<ovra::simd::VecAVX2D>},
        {ovra::simd::Level::AVX512, "avx512", 16, 8, avx512::runDoubleOps<ovra::simd::VecAVX512D>},
    };
    int tested = 0;
    for (const Unit& u : units) {
        if (static_cast<int>(u.level) > static_cast<int>(ovra::simd::supported())) continue;
        SCOPED_TRACE(u.name);
        ++tested;
        DoubleResults got;
        u.run(in, got);
        const DoubleResults want = expected(in, u.W, u.H);
        for (const auto& op : want) {
            ASSERT_EQ(got.count(op.first), 1u) << op.first;
            const std::vector<std::uint64_t>& g = got.at(op.first);
            int wrong = 0;
            for (std::size_t k = 0; k < op.second.size(); ++k)
                if (!sameValue(op.first, g[k], op.second[k]) && wrong++ < 3)
                    ADD_FAILURE() << op.first << " lane " << k << ": got " << std::hex << g[k]
                                  << ", want " << op.second[k];
            EXPECT_EQ(wrong, 0) << op.first;
        }
    }
    if (tested == 0) GTEST_SKIP() << "no AVX2 on this processor";
#else
    GTEST_SKIP() << "no x86 vector units in this build";
#endif
}
