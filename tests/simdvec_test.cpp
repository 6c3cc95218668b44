// The vector wrapper (ovra/simdvec.h) on every unit this processor has, against the scalar
// definition of each operation, over tables of ordinary and special values (NaN, infinities,
// signed zeros, denormals, ties of the roundings, the largest floats, doubles and ints): the
// per-lane promises every "same bits" kernel rests on.  First the float and int lanes (VecSSE2,
// VecAVX2, VecAVX512), then the double-precision and lane-bit operations (VecAVX2D, VecAVX512D).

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
namespace floatops {

using ovra::simd::Level;

// Lane inputs: a and b run through every pair of the float table, c through the table in
// another order; ia and ib through every pair of the int table.  n is a multiple of 48 (three
// vectors of the widest unit), the tail padded with ones.
struct Inputs {
    long n = 0;
    std::vector<float> a, b, c;
    std::vector<int> ia, ib;
    std::vector<std::uint8_t> bytes;
};

// Results by operation name, lane by lane as 32-bit patterns.
typedef std::map<std::string, std::vector<std::uint32_t>> Results;

#if OVRA_SIMD_X86
namespace sse2 {
#include "simdvec_test_ops.inc"
}  // namespace sse2
OVRA_SIMD_BEGIN_AVX2
namespace avx2 {
#include "simdvec_test_ops.inc"
}  // namespace avx2
OVRA_SIMD_END
OVRA_SIMD_BEGIN_AVX512
namespace avx512 {
#include "simdvec_test_ops.inc"
}  // namespace avx512
OVRA_SIMD_END
#endif

std::uint32_t bitsOf(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
float floatOf(std::uint32_t u) {
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

Inputs makeInputs() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float denorm = std::numeric_limits<float>::denorm_min();
    const float fmax = std::numeric_limits<float>::max();
    const std::vector<float> floats = {0.0f,    -0.0f,        1.0f,         -1.0f,
                                       0.5f,    1.5f,         -2.5f,        3.0f,
                                       1e-3f,   7.25f,        1e10f,        -1e10f,
                                       denorm,  -denorm,      3 * denorm,   1e-39f,
                                       std::numeric_limits<float>::min(),   fmax,
                                       -fmax,   inf,          -inf,         nan,
                                       -nan,    2147483520.0f, 2147483648.0f, -2147483648.0f,
                                       -2147483904.0f,        16777217.0f,  0.1f};
    const int imax = std::numeric_limits<int>::max(), imin = std::numeric_limits<int>::min();
    const std::vector<int> ints = {0, 1, -1, 2, -7, 12345, -12345, 16777217, imax, imax - 1,
                                   imin, imin + 1};
    Inputs in;
    const long nf = static_cast<long>(floats.size()), ni = static_cast<long>(ints.size());
    const long pairs = nf * nf > ni * ni ? nf * nf : ni * ni;
    in.n = (pairs + 47) / 48 * 48;
    in.a.assign(in.n, 1.0f);
    in.b.assign(in.n, 1.0f);
    in.c.assign(in.n, 1.0f);
    in.ia.assign(in.n, 1);
    in.ib.assign(in.n, 1);
    in.bytes.resize(in.n);
    for (long i = 0; i < in.n; ++i) in.bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 256);
    for (long i = 0; i < nf * nf; ++i) {
        in.a[i] = floats[i % nf];
        in.b[i] = floats[i / nf];
        in.c[i] = floats[(i * 7 + i / nf) % nf];
    }
    for (long i = 0; i < ni * ni; ++i) {
        in.ia[i] = ints[i % ni];
        in.ib[i] = ints[i / ni];
    }
    return in;
}

// The scalar definition of every operation for a wrapper of w lanes.
Results reference(const Inputs& in, int w) {
    const long n = in.n;
    Results r;
    auto put = [&](const char* name, long i, std::uint32_t v) {
        std::vector<std::uint32_t>& out = r[name];
        if (out.size() != static_cast<std::size_t>(n)) out.assign(n, 0);
        out[i] = v;
    };
    auto wrap = [](long long v) { return static_cast<std::uint32_t>(v); };
    for (long i = 0; i < n; ++i) {
        const float a = in.a[i], b = in.b[i], c = in.c[i];
        const int ia = in.ia[i], ib = in.ib[i];
        const long first = i - i % w;
        put("load/store", i, bitsOf(a));
        put("loadi/storei", i, static_cast<std::uint32_t>(ia));
        put("set1", i, bitsOf(in.a[first]));
        put("set1i", i, static_cast<std::uint32_t>(in.ia[first]));
        put("zero", i, 0u);
        put("add", i, bitsOf(a + b));
        put("sub", i, bitsOf(a - b));
        put("mul", i, bitsOf(a * b));
        put("div", i, bitsOf(a / b));
        put("sqrt", i, bitsOf(std::sqrt(a)));
        put("mulAddEstimate", i, bitsOf(a * b + c));  // or the fused form: see the check
        put("max", i, bitsOf(a > b ? a : b));
        put("min", i, bitsOf(a < b ? a : b));
        put("abs", i, bitsOf(a) & 0x7fffffffu);
        put("neg", i, bitsOf(a) ^ 0x80000000u);
        put("gt", i, a > b);
        put("lt", i, a < b);
        put("eq", i, a == b);
        put("sameBits", i, b > c || bitsOf(a) == bitsOf(b));
        put("signbit", i, bitsOf(a) >> 31);
        put("gti", i, ia > ib);
        put("mand", i, a > b && std::signbit(c));
        put("mor", i, a < b || a == c);
        put("mandnot", i, a > b && !(b == c));
        put("select", i, bitsOf(a > b ? a : c));
        put("selecti", i, static_cast<std::uint32_t>(ia > ib ? ia : ib));
        // Truncation toward zero; the integer indefinite value INT_MIN when out of range or NaN.
        const bool fits = a >= -2147483648.0f && a < 2147483648.0f;
        put("cvtt", i, fits ? static_cast<std::uint32_t>(static_cast<int>(a)) : 0x80000000u);
        put("cvt", i, bitsOf(static_cast<float>(ia)));
        put("addi", i, wrap(static_cast<long long>(ia) + ib));
        put("subi", i, wrap(static_cast<long long>(ia) - ib));
        put("laneShiftUp", i, bitsOf(in.a[i == first ? i : i - 1]));
        put("laneShiftDown", i, bitsOf(in.a[i == first + w - 1 ? i : i + 1]));
    }
    for (long i = 0; i < n; ++i) {
        const long v = i - i % w, g = (i % w) / 4, j = i % 4;
        const float q = in.a[v / 2 + 7 * g + j];
        put("loadQuads", i, bitsOf(q));
        put("loadTriples", i, j == 3 ? 0u : bitsOf(q));
        put("loadBytes", i, bitsOf(static_cast<float>(in.bytes[i])));
    }
    for (const char* name : {"storeQuads", "storeTriples"}) {
        std::vector<std::uint32_t>& out = r[name];
        out.assign(2 * n, 0xffffffffu);
        for (long v = 0; v < n; v += w)
            for (long g = 0; g < w / 4; ++g)
                for (long j = 0; j < (name[5] == 'Q' ? 4 : 3); ++j)
                    out[2 * v + 7 * g + j] = bitsOf(in.a[v + 4 * g + j]);
    }
    std::vector<double> wide(n);
    for (long i = 0; i < n; ++i)
        wide[i] = static_cast<double>(in.c[i]) / 3.0 + static_cast<double>(in.a[i]);
    std::vector<std::uint32_t>& widened = r["addWidened"];
    widened.assign(2 * n, 0);
    std::memcpy(widened.data(), wide.data(), n * sizeof(double));
    std::vector<std::uint32_t>& rgb = r["deinterleave3"];
    rgb.assign(n, 0);
    const long pixels = n / 3 / w * w;
    for (long p = 0; p < pixels; ++p)
        for (int ch = 0; ch < 3; ++ch) rgb[ch * (n / 3) + p] = bitsOf(in.a[3 * p + ch]);
    return r;
}

struct Unit {
    Level level;
    int width;
    void (*run)(const Inputs&, Results&);
};

// The wrapper of every unit this processor has (none without x86 vector units).
std::vector<Unit> wrapperUnits() {
    std::vector<Unit> units;
#if OVRA_SIMD_X86
    const Unit all[] = {
        {Level::SSE2, ovra::simd::VecSSE2::W, sse2::runOps<ovra::simd::VecSSE2>},
        {Level::AVX2, ovra::simd::VecAVX2::W, avx2::runOps<ovra::simd::VecAVX2>},
        {Level::AVX512, ovra::simd::VecAVX512::W, avx512::runOps<ovra::simd::VecAVX512>},
    };
    for (const Unit& u : all)
        if (u.level <= ovra::simd::supported()) units.push_back(u);
#endif
    return units;
}

bool isNan(std::uint32_t u) {
    return std::isnan(floatOf(u));
}
double doubleAt(const std::vector<std::uint32_t>& halves, long i) {
    double v;
    std::memcpy(&v, halves.data() + 2 * i, sizeof v);
    return v;
}

// Operations whose NaN results may carry any payload (IEEE arithmetic): a NaN where the scalar
// definition gives one is enough.  Every other result must have the definition's exact bits.
const char* const kAnyNaN[] = {"add", "sub", "mul", "div", "sqrt", "mulAddEstimate"};

}  // namespace floatops
}  // namespace

TEST(SimdVec, EveryOperationOnEveryUnitIsItsScalarDefinition) {
    using namespace floatops;
    const Inputs in = makeInputs();
    for (const Unit& unit : wrapperUnits()) {
        SCOPED_TRACE(std::string("vector unit ") + ovra::simd::name(unit.level));
        Results got;
        unit.run(in, got);
        const Results want = reference(in, unit.width);
        ASSERT_EQ(got.size(), want.size());
        for (const auto& op : want) {
            const std::string& name = op.first;
            SCOPED_TRACE(name);
            const std::vector<std::uint32_t>& g = got.at(name);
            ASSERT_EQ(g.size(), op.second.size());
            bool anyNan = false;
            for (const char* k : kAnyNaN) anyNan = anyNan || name == k;
            int failures = 0;
            if (name == "addWidened") {
                for (long i = 0; i < in.n && failures < 5; ++i) {
                    const double gv = doubleAt(g, i), wv = doubleAt(op.second, i);
                    if (std::memcmp(&gv, &wv, sizeof gv) != 0 &&
                        !(std::isnan(gv) && std::isnan(wv))) {
                        ++failures;
                        ADD_FAILURE() << "lane " << i << ": a " << in.a[i] << " c " << in.c[i]
                                      << ": got " << gv << ", want " << wv;
                    }
                }
                continue;
            }
            for (long i = 0; i < static_cast<long>(g.size()) && failures < 5; ++i) {
                const std::uint32_t w = op.second[i];
                bool ok = g[i] == w || (anyNan && isNan(w) && isNan(g[i]));
                if (name == "mulAddEstimate" && !ok) {
                    // Rounded once (fused) instead of twice.
                    const float fused = std::fma(in.a[i], in.b[i], in.c[i]);
                    ok = g[i] == bitsOf(fused) || (std::isnan(fused) && isNan(g[i]));
                }
                if (!ok) {
                    ++failures;
                    testing::Message m;
                    m << "value " << i;
                    if (i < in.n)
                        m << ": a " << in.a[i] << " b " << in.b[i] << " c " << in.c[i] << " ia "
                          << in.ia[i] << " ib " << in.ib[i];
                    ADD_FAILURE() << m << ": got 0x" << std::hex << g[i] << ", want 0x" << w;
                }
            }
        }
    }
}

TEST(SimdVec, EveryUnitGivesTheNarrowestUnitsBits) {
    using namespace floatops;
    // The same bits on every width, except mulAddEstimate, whose rounding may differ, the lane
    // shifts, set1 and the groups of four lanes, which are defined per vector, and the payloads of the arithmetic's NaNs
    // (the compiler may swap the operands of an addition or a product).
    const std::vector<Unit> units = wrapperUnits();
    if (units.size() < 2) GTEST_SKIP() << "one vector unit or none on this processor";
    const Inputs in = makeInputs();
    Results first;
    units[0].run(in, first);
    for (std::size_t u = 1; u < units.size(); ++u) {
        SCOPED_TRACE(std::string("vector unit ") + ovra::simd::name(units[u].level));
        Results got;
        units[u].run(in, got);
        for (const auto& op : first) {
            if (op.first == "mulAddEstimate" || op.first == "laneShiftUp" ||
                op.first == "laneShiftDown" || op.first == "set1" || op.first == "set1i" ||
                op.first == "loadQuads" || op.first == "loadTriples" ||
                op.first == "storeQuads" || op.first == "storeTriples")
                continue;
            bool anyNan = false;
            for (const char* k : kAnyNaN) anyNan = anyNan || op.first == k;
            const std::vector<std::uint32_t>& g = got.at(op.first);
            ASSERT_EQ(g.size(), op.second.size());
            long differ = 0;
            if (op.first == "addWidened") {
                // Doubles: any NaN for a NaN (its sign too follows the operands' order).
                for (long i = 0; i < in.n; ++i) {
                    const double gv = doubleAt(g, i), wv = doubleAt(op.second, i);
                    if (std::memcmp(&gv, &wv, sizeof gv) != 0 &&
                        !(std::isnan(gv) && std::isnan(wv)))
                        ++differ;
                }
            } else {
                for (std::size_t i = 0; i < g.size(); ++i)
                    if (g[i] != op.second[i] && !(anyNan && isNan(g[i]) && isNan(op.second[i])))
                        ++differ;
            }
            EXPECT_EQ(differ, 0) << op.first;
        }
    }
}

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
