// The code of ovra/gradprocessor.h: gradient preprocessors (per-pixel magnitude and orientation).

#include "ovra/gradprocessor.h"

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ovra/cpudispatch.h"
#include "ovra/exception.h"
#include "ovra/simdvec.h"

namespace ovra {

blitz::Array<int, 2> toOrientation(const blitz::Array<float, 2>& angle, bool semicirc) {
    blitz::Array<int, 2> orientation(angle.lbound(), angle.extent());
    for (int x = angle.lbound(0); x <= angle.ubound(0); ++x)
        for (int y = angle.lbound(1); y <= angle.ubound(1); ++y) {
            const int o = orientationOf(angle(x, y));
            orientation(x, y) = semicirc ? foldOrientation(o) : o;
        }
    return orientation;
}

std::string withScale(const std::string& description, float scale) {
    std::ostringstream os;
    os << description << ", scale " << std::setw(3) << std::setprecision(1) << scale;
    return os.str();
}

void writeCodeAndScale(BiOStream& os, int code, float scale) {
    os.write(reinterpret_cast<const char*>(&code), sizeof code);
    os.write(reinterpret_cast<const char*>(&scale), sizeof scale);
}

namespace detail {

DescProcessor<float>::InfoType colourGradientInfoSequential(
    const blitz::Array<blitz::TinyVector<float, 3>, 2>& s, bool semicirc, bool sqrtRemap) {
    static_assert(sizeof(blitz::TinyVector<float, 3>) == 3 * sizeof(float),
                  "packed colour vectors");
    const int nx = s.extent(0), ny = s.extent(1);
    blitz::Array<float, 2> magnitude(s.lbound(), s.extent());
    blitz::Array<int, 2> orientation(s.lbound(), s.extent());
    if (nx == 0 || ny == 0) return DescProcessor<float>::InfoType(magnitude, orientation);

    // Columns (fixed x) of the remapped image as packed floats, taken straight from s when it
    // is stored that way and needs no remap, otherwise made on demand in a ring of four
    // columns (the pass asks for columns in non-decreasing order, at most three at a time).
    const long sy = s.stride(1);
    const bool direct = !sqrtRemap && sy == 1;
    const long col = 3L * ny;
    std::vector<float> ring(direct ? 0 : 4 * col);
    int tag[4] = {-1, -1, -1, -1};
    auto column = [&](int x) -> const float* {
        const float* src = s(s.lbound(0) + x, s.lbound(1)).data();
        if (direct) return src;
        float* dst = &ring[(x & 3) * col];
        if (tag[x & 3] != x) {
            tag[x & 3] = x;
            for (int y = 0; y < ny; ++y, src += 3 * sy) {
                for (int c = 0; c < 3; ++c)
                    dst[3 * y + c] = sqrtRemap ? sqrtf_exact(src[c]) : src[c];
            }
        }
        return dst;
    };

    float* mag = magnitude.dataFirst();
    int* ori = orientation.dataFirst();
    const bool hasDx = nx >= 3, hasDy = ny >= 3;
    for (int x = 0; x < nx; ++x) {
        // Border columns take the difference of their inner neighbour.
        const float* prev = nullptr;
        const float* next = nullptr;
        if (hasDx) {
            const int cx = x == 0 ? 1 : (x == nx - 1 ? nx - 2 : x);
            prev = column(cx - 1);
            next = column(cx + 1);
        }
        const float* here = column(x);
        float* m = mag + static_cast<long>(x) * ny;
        int* o = ori + static_cast<long>(x) * ny;
        for (int y = 0; y < ny; ++y) {
            const int cy = !hasDy ? 1 : (y == 0 ? 1 : (y == ny - 1 ? ny - 2 : y));
            float dx[3], dy[3], mc[3];
            for (int c = 0; c < 3; ++c) {
                dx[c] = hasDx ? next[3 * y + c] - prev[3 * y + c] : 0.0f;
                dy[c] = hasDy ? here[3 * (cy + 1) + c] - here[3 * (cy - 1) + c] : 0.0f;
                const float sq = dx[c] * dx[c] + dy[c] * dy[c];
                mc[c] = sqrtf_exact(sq);
            }
            int k = 0;
            if (mc[1] > mc[k]) k = 1;
            if (mc[2] > mc[k]) k = 2;
            m[y] = mc[k];
            const int deg = orientationOfGradient(dy[k], dx[k]);
            o[y] = semicirc ? foldOrientation(deg) : deg;
        }
    }
    return DescProcessor<float>::InfoType(magnitude, orientation);
}

namespace {

// Three planar columns of the remapped image around an output column: the columns before and
// after it (for the x-differences) and the column itself (for the y-differences).
struct GradColumn {
    const float* prev[3];
    const float* next[3];
    const float* here[3];
};

// Where the pass reads the image: column x (from first on) at s + (x - first) * xstep, its
// pixels ystep floats apart (three channels each).
struct GradSource {
    const float* s;
    int first;
    long xstep, ystep;
    const float* column(int x) const { return s + static_cast<long>(x - first) * xstep; }
};

// Which column each slot of the pass's ring of four planar columns holds (-1: none), and whether
// it is grey: every row's three channels of the same bits, its planes 1 and 2 then not made.
struct RingTags {
    int column[4] = {-1, -1, -1, -1};
    bool grey[4] = {false, false, false, false};
};

// The fold and the orientations of the axis directions in that fold.
struct GradConstants {
    bool semicirc;
    int zero, plusPi, minusPi, plusHalfPi, minusHalfPi;
    int plusQuarterPi, minusQuarterPi, plusThreeQuarterPi, minusThreeQuarterPi;
};

// atan(z) for z in [0, 1] within 1e-7: z times this polynomial in z^2, highest power first
// (the coefficients of orientationOfGradient).
const float atanCoefficients[] = {-0.0040540580f, 0.0218612288f, -0.0559098861f, 0.0964200441f,
                                  -0.1390853351f, 0.1994653599f, -0.3332985605f, 0.9999993329f};

int exactOrientation(float dy, float dx, bool semicirc) {
    const int deg = orientationOf(atan2f_d(dy, dx));
    return semicirc ? foldOrientation(deg) : deg;
}

GradConstants gradConstants(bool semicirc) {
    GradConstants k;
    k.semicirc = semicirc;
    k.zero = exactOrientation(0.0f, 1.0f, semicirc);
    k.plusPi = exactOrientation(0.0f, -1.0f, semicirc);
    k.minusPi = exactOrientation(-0.0f, -1.0f, semicirc);
    k.plusHalfPi = exactOrientation(1.0f, 0.0f, semicirc);
    k.minusHalfPi = exactOrientation(-1.0f, 0.0f, semicirc);
    k.plusQuarterPi = exactOrientation(1.0f, 1.0f, semicirc);
    k.minusQuarterPi = exactOrientation(-1.0f, 1.0f, semicirc);
    k.plusThreeQuarterPi = exactOrientation(1.0f, -1.0f, semicirc);
    k.minusThreeQuarterPi = exactOrientation(-1.0f, -1.0f, semicirc);
    return k;
}

// Pixel y of a column, its y-difference taken around row cy (1 <= cy <= ny - 2): the
// per-pixel recipe of colourGradientInfoSequential.
[[maybe_unused]] void gradientPixel(const GradColumn& col, int y, int cy, bool semicirc, float* mag,
                                    int* ori) {
    float dx[3], dy[3], mc[3];
    for (int c = 0; c < 3; ++c) {
        dx[c] = col.next[c][y] - col.prev[c][y];
        dy[c] = col.here[c][cy + 1] - col.here[c][cy - 1];
        const float sq = dx[c] * dx[c] + dy[c] * dy[c];
        mc[c] = sqrtf_exact(sq);
    }
    int k = 0;
    if (mc[1] > mc[k]) k = 1;
    if (mc[2] > mc[k]) k = 2;
    mag[y] = mc[k];
    const int deg = orientationOfGradient(dy[k], dx[k]);
    ori[y] = semicirc ? foldOrientation(deg) : deg;
}

#if OVRA_SIMD_X86
namespace sse2 {
#include "gradprocessor_kernel.inc"
}  // namespace sse2
OVRA_SIMD_BEGIN_AVX2
namespace avx2 {
#include "gradprocessor_kernel.inc"
}  // namespace avx2
OVRA_SIMD_END
OVRA_SIMD_BEGIN_AVX512
namespace avx512 {
#include "gradprocessor_kernel.inc"
}  // namespace avx512
OVRA_SIMD_END
#endif

void orientationsPlain(const float* dy, const float* dx, long n, const GradConstants& k,
                       int* out) {
    for (long i = 0; i < n; ++i) {
        const int deg = orientationOfGradient(dy[i], dx[i]);
        out[i] = k.semicirc ? foldOrientation(deg) : deg;
    }
}

void atanEstimatesPlain(const float* z, long n, float* out) {
    for (long i = 0; i < n; ++i) {
        const float z2 = z[i] * z[i];
        float p = atanCoefficients[0];
        for (int c = 1; c < 8; ++c) p = p * z2 + atanCoefficients[c];
        out[i] = z[i] * p;
    }
}

// The colour pass's kernels of one vector unit.  columns is null for the plain loops (the
// sequential pass, pixel by pixel).
struct GradKernels {
    void (*columns)(const GradSource& src, int nx, int ny, int x0, int x1, bool sqrtRemap,
                    const GradConstants& k, float* ring, RingTags& tags, float* mag, int* ori,
                    int wrap);
    void (*keep)(const GradSource& src, int ny, int x0, int x1, bool sqrtRemap, float* ring,
                 RingTags& tags);
    void (*orientations)(const float* dy, const float* dx, long n, const GradConstants& k,
                         int* out);
    void (*atanEstimates)(const float* z, long n, float* out);
};

const GradKernels& gradKernels() {
    using namespace simd;
    static const GradKernels table[] = {
        {nullptr, nullptr, orientationsPlain, atanEstimatesPlain},
#if OVRA_SIMD_X86
        {sse2::colourGradientColumns<VecSSE2>, sse2::keepColumns<VecSSE2>,
         sse2::orientationsOf<VecSSE2>, sse2::atanEstimatesOf<VecSSE2>},
        {avx2::colourGradientColumns<VecAVX2>, avx2::keepColumns<VecAVX2>,
         avx2::orientationsOf<VecAVX2>, avx2::atanEstimatesOf<VecAVX2>},
        {avx512::colourGradientColumns<VecAVX512>, avx512::keepColumns<VecAVX512>,
         avx512::orientationsOf<VecAVX512>, avx512::atanEstimatesOf<VecAVX512>},
#endif
    };
    return forUnit(table, active());
}

}  // namespace

void colourGradientOrientations(const float* dy, const float* dx, long n, bool semicirc, int* out) {
    gradKernels().orientations(dy, dx, n, gradConstants(semicirc), out);
}

void colourGradientAtanEstimates(const float* z, long n, float* out) {
    gradKernels().atanEstimates(z, n, out);
}

namespace {

class ColourGradientStream : public DescProcessor<float>::ColumnStream {
public:
    typedef blitz::Array<blitz::TinyVector<float, 3>, 2> Image;
    ColourGradientStream(const blitz::TinyVector<int, 2>& extent, bool semicirc, bool sqrtRemap,
                         Image (*remap)(const Image&))
        : kernels(gradKernels()),
          k(gradConstants(semicirc)),
          sqrtRemap(sqrtRemap),
          remap(remap),
          nx(extent[0]),
          ny(extent[1]),
          ring(12L * ny) {}

    bool keepLast(int columns, float* mag, int* ori) override {
        if (have > 0 || columns < 4 || (columns & (columns - 1)) != 0 || mag == nullptr ||
            ori == nullptr)
            return false;
        wrap = columns;
        magOut = mag;
        oriOut = ori;
        return true;
    }

    int made() const override { return done; }

    void add(const Image& given, int first) override {
        if (first != have || given.extent(1) != ny || given.extent(0) < 1 ||
            given.extent(0) > nx - have)
            throw Exception("colourGradientStream",
                            "Strip of " + std::to_string(given.extent(0)) + "x" +
                                std::to_string(given.extent(1)) + " at column " +
                                std::to_string(first) + " out of turn in an image of " +
                                std::to_string(nx) + "x" + std::to_string(ny) + " with " +
                                std::to_string(have) + " columns given");
        // The whole result is made at the first strip (a stream that keeps only its last
        // columns writes to the caller's).
        if (wrap == 0 && magOut == nullptr) {
            magnitude.resize(nx, ny);
            orientation.resize(nx, ny);
            magOut = magnitude.dataFirst();
            oriOut = orientation.dataFirst();
        }
        const Image strip = remap != nullptr ? remap(given) : given;
        const GradSource src{strip(strip.lbound()).data(), first, 3L * strip.stride(0),
                             3L * strip.stride(1)};
        have += strip.extent(0);
        // Column x reads up to column x + 1 (up to 2 for column 0); the last column reads
        // nothing past itself.
        const int upto = have == nx ? nx : (have >= 3 ? have - 1 : 0);
        if (upto > done) {
            kernels.columns(src, nx, ny, done, upto, sqrtRemap, k, ring.data(), tags, magOut,
                            oriOut, wrap);
            done = upto;
        }
        // The columns the next ones read from this strip, which is gone by then (the ring
        // holds them already when a column was made after them).
        if (done < nx)
            kernels.keep(src, ny, std::max(first, have - 2), have, sqrtRemap, ring.data(), tags);
    }

    DescProcessor<float>::InfoType finish() override {
        if (wrap != 0)
            throw std::logic_error("colourGradientStream: the stream keeps only its last " +
                                   std::to_string(wrap) + " columns");
        if (done != nx)
            throw Exception("colourGradientStream", std::to_string(nx - have) +
                                                        " columns not given of an image of " +
                                                        std::to_string(nx));
        return DescProcessor<float>::InfoType(magnitude, orientation);
    }

private:
    const GradKernels& kernels;
    const GradConstants k;
    const bool sqrtRemap;
    Image (*const remap)(const Image&);
    const int nx, ny;
    blitz::Array<float, 2> magnitude;
    blitz::Array<int, 2> orientation;
    std::vector<float> ring;
    RingTags tags;
    int have = 0, done = 0;
    // Where the columns go: the whole result, or the caller's last `wrap` columns.
    int wrap = 0;
    float* magOut = nullptr;
    int* oriOut = nullptr;
};

}  // namespace

std::unique_ptr<DescProcessor<float>::ColumnStream> colourGradientStream(
    const blitz::TinyVector<int, 2>& extent, bool semicirc, bool sqrtRemap,
    blitz::Array<blitz::TinyVector<float, 3>, 2> (*remap)(
        const blitz::Array<blitz::TinyVector<float, 3>, 2>&)) {
    if (extent[0] < 3 || extent[1] < 3 || gradKernels().columns == nullptr) return nullptr;
    return std::unique_ptr<DescProcessor<float>::ColumnStream>(
        new ColourGradientStream(extent, semicirc, sqrtRemap, remap));
}

// The vector pass takes the whole image as one strip.
DescProcessor<float>::InfoType colourGradientInfo(
    const blitz::Array<blitz::TinyVector<float, 3>, 2>& s, bool semicirc, bool sqrtRemap) {
    const auto stream = colourGradientStream(s.extent(), semicirc, sqrtRemap, nullptr);
    if (!stream) return colourGradientInfoSequential(s, semicirc, sqrtRemap);
    stream->add(s, 0);
    DescProcessor<float>::InfoType info = stream->finish();
    // With the image's own index range.
    info.magnitude.reindexSelf(s.lbound());
    info.orientation.reindexSelf(s.lbound());
    return info;
}

}  // namespace detail

template class GradProcessor_NoSmooth<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
template class GradProcessor_NoSmooth<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
template class GradProcessor_NoSmooth<float, ChannelMax, ImageLab, ImageNoRemap>;
template class GradProcessor<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
template class GradProcessor<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
template class GradProcessor<float, ChannelMax, ImageLab, ImageNoRemap>;

}  // namespace ovra
