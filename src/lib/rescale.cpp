// The code of ovra/rescale.h: separable resampling filters and image rescaling.

#include "ovra/rescale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ovra/compactimage.h"
#include "ovra/cpudispatch.h"
#include "ovra/exception.h"
#include "ovra/fusionmath.h"
#include "ovra/simdvec.h"

namespace ovra {

// ---- Kernels ----------------------------------------------------------------------------

template <typename T>
T BoxFilter<T>::apply(T x) const {
    return std::fabs(x) <= this->support ? T(1) : T(0);
}

template <typename T>
T BilinearFilter<T>::apply(T x) const {
    const T a = std::fabs(x);
    return a < this->support ? this->support - a : T(0);
}

template <typename T>
BicubicFilter<T>::BicubicFilter(T B, T C)
    : GenericFilter<T>(T(2)),
      P0((T(6) - T(2) * B) / T(6)),
      P2((T(-18) + T(12) * B + T(6) * C) / T(6)),
      P3((T(12) - T(9) * B - T(6) * C) / T(6)),
      Q0((T(8) * B + T(24) * C) / T(6)),
      Q1((T(-12) * B - T(48) * C) / T(6)),
      Q2((T(6) * B + T(30) * C) / T(6)),
      Q3((-B - T(6) * C) / T(6)) {}

template <typename T>
T BicubicFilter<T>::apply(T x) const {
    const double a = std::fabs(double(x));
    if (a < 1.0) return T(double(P0) + a * a * (double(P2) + a * double(P3)));
    if (a < 2.0) return T(double(Q0) + a * (double(Q1) + a * (double(Q2) + a * double(Q3))));
    return T(0);
}

template <typename T>
T BSplineFilter<T>::apply(T x) const {
    const double a = std::fabs(double(x));
    if (a < 1.0) return T((a * a * (3.0 * a - 6.0) + 4.0) / 6.0);
    if (a < 2.0) {
        const double t = T(2.0 - a);
        return T(t * t * t / 6.0);
    }
    return T(0);
}

template <typename T>
T CatmullRomFilter<T>::apply(T xf) const {
    const double x = xf;
    if (x < -2.0) return T(0);
    if (x < -1.0) return T((((5.0 + x) * x + 8.0) * x + 4.0) * 0.5);
    if (x < 0.0) return T((x * x * (-5.0 - 3.0 * x) + 2.0) * 0.5);
    if (x < 1.0) return T((x * x * (3.0 * x - 5.0) + 2.0) * 0.5);
    if (x < 2.0) return T((((5.0 - x) * x - 8.0) * x + 4.0) * 0.5);
    return T(0);
}

namespace {

inline float sincf(float t) {
    if (t == 0.0f) return 1.0f;
    const float pt = 3.1415927f * t;
    return std::sin(pt) / pt;
}

}  // namespace

template <typename T>
T Lanczos3Filter<T>::apply(T x) const {
    const float a = std::fabs(float(x));
    const float s = float(this->support);
    if (a > s) return T(0);
    return T(double(sincf(a)) * double(sincf(a / s)));
}

namespace detail {

// ---- Weight table -----------------------------------------------------------------------

template <typename T>
WeightTable<T>::WeightTable(const GenericFilter<T>& filter, int dstSize, int srcSize)
    : scale(T(dstSize) / T(srcSize)),
      size(dstSize),
      width(scale >= T(1) ? filter.support : filter.support / scale),
      taps(2 * static_cast<int>(std::ceil(width)) + 1),
      weights(dstSize, taps),
      ranges(dstSize) {
    weights = T(0);
    const T f = std::min(T(1), scale);
    for (int i = 0; i < size; ++i) {
        const T centre = T(i) / scale;
        const int left = std::max(0, static_cast<int>(std::ceil(centre - width)));
        int right = std::min(srcSize - 1, static_cast<int>(std::floor(centre + width)));
        // Never more contributors than slots, whatever the rounding of centre +- width.
        right = std::min(right, left + taps - 1);
        ranges(i) = blitz::TinyVector<int, 2>(left, right);
        if (left > right) continue;
        T* row = &weights(i, 0);
        T sum = T(0);
        for (int k = left; k <= right; ++k) {
            const T w = filter.apply((centre - T(k)) * f) * f;
            row[k - left] = w;
            sum += w;
        }
        if (sum > T(0))
            for (int k = 0; k <= right - left; ++k) row[k] = row[k] / sum;
    }
}

// ---- Passes -----------------------------------------------------------------------------

namespace {

// The accumulator of one destination pixel: the element's components in the kernel's type.
template <typename T, typename E>
struct Accum {
    using type = T;
};
template <typename T, typename U, int N>
struct Accum<T, blitz::TinyVector<U, N>> {
    using type = blitz::TinyVector<T, N>;
};

template <typename T>
inline void setZero(T& v) {
    v = T(0);
}
template <typename T, int N>
inline void setZero(blitz::TinyVector<T, N>& v) {
    for (int c = 0; c < N; ++c) v[c] = T(0);
}

// acc += w * s, per component.
template <typename T, typename S>
inline void multiplyAdd(T& acc, T w, const S& s) {
    acc += w * T(s);
}
template <typename T, typename U, int N>
inline void multiplyAdd(blitz::TinyVector<T, N>& acc, T w, const blitz::TinyVector<U, N>& s) {
    for (int c = 0; c < N; ++c) acc[c] += w * T(s[c]);
}

template <typename T>
inline T divide(const T& acc, T b) {
    return acc / b;
}
template <typename T, int N>
inline blitz::TinyVector<T, N> divide(const blitz::TinyVector<T, N>& acc, T b) {
    blitz::TinyVector<T, N> r;
    for (int c = 0; c < N; ++c) r[c] = acc[c] / b;
    return r;
}

template <typename Dst>
inline Dst zeroValue() {
    Dst v;
    setZero(v);
    return v;
}

// One destination pixel from its accumulated sum and weight sum.
template <typename Dst, typename A, typename T, typename Policy>
inline Dst finish(const A& acc, T b, const Policy& policy) {
    if (b != T(0)) return Dst(policy(divide(acc, b)));
    return zeroValue<Dst>();
}

// Weight sums of the rows of a table, each summed in slot order.
template <typename T>
std::vector<T> rowSums(const WeightTable<T>& table) {
    std::vector<T> sums(table.size, T(0));
    for (int i = 0; i < table.size; ++i) {
        const int n = table.ranges(i)[1] - table.ranges(i)[0] + 1;
        const T* row = &table.weights(i, 0);
        T b = T(0);
        for (int k = 0; k < n; ++k) b += row[k];
        sums[i] = b;
    }
    return sums;
}

// Plain element-by-element copy (no policy) between equally shaped arrays.
template <typename Src, typename Dst>
void copyImage(const blitz::Array<Src, 2>& source, blitz::Array<Dst, 2>& destination) {
    const int w = source.extent(0), h = source.extent(1);
    if constexpr (std::is_same<Src, Dst>::value) {
        // Both stored row after row without gaps: one block copy.
        const auto dense = [](const blitz::Array<Src, 2>& a) {
            return a.stride(1) == 1 && a.stride(0) == a.extent(1);
        };
        if (dense(source) && dense(destination)) {
            std::copy(source.data(), source.data() + std::ptrdiff_t(w) * h, destination.data());
            return;
        }
    }
    const int sx = source.lbound(0), sy = source.lbound(1);
    const int dx = destination.lbound(0), dy = destination.lbound(1);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) destination(dx + x, dy + y) = Dst(source(sx + x, sy + y));
}

void checkShape(bool ok) {
    if (!ok) throw Exception("rescale", "Source and destination extents do not match");
}

// ---- Vectorised passes over packed colour images -------------------------------------------

struct PassWeights;

// Sixteen floats or indices on a 64-byte boundary: one aligned vector load each.
struct alignas(64) LaneFloats {
    float f[16];
};
struct alignas(64) LaneIndices {
    std::int32_t i[16];
};

// The weights of a pass along y arranged for 16 vector lanes over packed three-channel
// columns: float f = 16 v + j of a destination column (pixel f / 3, channel f % 3) is lane j of
// vector v. Its taps t < taps[v] read windows of 16 registers floats (registers 2 to 4; 0 when
// the lanes' floats of one tap lie too far apart) from the source column's float base[v]
// + 3 (t - t % group) on, each lane the float at tapIndex[first[v] + t].i[j] of the window
// (index[v].i[j] + 3 (t % group); upper[first[v] + t] has the lanes whose index is 32 or more),
// times weights[first[v] + t].f[j], added for the lanes whose bit is set in active[first[v] + t]
// (exactly the pixel's own taps, in increasing source order). Lanes whose bit is set in
// divided[v] divide their sum by sums[v].f[j]; lanes whose bit is clear in kept[v] (a weight sum
// of 0, or past the last pixel) give 0.
struct ColumnLanes {
    explicit ColumnLanes(const PassWeights& pw);
    int vectors = 0, span = 0, registers = 0, group = 1;
    std::vector<int> base, taps, first;
    std::vector<LaneIndices> index, tapIndex;
    std::vector<LaneFloats> weights, sums;
    std::vector<std::uint16_t> active, upper, divided, kept;
};

// A weight table in plain arrays: destination pixel i takes count[i] source pixels from
// left[i] on with the weights at weights + i * taps, and divides by sums[i].
struct PassWeights {
    explicit PassWeights(const WeightTable<float>& table)
        : size(table.size),
          taps(table.taps),
          left(static_cast<std::size_t>(table.size)),
          count(static_cast<std::size_t>(table.size)),
          weightStore(table.weights.data(), table.weights.data() + table.weights.numElements()),
          sumStore(rowSums(table)) {
        for (int i = 0; i < table.size; ++i) {
            left[i] = table.ranges(i)[0];
            count[i] = std::max(0, table.ranges(i)[1] - table.ranges(i)[0] + 1);
        }
        weights = weightStore.data();
        sums = sumStore.data();
        leftData = left.data();
        countData = count.data();
    }
    // Rows first .. first + n - 1 of whole (which must outlive it and stay unchanged), as the
    // rows 0 .. n - 1 of a table of n destination pixels: the pass along x of a band of
    // destination columns.
    PassWeights(const PassWeights& whole, int first, int n)
        : size(n),
          taps(whole.taps),
          weights(whole.weights + static_cast<std::ptrdiff_t>(first) * whole.taps),
          sums(whole.sums + first),
          leftData(whole.leftData + first),
          countData(whole.countData + first) {}
    // Rows first .. first + n - 1 of whole (kept alive by the table) as the rows 0 .. n - 1 of a
    // table of n destination pixels whose source pixels are counted from shift on (left - shift):
    // the pass along y of a band of destination rows, reading only the source rows they take.
    PassWeights(std::shared_ptr<const PassWeights> whole, int first, int n, int shift)
        : size(n),
          taps(whole->taps),
          left(whole->leftData + first, whole->leftData + first + n),
          weights(whole->weights + static_cast<std::ptrdiff_t>(first) * whole->taps),
          sums(whole->sums + first),
          leftData(left.data()),
          countData(whole->countData + first),
          owner(std::move(whole)) {
        for (int& l : left) l -= shift;
    }
    // The table in 16 lanes, made on the first call (by one thread when several ask at once:
    // the tables of a RescaleTables are shared).
    const ColumnLanes& columnLanes() const {
        std::call_once(lanesMade, [this]() { lanes.reset(new ColumnLanes(*this)); });
        return *lanes;
    }
    int size, taps;
    std::vector<int> left, count;
    std::vector<float> weightStore, sumStore;
    const float* weights;
    const float* sums;
    const int* leftData;
    const int* countData;

private:
    std::shared_ptr<const PassWeights> owner;
    mutable std::unique_ptr<ColumnLanes> lanes;
    mutable std::once_flag lanesMade;
};

ColumnLanes::ColumnLanes(const PassWeights& pw)
    : vectors(static_cast<int>((3L * pw.size + 15) / 16)),
      base(static_cast<std::size_t>(vectors)),
      taps(static_cast<std::size_t>(vectors)),
      first(static_cast<std::size_t>(vectors)),
      index(static_cast<std::size_t>(vectors), LaneIndices{}),
      sums(static_cast<std::size_t>(vectors)),
      divided(static_cast<std::size_t>(vectors)),
      kept(static_cast<std::size_t>(vectors)) {
    int offset = 0;
    for (int v = 0; v < vectors; ++v) {
        // The pixels of the vector's lanes, those past the last one left out.
        const long f0 = 16L * v;
        const int p0 = static_cast<int>(f0 / 3);
        const int p1 = static_cast<int>(std::min(3L * pw.size, f0 + 16) - 1) / 3;
        int low = 0, most = 0;
        bool any = false;
        for (int p = p0; p <= p1; ++p)
            if (pw.countData[p] > 0) {
                low = any ? std::min(low, pw.leftData[p]) : pw.leftData[p];
                most = std::max(most, pw.countData[p]);
                any = true;
            }
        base[v] = 3 * low;
        taps[v] = most;
        first[v] = offset;
        offset += most;
        for (int j = 0; j < 16; ++j) {
            sums[v].f[j] = 1.0f;
            const long f = f0 + j;
            const int p = static_cast<int>(f / 3);
            if (p >= pw.size) continue;
            const float b = pw.sums[p];
            if (b != 0.0f) kept[v] = static_cast<std::uint16_t>(kept[v] | 1u << j);
            if (b != 0.0f && b != 1.0f) {
                divided[v] = static_cast<std::uint16_t>(divided[v] | 1u << j);
                sums[v].f[j] = b;
            }
            if (pw.countData[p] > 0) {
                const int i = 3 * (pw.leftData[p] - low) + static_cast<int>(f % 3);
                index[v].i[j] = i;
                span = std::max(span, i + 1);
            }
        }
    }
    // A window serves group taps one after the other (3 floats further each): the fewest
    // registers of 16 floats (two to four) for which that makes at least two taps, four taps
    // with four registers (measured: a window per tap costs about as much as a second
    // permutation per tap; with both, or four registers for fewer taps, the vectors lose to the
    // plain pass).
    registers = span <= 29 ? 2 : span <= 45 ? 3 : span <= 55 ? 4 : 0;
    if (registers == 0) return;  // (the per-tap tables would go unused)
    group = (16 * registers - span) / 3 + 1;
    weights.assign(static_cast<std::size_t>(offset), LaneFloats{});
    tapIndex.assign(static_cast<std::size_t>(offset), LaneIndices{});
    active.assign(static_cast<std::size_t>(offset), 0);
    upper.assign(static_cast<std::size_t>(offset), 0);
    for (int v = 0; v < vectors; ++v)
        for (int j = 0; j < 16; ++j) {
            const long f = 16L * v + j;
            const int p = static_cast<int>(f / 3);
            if (p >= pw.size) continue;
            for (int t = 0; t < pw.countData[p]; ++t) {
                const int at = first[v] + t, i = index[v].i[j] + 3 * (t % group);
                weights[at].f[j] = pw.weights[static_cast<long>(p) * pw.taps + t];
                tapIndex[at].i[j] = i;
                active[at] = static_cast<std::uint16_t>(active[at] | 1u << j);
                if (i >= 32) upper[at] = static_cast<std::uint16_t>(upper[at] | 1u << j);
            }
        }
}

// The source columns [a, b) that destination columns x0 .. x1 - 1 take (a = b = 0 when none
// takes any); of a table along y, the source rows that destination rows x0 .. x1 - 1 take.
void columnSpan(const PassWeights& pw, int x0, int x1, int& a, int& b) {
    a = b = 0;
    bool any = false;
    for (int x = x0; x < x1; ++x) {
        if (pw.countData[x] <= 0) continue;
        const int l = pw.leftData[x], r = l + pw.countData[x];
        a = any ? std::min(a, l) : l;
        b = any ? std::max(b, r) : r;
        any = true;
    }
}

// The bound of the final pass: every channel clamped to [lower, upper] when on.
struct PassBound {
    bool on;
    float lower, upper;
};

#if OVRA_SIMD_X86
}  // namespace
}  // namespace detail
}  // namespace ovra
// The AVX-512 division by a reciprocal pair, which the kernels of that unit use.
OVRA_SIMD_BEGIN_AVX512
OVRA_INTRINSICS_QUIET_BEGIN
#include "fusionmath_avx512.inc"
OVRA_INTRINSICS_QUIET_END
OVRA_SIMD_END
namespace ovra {
namespace detail {
namespace {

// What a unit has of its own for the passes beside the kernels written over the wrapper: by
// default nothing (AVX-512: rescale_avx512.inc).
template <class V>
struct UnitPasses {
    static constexpr bool ownDivisor = false;
    static constexpr bool ownVerticalPass = false;
};
OVRA_SIMD_BEGIN_AVX512
OVRA_INTRINSICS_QUIET_BEGIN
#include "rescale_avx512.inc"
OVRA_INTRINSICS_QUIET_END
OVRA_SIMD_END

namespace sse2 {
#include "rescale_kernel.inc"
}  // namespace sse2
OVRA_SIMD_BEGIN_AVX2
namespace avx2 {
#include "rescale_kernel.inc"
// (after the float passes it builds on)
#include "rescale_bytes.inc"
}  // namespace avx2
OVRA_SIMD_END
OVRA_SIMD_BEGIN_AVX512
OVRA_INTRINSICS_QUIET_BEGIN
namespace avx512 {
#include "rescale_kernel.inc"
// (after the float passes it builds on)
#include "rescale_bytes.inc"
}  // namespace avx512
OVRA_INTRINSICS_QUIET_END
OVRA_SIMD_END
#endif

// The vectorised passes of one unit over packed colour images; all null for the plain loops.
// fromBytes is null where the unit reads the floats faster than the byte copy (SSE2).
struct RescaleKernels {
    void (*vertical)(const float* src, long srcStep, float* dst, long dstStep, int width,
                     int srcH, int dstH, const PassWeights& pw, const PassBound& bound);
    void (*horizontal)(const float* src, long srcStep, float* dst, long dstStep, long n,
                       int xBegin, int xEnd, const PassWeights& pw, const PassBound& bound,
                       int srcFirst);
    void (*chunked)(const float* src, long srcStep, float* dst, long dstStep, int dstW, int srcH,
                    int dstH, const PassWeights& across, const PassWeights& down,
                    const PassBound& bound, float* buf, int chunk);
    void (*chunkedDownFirst)(const float* src, long srcStep, float* dst, long dstStep, int dstW,
                             int srcH, int dstH, const PassWeights& across,
                             const PassWeights& down, const PassBound& bound, float* buf,
                             int chunk);
    // chunked from the byte copy (column x at src + x * srcStep).
    void (*fromBytes)(const std::uint8_t* src, long srcStep, float* dst, long dstStep, int dstW,
                      int srcH, int dstH, const PassWeights& across, const PassWeights& down,
                      const PassBound& bound, float* buf, int chunk);
    // chunkedDownFirst from the byte copy (null where fromBytes is).
    void (*fromBytesDownFirst)(const std::uint8_t* src, long srcStep, float* dst, long dstStep,
                               int dstW, int srcH, int dstH, const PassWeights& across,
                               const PassWeights& down, const PassBound& bound, float* buf,
                               float* wide, int wideRows, int chunk);
    // The floats of n bytes (null where fromBytes is).
    void (*widen)(const std::uint8_t* src, float* dst, long n);
};

const RescaleKernels& rescaleKernels() {
    using namespace simd;
    static const RescaleKernels table[] = {
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
#if OVRA_SIMD_X86
        {sse2::verticalPass<VecSSE2>, sse2::horizontalPass<VecSSE2>, sse2::chunkedPasses<VecSSE2>,
         sse2::chunkedPassesDownFirst<VecSSE2>, nullptr, nullptr, nullptr},
        {avx2::verticalPass<VecAVX2>, avx2::horizontalPass<VecAVX2>, avx2::chunkedPasses<VecAVX2>,
         avx2::chunkedPassesDownFirst<VecAVX2>, avx2::chunkedPassesFromBytes<VecAVX2>,
         avx2::chunkedPassesDownFirstFromBytes<VecAVX2>, avx2::widenBytes<VecAVX2>},
        {avx512::verticalPass<VecAVX512>, avx512::horizontalPass<VecAVX512>,
         avx512::chunkedPasses<VecAVX512>, avx512::chunkedPassesDownFirst<VecAVX512>,
         avx512::chunkedPassesFromBytes<VecAVX512>,
         avx512::chunkedPassesDownFirstFromBytes<VecAVX512>, avx512::widenBytes<VecAVX512>},
#endif
    };
    return forUnit(table, active());
}

// Whether a policy can run in the vectorised passes, and as what bound: no bound, or one
// lower and one upper value shared by the three channels.
bool passBound(const ValueUnbounded&, PassBound& bound) {
    bound = PassBound{false, 0.0f, 0.0f};
    return true;
}
bool passBound(const ValueBounded<Color>& policy, PassBound& bound) {
    for (int c = 1; c < 3; ++c)
        if (!(policy.lower[c] == policy.lower[0]) || !(policy.upper[c] == policy.upper[0]))
            return false;
    bound = PassBound{true, policy.lower[0], policy.upper[0]};
    return true;
}
template <typename Policy>
bool passBound(const Policy&, PassBound&) {
    return false;
}

// Packed colour arrays (three floats per pixel, pixels consecutive along y) with a unit that
// has the vectorised passes (kernels): the passes below take those.
bool packedColour(const ColorImage& source, const ColorImage& destination,
                  const RescaleKernels& kernels) {
    static_assert(sizeof(Color) == 3 * sizeof(float), "packed colour vectors");
    return source.stride(1) == 1 && destination.stride(1) == 1 && kernels.vertical != nullptr;
}

}  // namespace

template <typename T, typename Src, typename Dst, typename Policy>
void verticalFilter(const GenericFilter<T>& filter, const blitz::Array<Src, 2>& source,
                    blitz::Array<Dst, 2>& destination, const Policy& policy) {
    checkShape(source.extent(0) == destination.extent(0));
    const int width = source.extent(0);
    const int srcH = source.extent(1), dstH = destination.extent(1);
    if (srcH == dstH) {
        copyImage(source, destination);
        return;
    }
    using A = typename Accum<T, Src>::type;
    const WeightTable<T> table(filter, dstH, srcH);
    const Src* src = source.data();
    Dst* dst = destination.data();
    const std::ptrdiff_t ss0 = source.stride(0), ss1 = source.stride(1);
    const std::ptrdiff_t ds0 = destination.stride(0), ds1 = destination.stride(1);
    PassBound bound;
    if constexpr (std::is_same<T, float>::value && std::is_same<Src, Color>::value &&
                  std::is_same<Dst, Color>::value) {
        const RescaleKernels& kernels = rescaleKernels();
        if (packedColour(source, destination, kernels) && passBound(policy, bound)) {
            if (width == 0) return;
            const PassWeights pw(table);
            kernels.vertical(reinterpret_cast<const float*>(src), 3 * ss0,
                             reinterpret_cast<float*>(dst), 3 * ds0, width, srcH, dstH, pw, bound);
            return;
        }
    }
    const std::vector<T> sums = rowSums(table);
    for (int x = 0; x < width; ++x) {
        const Src* column = src + x * ss0;
        Dst* out = dst + x * ds0;
        for (int y = 0; y < dstH; ++y) {
            const int left = table.ranges(y)[0], right = table.ranges(y)[1];
            const T* row = &table.weights(y, 0);
            A acc;
            setZero(acc);
            for (int k = left; k <= right; ++k) multiplyAdd(acc, row[k - left], column[k * ss1]);
            out[y * ds1] = finish<Dst>(acc, sums[y], policy);
        }
    }
}

template <typename T, typename Src, typename Dst, typename Policy>
void horizontalFilter(const GenericFilter<T>& filter, const blitz::Array<Src, 2>& source,
                      blitz::Array<Dst, 2>& destination, const Policy& policy) {
    checkShape(source.extent(1) == destination.extent(1));
    const int height = source.extent(1);
    const int srcW = source.extent(0), dstW = destination.extent(0);
    if (srcW == dstW) {
        copyImage(source, destination);
        return;
    }
    using A = typename Accum<T, Src>::type;
    const WeightTable<T> table(filter, dstW, srcW);
    const Src* src = source.data();
    Dst* dst = destination.data();
    const std::ptrdiff_t ss0 = source.stride(0), ss1 = source.stride(1);
    const std::ptrdiff_t ds0 = destination.stride(0), ds1 = destination.stride(1);
    PassBound bound;
    if constexpr (std::is_same<T, float>::value && std::is_same<Src, Color>::value &&
                  std::is_same<Dst, Color>::value) {
        const RescaleKernels& kernels = rescaleKernels();
        if (packedColour(source, destination, kernels) && passBound(policy, bound)) {
            if (height == 0) return;
            const PassWeights pw(table);
            kernels.horizontal(reinterpret_cast<const float*>(src), 3 * ss0,
                               reinterpret_cast<float*>(dst), 3 * ds0, 3L * height, 0, dstW, pw,
                               bound, 0);
            return;
        }
    }
    const std::vector<T> sums = rowSums(table);
    // Each destination column accumulates whole source columns, so the inner loop runs along
    // the contiguous y; every pixel still sums its contributions in increasing k.
    std::vector<A> acc(static_cast<std::size_t>(height));
    for (int x = 0; x < dstW; ++x) {
        const int left = table.ranges(x)[0], right = table.ranges(x)[1];
        const T* row = &table.weights(x, 0);
        for (A& a : acc) setZero(a);
        for (int k = left; k <= right; ++k) {
            const T w = row[k - left];
            const Src* column = src + k * ss0;
            for (int y = 0; y < height; ++y) multiplyAdd(acc[y], w, column[y * ss1]);
        }
        Dst* out = dst + x * ds0;
        const T b = sums[x];
        for (int y = 0; y < height; ++y) out[y * ds1] = finish<Dst>(acc[y], b, policy);
    }
}

namespace {

// Both passes of a rescale, along x first (acrossFirst) or along y first, on packed colour
// images with a vector unit, in chunks of destination columns (chunkedPasses,
// chunkedPassesDownFirst). False, with nothing written, when the vectorised passes do not apply
// (the caller runs the whole passes).
}  // namespace
}  // namespace detail

struct RescaleTables::Store {
    std::mutex mutex;
    // By (filter type, destination size, source size).
    std::map<std::tuple<int, int, int>, std::shared_ptr<const detail::PassWeights>> passes;
};

// The last few tables of one buffer, by the same key (the oldest replaced first), and the last
// few tables of bands of rows (by filter type, destination and source size, first row and row
// count) with the source rows [a, b) they take: the strips of a tile ask for the same band of
// rows again and again.
struct RescaleBuffer::Recent {
    static const int kCount = 4;
    std::tuple<int, int, int> keys[kCount];
    std::shared_ptr<const detail::PassWeights> tables[kCount];
    int next = 0;
    struct Rows {
        std::tuple<int, int, int, int, int> key;
        std::shared_ptr<const detail::PassWeights> table;
        int a = 0, b = 0;
    };
    Rows rows[kCount];
    int nextRows = 0;
};

RescaleBuffer::Recent& RescaleBuffer::recent() {
    if (!lastUsed) lastUsed.reset(new Recent);
    return *lastUsed;
}

namespace detail {
namespace {

// The pass weights of filter (of the given type) from src to dst pixels: kept in buffer's
// tables when there is a buffer (made by the first thread that asks; another thread asking for
// the same table meanwhile waits for it), else made for this call only.
std::shared_ptr<const PassWeights> passWeights(const GenericFilter<float>& filter, FilterType type,
                                               int dst, int src, RescaleBuffer* buffer) {
    if (buffer == nullptr)
        return std::make_shared<PassWeights>(WeightTable<float>(filter, dst, src));
    const std::tuple<int, int, int> key(static_cast<int>(type), dst, src);
    RescaleBuffer::Recent& recent = buffer->recent();
    for (int k = 0; k < RescaleBuffer::Recent::kCount; ++k)
        if (recent.tables[k] && recent.keys[k] == key) return recent.tables[k];
    std::shared_ptr<const PassWeights> found;
    {
        RescaleTables::Store& store = buffer->tables().store();
        std::lock_guard<std::mutex> lock(store.mutex);
        auto at = store.passes.find(key);
        if (at != store.passes.end()) {
            found = at->second;
        } else {
            // Tables still in use live on in their users.
            if (store.passes.size() >= 256) store.passes.clear();
            found = std::make_shared<PassWeights>(WeightTable<float>(filter, dst, src));
            store.passes[key] = found;
        }
    }
    recent.keys[recent.next] = key;
    recent.tables[recent.next] = found;
    recent.next = (recent.next + 1) % RescaleBuffer::Recent::kCount;
    return found;
}

// Rows top .. top + rows - 1 of whole (the pass along y of filter type from src pixels) as the
// table of a band of rows that reads only the source rows [a, b) those rows take (row 0 when
// they take none), counted from a: kept among buffer's last tables when there is a buffer, else
// made for this call only.
std::shared_ptr<const PassWeights> rowWeights(const std::shared_ptr<const PassWeights>& whole,
                                              FilterType type, int src, int top, int rows,
                                              RescaleBuffer* buffer, int& a, int& b) {
    const std::tuple<int, int, int, int, int> key(static_cast<int>(type), whole->size, src, top,
                                                  rows);
    RescaleBuffer::Recent* recent = buffer != nullptr ? &buffer->recent() : nullptr;
    if (recent != nullptr)
        for (const RescaleBuffer::Recent::Rows& kept : recent->rows)
            if (kept.table && kept.key == key) {
                a = kept.a;
                b = kept.b;
                return kept.table;
            }
    columnSpan(*whole, top, top + rows, a, b);
    if (b <= a) a = 0, b = 1;
    std::shared_ptr<const PassWeights> table =
        std::make_shared<const PassWeights>(whole, top, rows, a);
    if (recent != nullptr) {
        RescaleBuffer::Recent::Rows& slot = recent->rows[recent->nextRows];
        slot.key = key;
        slot.table = table;
        slot.a = a;
        slot.b = b;
        recent->nextRows = (recent->nextRows + 1) % RescaleBuffer::Recent::kCount;
    }
    return table;
}

// destination: columns first .. first + destination.extent(0) - 1 and rows top .. top +
// destination.extent(1) - 1 of a level levelWidth x levelHeight pixels (the whole level when
// first and top are 0 and levelWidth and levelHeight its extent).
// The source of chunked passes: srcW x srcH pixels as packed floats (column x at s + x * ss;
// null when there are only bytes) and/or as a byte copy (column x at bytes + 3 * x * srcH).
struct PassSource {
    const float* s = nullptr;
    long ss = 0;
    const std::uint8_t* bytes = nullptr;
    int srcW = 0, srcH = 0;
};

// Most bytes of source columns widened to floats at once along y first from bytes alone: a
// core's second-level cache on the machine measured (512 KiB). With 2 MiB, eight threads making
// the small levels of a 4000 x 3000 photograph each widened columns well past that cache and
// took about a sixth more processor time (the values are the same either way).
constexpr long kWideBytes = 512L << 10;

// source: with floats, or with bytes only where the unit reads bytes (kernels.fromBytes).
template <typename Bound>
bool chunkedColour(const GenericFilter<float>& filter, FilterType type, const PassSource& source,
                   ColorImage& destination, const Bound& policy, bool acrossFirst,
                   RescaleBuffer* buffer, int first, int levelWidth, int top, int levelHeight) {
    const int srcW = source.srcW;
    const int dstW = destination.extent(0), dstH = destination.extent(1);
    const int fullW = levelWidth < 0 ? dstW : levelWidth;
    const int fullH = levelHeight < 0 ? dstH : levelHeight;
    const RescaleKernels& kernels = rescaleKernels();
    PassBound bound;
    if (srcW == fullW || source.srcH == fullH || srcW == 0 || source.srcH == 0 || dstW == 0 ||
        dstH == 0 || destination.stride(1) != 1 || kernels.vertical == nullptr ||
        (source.s == nullptr && kernels.fromBytes == nullptr) || !passBound(policy, bound))
        return false;
    const std::shared_ptr<const PassWeights> wholeAcross =
        passWeights(filter, type, fullW, srcW, buffer);
    std::shared_ptr<const PassWeights> downTable =
        passWeights(filter, type, fullH, source.srcH, buffer);
    // A band of rows reads only the source rows [rowsFrom, rowsFrom + srcH) its rows take, as
    // if the source began at row rowsFrom and were srcH pixels high.
    int rowsFrom = 0, srcH = source.srcH;
    if (dstH != fullH) {
        int rowsEnd;
        downTable = rowWeights(downTable, type, srcH, top, dstH, buffer, rowsFrom, rowsEnd);
        srcH = rowsEnd - rowsFrom;
    }
    const PassWeights band(*wholeAcross, first, dstW);
    const PassWeights& across = fullW == dstW ? *wholeAcross : band;
    const PassWeights& down = *downTable;
    const float* s = source.s != nullptr ? source.s + 3L * rowsFrom : nullptr;
    const std::uint8_t* const bytes =
        source.bytes != nullptr ? source.bytes + 3L * rowsFrom : nullptr;
    const long bytesStep = 3L * source.srcH;
    float* d = reinterpret_cast<float*>(destination.data());
    const long ss = source.ss, ds = 3L * destination.stride(0);
    // Chunks of whole vector groups whose columns between the passes fill about 192 KiB.
    const long between = 3L * (acrossFirst ? srcH : dstH);
    const long fit = 192L * 1024 / (between * static_cast<long>(sizeof(float)));
    const double ratio = acrossFirst ? 1.0 : static_cast<double>(srcW) / fullW;
    const int chunk = std::max(16, static_cast<int>(static_cast<double>(fit) / ratio) / 16 * 16);
    long columns = std::min(chunk, dstW);
    if (!acrossFirst)
        for (int x = 0; x < dstW; x += chunk) {
            int a, b;
            columnSpan(across, x, std::min(dstW, x + chunk), a, b);
            columns = std::max(columns, static_cast<long>(b - a));
        }
    // Between the passes; without floats along y first, also the widened source columns: whole
    // where they fit in kWideBytes, else wideRows pixels of each (at least a destination
    // pixel's taps), widened band of rows after band of rows. (The small levels of a large
    // photograph take many of its full-height columns per chunk: 16 columns of the last level
    // of a 4000 x 3000 photograph up to 351, 12.6 MB of floats, on every thread that makes one.)
    const std::size_t floats = (static_cast<std::size_t>(columns * between) + 15) / 16 * 16;
    int wideRows = srcH;
    if (s == nullptr && !acrossFirst) {
        const long fit = kWideBytes / (3L * static_cast<long>(sizeof(float)) * columns);
        if (fit < srcH)
            wideRows = static_cast<int>(std::min<long>(srcH, std::max<long>(down.taps, fit)));
    }
    const std::size_t wide =
        s == nullptr && !acrossFirst ? static_cast<std::size_t>(columns) * 3 * wideRows : 0;
    std::vector<float> own(buffer ? 0 : floats + wide);
    float* const buf = buffer ? buffer->scratch(floats + wide) : own.data();
    // The byte copy with AVX2 and AVX-512 (with SSE2 the floats are read faster); along y
    // first only when there are no floats.
    if (bytes != nullptr && acrossFirst && kernels.fromBytes != nullptr) {
        kernels.fromBytes(bytes, bytesStep, d, ds, dstW, srcH, dstH, across, down, bound, buf,
                          chunk);
        return true;
    }
    if (s == nullptr) {
        kernels.fromBytesDownFirst(bytes, bytesStep, d, ds, dstW, srcH, dstH, across, down, bound,
                                   buf, buf + floats, wideRows, chunk);
        return true;
    }
    (acrossFirst ? kernels.chunked : kernels.chunkedDownFirst)(s, ss, d, ds, dstW, srcH, dstH,
                                                               across, down, bound, buf, chunk);
    return true;
}

// chunkedColour from a float image (packed, or the passes do not apply) and, when not null, its
// byte copy.
template <typename Bound>
bool chunkedColour(const GenericFilter<float>& filter, FilterType type, const ColorImage& source,
                   ColorImage& destination, const Bound& policy, bool acrossFirst,
                   RescaleBuffer* buffer, const std::uint8_t* bytes, int first = 0,
                   int levelWidth = -1, int top = 0, int levelHeight = -1) {
    if (source.stride(1) != 1) return false;
    PassSource from;
    from.s = reinterpret_cast<const float*>(source.data());
    from.ss = 3L * source.stride(0);
    from.bytes = bytes;
    from.srcW = source.extent(0);
    from.srcH = source.extent(1);
    return chunkedColour(filter, type, from, destination, policy, acrossFirst, buffer, first,
                         levelWidth, top, levelHeight);
}

}  // namespace

}  // namespace detail

// ---- Rescaling --------------------------------------------------------------------------

namespace {

// The kernel of a type, made once: the kernels hold nothing that changes. Throws
// ovra::Exception("rescale", ...) for an unknown type.
const GenericFilter<float>& makeFilter(FilterType type) {
    static const BoxFilter<float> box;
    static const BilinearFilter<float> bilinear;
    static const BicubicFilter<float> bicubic(1.0f / 3.0f, 1.0f / 3.0f);
    static const BSplineFilter<float> bspline;
    static const CatmullRomFilter<float> catmullRom;
    static const Lanczos3Filter<float> lanczos3;
    switch (type) {
        case FilterType::Box:
            return box;
        case FilterType::Bilinear:
            return bilinear;
        case FilterType::Bicubic:
            return bicubic;
        case FilterType::BSpline:
            return bspline;
        case FilterType::CatmullRom:
            return catmullRom;
        case FilterType::Lanczos3:
            return lanczos3;
    }
    throw Exception("rescale", "Unknown filter type " + std::to_string(static_cast<int>(type)));
}

}  // namespace

// Both passes from image into result (of the wanted extent, not that of image), scratch space
// from buffer when given.
// bytes: null, or the image's values as a CompactImage holds them.
template <typename T, typename Bound>
void rescaleInto(const blitz::Array<T, 2>& image, blitz::Array<T, 2>& result, FilterType type,
                 const Bound& bound, RescaleBuffer* buffer, const std::uint8_t* bytes = nullptr) {
    const int srcW = image.extent(0), srcH = image.extent(1);
    const int width = result.extent(0), height = result.extent(1);
    const GenericFilter<float>& filter = makeFilter(type);
    if (std::int64_t(width) * srcH > std::int64_t(height) * srcW) {
        if constexpr (std::is_same<T, Color>::value)
            if (detail::chunkedColour(filter, type, image, result, bound, false, buffer, bytes))
                return;
        blitz::Array<T, 2> between(srcW, height);
        detail::verticalFilter(filter, image, between, detail::ValueUnbounded());
        detail::horizontalFilter(filter, between, result, bound);
    } else {
        if constexpr (std::is_same<T, Color>::value)
            if (detail::chunkedColour(filter, type, image, result, bound, true, buffer, bytes))
                return;
        blitz::Array<T, 2> between(width, srcH);
        detail::horizontalFilter(filter, image, between, detail::ValueUnbounded());
        detail::verticalFilter(filter, between, result, bound);
    }
}

template <typename T, typename Bound>
blitz::Array<T, 2> rescale(const blitz::Array<T, 2>& image, int width, int height, FilterType type,
                           const Bound& bound) {
    const int srcW = image.extent(0), srcH = image.extent(1);
    if (width == srcW && height == srcH) {
        blitz::Array<T, 2> copy(srcW, srcH);
        detail::copyImage(image, copy);
        return copy;
    }
    if (width < 1 || height < 1) throw Exception("rescale", "Destination width or height is <= 0");
    makeFilter(type);  // an unknown type is refused before the result is allocated
    blitz::Array<T, 2> result(width, height);
    rescaleInto(image, result, type, bound, static_cast<RescaleBuffer*>(nullptr));
    return result;
}

ColorImage rescale(const ColorImage& image, const blitz::TinyVector<int, 2>& size,
                   FilterType type) {
    const detail::ValueBounded<Color> bound(Color(0.0f, 0.0f, 0.0f), Color(255.0f, 255.0f, 255.0f));
    return rescale(image, size[0], size[1], type, bound);
}

RescaleTables::RescaleTables() : kept(new Store) {}

RescaleTables::~RescaleTables() = default;

RescaleBuffer::RescaleBuffer() : kept(std::make_shared<RescaleTables>()) {}

RescaleBuffer::RescaleBuffer(std::shared_ptr<RescaleTables> tables)
    : kept(tables ? std::move(tables) : std::make_shared<RescaleTables>()) {}

RescaleBuffer::~RescaleBuffer() = default;

void RescaleBuffer::reserve(std::size_t n) {
    if (n <= pixelCount) return;
    pixels.reset();
    pixels.reset(new float[n]);
    pixelCount = n;
}

ColorImage RescaleBuffer::image(const blitz::TinyVector<int, 2>& extent) {
    if (extent[0] < 0 || extent[1] < 0) throw Exception("rescale", "Negative image extent");
    reserve(3 * static_cast<std::size_t>(extent[0]) * static_cast<std::size_t>(extent[1]));
    return ColorImage(reinterpret_cast<Color*>(pixels.get()), extent, blitz::neverDeleteData);
}

float* RescaleBuffer::scratch(std::size_t n) {
    if (n > spareCount) {
        spare.reset();
        spare.reset(new float[n]);
        spareCount = n;
    }
    return spare.get();
}

ColorImage rescale(const ColorImage& image, const blitz::TinyVector<int, 2>& size, FilterType type,
                   RescaleBuffer& buffer) {
    return rescale(image, nullptr, size, type, buffer);
}

namespace {

// Throws unless size is a level of at least one pixel and columns [first, first + count) and
// rows [top, top + rows) lie in it.
void checkRect(const blitz::TinyVector<int, 2>& size, int first, int count, int top, int rows) {
    if (size[0] < 1 || size[1] < 1)
        throw Exception("rescale", "Destination width or height is <= 0");
    if (first < 0 || count < 1 || first > size[0] - count)
        throw Exception("rescale", "Columns " + std::to_string(first) + " + " +
                                       std::to_string(count) + " outside a level " +
                                       std::to_string(size[0]) + " pixels wide");
    if (top < 0 || rows < 1 || top > size[1] - rows)
        throw Exception("rescale", "Rows " + std::to_string(top) + " + " + std::to_string(rows) +
                                       " outside a level " + std::to_string(size[1]) +
                                       " pixels high");
}

// Columns first .. first + result.extent(0) - 1 and rows top .. top + result.extent(1) - 1 of
// level.
void crop(const ColorImage& level, int first, int top, ColorImage& result) {
    for (int x = 0; x < result.extent(0); ++x)
        for (int y = 0; y < result.extent(1); ++y) result(x, y) = level(first + x, top + y);
}

}  // namespace

ColorImage rescaleRect(const CompactImage& image, const blitz::TinyVector<int, 2>& size, int first,
                       int count, int top, int rows, FilterType type, RescaleBuffer& buffer) {
    checkRect(size, first, count, top, rows);
    if (image.empty()) throw Exception("rescale", "No image to rescale");
    const GenericFilter<float>& filter = makeFilter(type);
    const int srcW = image.extent()[0], srcH = image.extent()[1];
    const long column = 3L * srcH;
    const detail::RescaleKernels& kernels = detail::rescaleKernels();
    // The floats of n bytes.
    const auto widen = [&kernels](const std::uint8_t* from, float* to, long n) {
        if (kernels.widen != nullptr) {
            kernels.widen(from, to, n);
            return;
        }
        for (long i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
    };
    const blitz::TinyVector<int, 2> extent(count, rows);
    ColorImage result = buffer.image(extent);
    float* const out = reinterpret_cast<float*>(result.data());
    if (size[0] == srcW && size[1] == srcH) {
        if (rows == srcH) {
            widen(image.data() + first * column, out, count * column);
        } else {
            for (int x = 0; x < count; ++x)
                widen(image.data() + (first + x) * column + 3L * top, out + 3L * rows * x,
                      3L * rows);
        }
        return result;
    }
    const detail::ValueBounded<Color> bound(Color(0.0f, 0.0f, 0.0f), Color(255.0f, 255.0f, 255.0f));
    // The order of the passes is that of the whole level.
    const bool acrossFirst = !(std::int64_t(size[0]) * srcH > std::int64_t(size[1]) * srcW);
    detail::PassSource from;
    from.bytes = image.data();
    from.srcW = srcW;
    from.srcH = srcH;
    if (detail::chunkedColour(filter, type, from, result, bound, acrossFirst, &buffer, first,
                              size[0], top, size[1]))
        return result;
    // Without the vectorised passes: the float image, its whole level, then the rectangle.
    ColorImage floats(srcW, srcH);
    widen(image.data(), reinterpret_cast<float*>(floats.data()), srcW * column);
    crop(rescale(floats, size[0], size[1], type, bound), first, top, result);
    return result;
}

bool rescaleReadsCompact() {
    return detail::rescaleKernels().fromBytes != nullptr;
}

ColorImage rescale(const ColorImage& image, const CompactImage* compact,
                   const blitz::TinyVector<int, 2>& size, FilterType type, RescaleBuffer& buffer) {
    if (compact != nullptr && !compact->empty() &&
        (compact->extent()[0] != image.extent(0) || compact->extent()[1] != image.extent(1)))
        throw Exception("rescale", "The compact copy does not have the image's extent");
    if (size[0] == image.extent(0) && size[1] == image.extent(1)) return image;
    if (size[0] < 1 || size[1] < 1)
        throw Exception("rescale", "Destination width or height is <= 0");
    makeFilter(type);
    // Room for a level as large as the image at once: the levels of a pyramid then never make
    // the buffer grow again.
    buffer.reserve(3 * static_cast<std::size_t>(image.extent(0)) * image.extent(1));
    ColorImage result = buffer.image(size);
    const detail::ValueBounded<Color> bound(Color(0.0f, 0.0f, 0.0f), Color(255.0f, 255.0f, 255.0f));
    rescaleInto(image, result, type, bound, &buffer,
                compact != nullptr && !compact->empty() ? compact->data() : nullptr);
    return result;
}

ColorImage rescaleRect(const ColorImage& image, const CompactImage* compact,
                       const blitz::TinyVector<int, 2>& size, int first, int count, int top,
                       int rows, FilterType type, RescaleBuffer& buffer) {
    if (compact != nullptr && !compact->empty() &&
        (compact->extent()[0] != image.extent(0) || compact->extent()[1] != image.extent(1)))
        throw Exception("rescale", "The compact copy does not have the image's extent");
    checkRect(size, first, count, top, rows);
    makeFilter(type);
    const blitz::TinyVector<int, 2> extent(count, rows);
    if (size[0] == image.extent(0) && size[1] == image.extent(1)) {
        if (rows == size[1]) {
            // The image's own columns, without a copy.
            ColorImage band =
                image(blitz::Range(image.lbound(0) + first, image.lbound(0) + first + count - 1),
                      blitz::Range::all());
            band.reindexSelf(blitz::TinyVector<int, 2>(0, 0));
            return band;
        }
        ColorImage result = buffer.image(extent);
        for (int x = 0; x < count; ++x) {
            const Color* from = &image(image.lbound(0) + first + x, image.lbound(1) + top);
            Color* to = &result(x, 0);
            for (int y = 0; y < rows; ++y) to[y] = from[y * image.stride(1)];
        }
        return result;
    }
    const int srcW = image.extent(0), srcH = image.extent(1);
    const detail::ValueBounded<Color> bound(Color(0.0f, 0.0f, 0.0f), Color(255.0f, 255.0f, 255.0f));
    const GenericFilter<float>& filter = makeFilter(type);
    // The order of the passes is that of the whole level.
    const bool acrossFirst = !(std::int64_t(size[0]) * srcH > std::int64_t(size[1]) * srcW);
    ColorImage result = buffer.image(extent);
    const std::uint8_t* bytes = compact != nullptr && !compact->empty() ? compact->data() : nullptr;
    if (detail::chunkedColour(filter, type, image, result, bound, acrossFirst, &buffer, bytes,
                              first, size[0], top, size[1]))
        return result;
    // Without the vectorised passes: the whole level, then the rectangle.
    crop(rescale(image, size[0], size[1], type, bound), first, top, result);
    return result;
}

template class BoxFilter<float>;
template class BilinearFilter<float>;
template class BicubicFilter<float>;
template class BSplineFilter<float>;
template class CatmullRomFilter<float>;
template class Lanczos3Filter<float>;
template class detail::WeightTable<float>;
template void detail::verticalFilter(const GenericFilter<float>&, const ColorImage&, ColorImage&,
                                     const detail::ValueUnbounded&);
template void detail::verticalFilter(const GenericFilter<float>&, const ColorImage&, ColorImage&,
                                     const detail::ValueBounded<Color>&);
template void detail::horizontalFilter(const GenericFilter<float>&, const ColorImage&, ColorImage&,
                                       const detail::ValueUnbounded&);
template void detail::horizontalFilter(const GenericFilter<float>&, const ColorImage&, ColorImage&,
                                       const detail::ValueBounded<Color>&);
template ColorImage rescale<Color, detail::ValueBounded<Color>>(const ColorImage&, int, int,
                                                                FilterType,
                                                                const detail::ValueBounded<Color>&);

}  // namespace ovra
