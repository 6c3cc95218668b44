#ifndef OVRA_GRADPROCESSOR_H
#define OVRA_GRADPROCESSOR_H

// Gradient preprocessors: per-pixel gradient magnitude and integer orientation of an image,
// from plain central differences (GradProcessor_NoSmooth) or from central differences of the
// Gaussian-smoothed image (GradProcessor).  Also the building blocks they share with the strip
// processors: the central-difference stencil, the separable convolution with stretched
// borders, and the gradient functions.

#include <blitz/array.h>
#include <blitz/array/stencils.h>

#include <cmath>
#include <type_traits>
#include <utility>

#include "ovra/descprocessor.h"
#include "ovra/lab.h"
#include "ovra/numericutil.h"

namespace ovra {
namespace detail {

// Element-wise helpers for float and fixed-size float vectors, in single precision.
inline float diff(float a, float b) {
    return a - b;
}
template <int N>
blitz::TinyVector<float, N> diff(const blitz::TinyVector<float, N>& a,
                                 const blitz::TinyVector<float, N>& b) {
    blitz::TinyVector<float, N> r;
    for (int c = 0; c < N; ++c) r[c] = a[c] - b[c];
    return r;
}
inline void zero(float& v) {
    v = 0.0f;
}
template <int N>
void zero(blitz::TinyVector<float, N>& v) {
    for (int c = 0; c < N; ++c) v[c] = 0.0f;
}
// acc = acc + v * w
inline void madd(float& acc, float v, float w) {
    acc = acc + v * w;
}
template <int N>
void madd(blitz::TinyVector<float, N>& acc, const blitz::TinyVector<float, N>& v, float w) {
    for (int c = 0; c < N; ++c) acc[c] = acc[c] + v[c] * w;
}

// Copies whole lines of a two-dimensional array: the line at index `from` along dimension
// `dim` onto the line at index `to` (all positions of the other dimension).
template <class T>
void copyLine(blitz::Array<T, 2>& a, int dim, int to, int from) {
    if (dim == 0)
        for (int y = a.lbound(1); y <= a.ubound(1); ++y) a(to, y) = a(from, y);
    else
        for (int x = a.lbound(0); x <= a.ubound(0); ++x) a(x, to) = a(x, from);
}

// Finishes a derivative along `dim` that a stencil of reach one has written into `out`:
// copies the first and the last line from their inner neighbours.  Along a dimension shorter
// than 3 pixels the stencil fits nowhere, and the derivative is 0 everywhere instead.
template <class T>
void finishBorders(blitz::Array<T, 2>& out, int dim) {
    const int lo = out.lbound(dim), hi = out.ubound(dim);
    if (hi - lo + 1 < 3) {
        T z;
        zero(z);
        out = z;
        return;
    }
    copyLine(out, dim, lo, lo + 1);
    copyLine(out, dim, hi, hi - 1);
}

}  // namespace detail

namespace detail {

// How far inside a whole degree an estimate of the degree value orientationOf computes, ((angle
// * 180) / pi_f) + 180 of angle = atan2f_d(dy, dx), must lie to decide the orientation; closer
// to a whole number (and for gradients with a zero, tiny, huge or not finite component) the
// exact conversion decides.  The bound it keeps, in degrees (below 1e-4 for either estimate):
// - the exact value's own roundings: atan2f_d within 2^-23 rad of the true angle (6.9e-6),
//   * 180 (9.8e-6 after the division), / pi_f (7.7e-6) and pi_f against pi (5.0e-6), + 180
//   (1.6e-5): 4.5e-5;
// - the single-precision estimate of the vector pass: atan(z) of the rounded quotient z =
//   lo / hi within 1.3e-7 rad (every float z checked, fused or plain multiply-adds; see
//   colourGradientAtanEstimates), the quotient's rounding 3.0e-8 rad, pi / 2 and pi as floats
//   and the two subtractions from them 3.1e-7 rad (2.7e-5 in all), the float of 180 / pi
//   (2.1e-6) and the conversion's one or two roundings (2.3e-5): 5.2e-5;
// - the double-precision estimate below: 3.8e-8 rad of polynomial (2.2e-6).
// The margin is three times the larger total.
constexpr float orientationMargin = 3e-4f;

// orientationOf(atan2f_d(dy, dx)) without the library call in most cases: a polynomial
// estimate of the angle (error below 1e-7 radians) decides the whole degree whenever the
// converted value lies more than orientationMargin away from a whole number; otherwise (and for
// anything not finite) the exact conversion is used.  The result is always the exact one.
inline int orientationOfGradient(float dy, float dx) {
    const double ax = std::fabs(static_cast<double>(dx)), ay = std::fabs(static_cast<double>(dy));
    const double hi = ax > ay ? ax : ay, lo = ax > ay ? ay : ax;
    // (lo >= 0 fails for a NaN, which either may be.)
    if (hi > 0.0 && hi < 1e30 && lo >= 0.0) {
        const double z = lo / hi, z2 = z * z;
        double a =
            z * (0.9999993329 +
                 z2 * (-0.3332985605 +
                       z2 * (0.1994653599 +
                             z2 * (-0.1390853351 +
                                   z2 * (0.0964200441 +
                                         z2 * (-0.0559098861 +
                                               z2 * (0.0218612288 + z2 * -0.0040540580)))))));
        const double pi = 3.14159265358979323846;
        if (ay > ax) a = pi / 2 - a;
        if (dx < 0) a = pi - a;
        if (dy < 0) a = -a;
        const double d = a * (180.0 / pi) + 180.0;  // 0 .. 360
        const int whole = static_cast<int>(d);
        const double frac = d - whole;
        if (frac > orientationMargin && frac < 1.0 - orientationMargin) return whole;
    }
    return orientationOf(atan2f_d(dy, dx));
}

}  // namespace detail

// Orientation of every angle (radians) of the array, folded onto 0 .. 179 when semicirc is
// set.  The result has the angle array's index range.
blitz::Array<int, 2> toOrientation(const blitz::Array<float, 2>& angle, bool semicirc);

}  // namespace ovra

namespace blitz {

// Central difference of reach one along one dimension: in(p + e) - in(p - e), not halved.
// Used with the stencil driver blitz::applyStencil(stencil, out, in), which writes only the
// positions one step away from both ends along the dimension.
// What the stencil driver asks of a stencil that reaches one step either way along one
// dimension.
struct ReachOneStencil {
    explicit ReachOneStencil(int dimension) : dim(dimension) {}

    static const bool hasExtent = true;
    // Lower and upper reach: 0 except -1 and +1 along dim.
    template <int N>
    void getExtent(TinyVector<int, N>& minb, TinyVector<int, N>& maxb) const {
        minb = 0;
        maxb = 0;
        minb(dim) = -1;
        maxb(dim) = 1;
    }

    int dim;
};

struct CentralDerv1Order2 : ReachOneStencil {
    explicit CentralDerv1Order2(int dimension) : ReachOneStencil(dimension) {}

    template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8,
              class T9, class T10, class T11>
    void apply(T1& out, T2& in, T3, T4, T5, T6, T7, T8, T9, T10, T11) const {
        const long step = in.array().stride(dim);
        const auto* p = in.data();
        out = ovra::detail::diff(p[step], p[-step]);
    }
};

// Border policy of ConvolveExact: every source index is clamped to the input's range.
struct CPolicy_Stretch {
    static int source(int j, int lo, int hi) { return j < lo ? lo : (j > hi ? hi : j); }
};

// Exact one-dimensional convolution over the input's own index range (no growth): output(i) is
// the sum, for j from i - khi up to i - klo, of input(policy(j)) * kernel(i - j), accumulated
// from 0 in single precision.  Elements are float or fixed-size float vectors, the kernel
// float.  The output must exist, cover the input's index range and not share its storage.
template <class BorderPolicy>
struct ConvolveExact {
    // One-dimensional: writes output at the input's indices; returns a view of output.
    template <class T, class K>
    Array<T, 1> operator()(const Array<T, 1>& input, const Array<K, 1>& kernel,
                           Array<T, 1>& output) const {
        line(&input(input.lbound(0)), input.stride(0), input.lbound(0), input.ubound(0), kernel,
             &output(input.lbound(0)), output.stride(0));
        return output;
    }
    // Along the first index (x), line by line.
    template <class T, class K>
    Array<T, 2>& dim1(const Array<T, 2>& input, const Array<K, 1>& kernel,
                      Array<T, 2>& output) const {
        if (input.numElements() == 0) return output;
        for (int y = input.lbound(1); y <= input.ubound(1); ++y)
            line(&input(input.lbound(0), y), input.stride(0), input.lbound(0), input.ubound(0),
                 kernel, &output(input.lbound(0), y), output.stride(0));
        return output;
    }
    // Along the second index (y), line by line.
    template <class T, class K>
    Array<T, 2>& dim2(const Array<T, 2>& input, const Array<K, 1>& kernel,
                      Array<T, 2>& output) const {
        if (input.numElements() == 0) return output;
        for (int x = input.lbound(0); x <= input.ubound(0); ++x)
            line(&input(x, input.lbound(1)), input.stride(1), input.lbound(1), input.ubound(1),
                 kernel, &output(x, input.lbound(1)), output.stride(1));
        return output;
    }

private:
    // in and out point at the element of index lo; strides in elements.
    template <class T, class K>
    static void line(const T* in, long sin, int lo, int hi, const Array<K, 1>& kernel, T* out,
                     long sout) {
        if (hi < lo) return;
        const int klo = kernel.lbound(0), khi = kernel.ubound(0);
        const long kstride = kernel.stride(0);
        const K* k0 = &kernel(klo);  // kernel(k) == k0[(k - klo) * kstride]
        for (int i = lo; i <= hi; ++i) {
            T acc;
            ovra::detail::zero(acc);
            for (int j = i - khi; j <= i - klo; ++j) {
                const int s = BorderPolicy::source(j, lo, hi);
                ovra::detail::madd(acc, in[(s - lo) * sin], k0[(i - j - klo) * kstride]);
            }
            out[(i - lo) * sout] = acc;
        }
    }
};

}  // namespace blitz

namespace ovra {

// Central differences of an image along both dimensions (not halved), per component for
// colour: returns (x-derivative, y-derivative) in new arrays with the image's index range.
// The first and last column of the x-derivative copy their inner neighbours, and so do the
// first and last row of the y-derivative.  Along a dimension shorter than 3 pixels that
// derivative is 0.
template <class T>
std::pair<blitz::Array<T, 2>, blitz::Array<T, 2>> nosmoothgradientXY(
    const blitz::Array<T, 2>& image) {
    blitz::Array<T, 2> dx(image.lbound(), image.extent()), dy(image.lbound(), image.extent());
    if (image.numElements() > 0) {
        blitz::Array<T, 2>& in = const_cast<blitz::Array<T, 2>&>(image);  // read only
        blitz::applyStencil(blitz::CentralDerv1Order2(0), dx, in);
        blitz::applyStencil(blitz::CentralDerv1Order2(1), dy, in);
        detail::finishBorders(dy, 1);
        detail::finishBorders(dx, 0);
    }
    return std::make_pair(dx, dy);
}

namespace detail {

// (sqrt(dx^2 + dy^2), atan2(dy, dx)) per pixel of the derivative pair d = (dx, dy); the angle
// overwrites dx's storage.
template <class T, class AnglePolicy>
std::pair<blitz::Array<T, 2>, blitz::Array<T, 2>> magnitudeAndAngle(
    std::pair<blitz::Array<T, 2>, blitz::Array<T, 2>>& d, AnglePolicy policy) {
    blitz::Array<T, 2> magnitude(d.first.lbound(), d.first.extent());
    for (int x = d.first.lbound(0); x <= d.first.ubound(0); ++x)
        for (int y = d.first.lbound(1); y <= d.first.ubound(1); ++y) {
            const T a = d.first(x, y), b = d.second(x, y);
            const T s = a * a + b * b;
            magnitude(x, y) = std::sqrt(s);
        }
    policy(d.second, d.first, d.first);
    return std::make_pair(magnitude, d.first);
}

}  // namespace detail

// Gradient magnitude sqrt(dx^2 + dy^2) and angle atan2(dy, dx) of a grey image from plain
// central differences: returns (magnitude, angle in radians), new arrays with the image's
// index range.
template <class T, class AnglePolicy>
std::pair<blitz::Array<T, 2>, blitz::Array<T, 2>> nosmoothgradient(const blitz::Array<T, 2>& image,
                                                                   AnglePolicy policy) {
    std::pair<blitz::Array<T, 2>, blitz::Array<T, 2>> d = nosmoothgradientXY(image);
    return detail::magnitudeAndAngle(d, policy);
}

// Central differences of the image smoothed by the kernel (x pass first, then y pass, both
// with stretched borders): returns (x-derivative, y-derivative), new arrays with the image's
// index range; borders as for nosmoothgradientXY.
template <class T, class K>
std::pair<blitz::Array<T, 2>, blitz::Array<T, 2>> gradientXY(const blitz::Array<T, 2>& image,
                                                             const blitz::Array<K, 1>& kernel) {
    blitz::Array<T, 2> a(image.lbound(), image.extent()), b(image.lbound(), image.extent()),
        s(image.lbound(), image.extent());
    if (image.numElements() == 0) return std::make_pair(a, b);
    blitz::ConvolveExact<blitz::CPolicy_Stretch> conv;
    conv.dim1(image, kernel, a);
    conv.dim2(a, kernel, s);
    blitz::applyStencil(blitz::CentralDerv1Order2(0), a, s);
    blitz::applyStencil(blitz::CentralDerv1Order2(1), b, s);
    detail::finishBorders(b, 1);
    detail::finishBorders(a, 0);
    return std::make_pair(a, b);
}

// Gradient magnitude and angle (radians) of a grey image smoothed by the kernel: returns
// (magnitude, angle), new arrays with the image's index range.
template <class T, class K, class AnglePolicy>
std::pair<blitz::Array<T, 2>, blitz::Array<T, 2>> gradient(const blitz::Array<T, 2>& image,
                                                           const blitz::Array<K, 1>& kernel,
                                                           AnglePolicy policy) {
    std::pair<blitz::Array<T, 2>, blitz::Array<T, 2>> d = gradientXY(image, kernel);
    return detail::magnitudeAndAngle(d, policy);
}

namespace detail {

// The colour gradient processors' per-pixel work in one pass over the image s (remapped, or
// to be square-rooted on the fly when sqrtRemap is set; possibly smoothed): central differences
// with copied borders (0 along a dimension shorter than 3), per-channel magnitudes, the first
// strongest channel, its angle, orientation conversion and fold.  Gives exactly what
// nosmoothgradientXY, ChannelMax and toOrientation give one after the other, bit for bit,
// whichever vector unit (simd::active()) runs it.  Returns InfoType over s's index range.
DescProcessor<float>::InfoType colourGradientInfo(
    const blitz::Array<blitz::TinyVector<float, 3>, 2>& s, bool semicirc, bool sqrtRemap);
// The same, one pixel after the other in plain loops: the reference the vectorised pass is
// checked against (colourGradientInfo uses it itself for images under 3 x 3 pixels).
DescProcessor<float>::InfoType colourGradientInfoSequential(
    const blitz::Array<blitz::TinyVector<float, 3>, 2>& s, bool semicirc, bool sqrtRemap);

// The colour pass's orientation step on the active vector unit (simd::active()) for n gradients
// (dy[i], dx[i]): writes to out[i] orientationOfGradient(dy[i], dx[i]), folded onto 0 .. 179
// when semicirc, for any float values.  Lets tests check the vector estimate on chosen angles.
void colourGradientOrientations(const float* dy, const float* dx, long n, bool semicirc, int* out);
// The angle estimate behind it on the active unit (the scalar level: the SSE2 operations one
// value at a time): out[i] approximates atan(z[i]) for z[i] in [0, 1] within the bound
// orientationMargin's note states; n values.
void colourGradientAtanEstimates(const float* z, long n, float* out);

// colourGradientInfo of an image given strip by strip (DescProcessor's ColumnStream), each
// strip remapped by remap first unless null (a per-pixel remap: the square root is taken on the
// fly when sqrtRemap): holds the result, a ring of four columns and nothing of the image.
// Null for an image under 3 x 3 pixels or without a vector unit (simd::active()).
std::unique_ptr<DescProcessor<float>::ColumnStream> colourGradientStream(
    const blitz::TinyVector<int, 2>& extent, bool semicirc, bool sqrtRemap,
    blitz::Array<blitz::TinyVector<float, 3>, 2> (*remap)(
        const blitz::Array<blitz::TinyVector<float, 3>, 2>&));

// Whether a remap policy is the square root, which the colour pass applies on the fly.
template <class RemapPolicy>
struct IsSqrtRemap : std::is_same<RemapPolicy, ImageSqrtRemap> {};
// The remap of a colour image by a default-made policy (for colourGradientStream's strips).
template <class RemapPolicy>
blitz::Array<blitz::TinyVector<float, 3>, 2> remapWith(
    const blitz::Array<blitz::TinyVector<float, 3>, 2>& image) {
    return RemapPolicy()(image);
}
template <class RemapPolicy>
blitz::Array<blitz::TinyVector<float, 3>, 2> remapUnlessSqrt(
    const RemapPolicy& policy, const blitz::Array<blitz::TinyVector<float, 3>, 2>& image) {
    if (IsSqrtRemap<RemapPolicy>::value) return image;
    return policy(image);
}

}  // namespace detail

template <>
struct RemapCode<ImageLab> {
    static const int value = 0x03;
};

// The gradient preprocessor from plain central differences ("Grad (no smooth) Order 2").
// Magnitude in remapped units per two pixels; orientation 0 .. 360, or 0 .. 179 with semicirc.
template <class T, class ChannelPolicy, class RemapPolicy, class PostRemapPolicy>
class GradProcessor_NoSmooth
    : public DescPrePostProcessor<T, ChannelPolicy, RemapPolicy, PostRemapPolicy> {
    typedef DescPrePostProcessor<T, ChannelPolicy, RemapPolicy, PostRemapPolicy> Base;

public:
    typedef typename DescProcessor<T>::InfoType InfoType;
    typedef typename DescProcessor<T>::ColorImage ColorImage;
    typedef typename DescProcessor<T>::GreyImage GreyImage;

    // semicirc: fold orientations onto the half circle (the negation of option fullcirc).
    GradProcessor_NoSmooth(bool semicirc, ChannelPolicy channel = ChannelPolicy(),
                           RemapPolicy remap = RemapPolicy(),
                           PostRemapPolicy postRemap = PostRemapPolicy())
        : Base(channel, remap, postRemap), semicirc(semicirc) {}

    InfoType operator()(const ColorImage& image) const override {
        static_assert(std::is_same<ChannelPolicy, ChannelMax>::value,
                      "the colour gradient is computed for the strongest channel");
        return detail::colourGradientInfo(detail::remapUnlessSqrt(this->remapPolicy, image),
                                          semicirc, detail::IsSqrtRemap<RemapPolicy>::value);
    }
    InfoType operator()(const GreyImage& image) const override {
        GreyImage remapped = this->remapPolicy(image);
        std::pair<GreyImage, GreyImage> ma = nosmoothgradient(remapped, AnglePolicy_atan2());
        return InfoType(ma.first, toOrientation(ma.second, semicirc));
    }
    // The colour pass strip by strip (the remap is per pixel).
    std::unique_ptr<typename DescProcessor<T>::ColumnStream> columnStream(
        const blitz::TinyVector<int, 2>& extent) const override {
        const bool sqrt = detail::IsSqrtRemap<RemapPolicy>::value;
        const bool none = std::is_same<RemapPolicy, ImageNoRemap>::value;
        return detail::colourGradientStream(
            extent, semicirc, sqrt, sqrt || none ? nullptr : &detail::remapWith<RemapPolicy>);
    }
    int toMethod() const override { return 0x01000001 | (RemapCode<RemapPolicy>::value << 16); }
    std::string name() const override { return "Grad (no smooth) Order 2"; }

    bool semicircle() const { return semicirc; }

protected:
    bool semicirc;
};

// Writes ", scale " and the scale with width 3 and precision 1 after a description.
std::string withScale(const std::string& description, float scale);
// Writes the method code (int32) and the scale (float32) as raw host-order bytes.
void writeCodeAndScale(BiOStream& os, int code, float scale);

// The gradient preprocessor of the Gaussian-smoothed image ("Grad"): the image is convolved
// with convGauss(scale, 3) along x, then y, before the central differences.
template <class T, class ChannelPolicy, class RemapPolicy, class PostRemapPolicy>
class GradProcessor
    : public GradProcessor_NoSmooth<T, ChannelPolicy, RemapPolicy, PostRemapPolicy> {
    typedef GradProcessor_NoSmooth<T, ChannelPolicy, RemapPolicy, PostRemapPolicy> Base;

public:
    typedef typename DescProcessor<T>::InfoType InfoType;
    typedef typename DescProcessor<T>::ColorImage ColorImage;
    typedef typename DescProcessor<T>::GreyImage GreyImage;

    // scale: the smoothing scale (the programs pass gscale, at least 0.001); semicirc as for
    // GradProcessor_NoSmooth.  Throws convGauss's error for a scale whose kernel would be wider
    // than the largest image; nothing else is validated.
    GradProcessor(float scale, bool semicirc, ChannelPolicy channel = ChannelPolicy(),
                  RemapPolicy remap = RemapPolicy(), PostRemapPolicy postRemap = PostRemapPolicy())
        : Base(semicirc, channel, remap, postRemap),
          scale(scale),
          kernel(numericutil::convGauss<T>(scale, 3)) {}

    InfoType operator()(const ColorImage& image) const override {
        static_assert(std::is_same<ChannelPolicy, ChannelMax>::value,
                      "the colour gradient is computed for the strongest channel");
        // Each intermediate image is let go as soon as the next one is made: at most two of
        // them are held at once.
        blitz::ConvolveExact<blitz::CPolicy_Stretch> conv;
        ColorImage tmp;
        {
            const ColorImage remapped = this->remapPolicy(image);
            tmp.reference(ColorImage(remapped.lbound(), remapped.extent()));
            if (remapped.numElements() > 0) conv.dim1(remapped, kernel, tmp);
        }
        ColorImage smoothed(tmp.lbound(), tmp.extent());
        if (tmp.numElements() > 0) conv.dim2(tmp, kernel, smoothed);
        tmp.reference(ColorImage());
        return detail::colourGradientInfo(smoothed, this->semicirc, false);
    }
    InfoType operator()(const GreyImage& image) const override {
        GreyImage remapped = this->remapPolicy(image);
        std::pair<GreyImage, GreyImage> ma = gradient(remapped, kernel, AnglePolicy_atan2());
        return InfoType(ma.first, toOrientation(ma.second, this->semicirc));
    }
    // Smoothing reads the whole image along x: no stream.
    std::unique_ptr<typename DescProcessor<T>::ColumnStream> columnStream(
        const blitz::TinyVector<int, 2>&) const override {
        return nullptr;
    }
    std::string toString() const override {
        return withScale(
            DescPrePostProcessor<T, ChannelPolicy, RemapPolicy, PostRemapPolicy>::toString(),
            scale);
    }
    int toMethod() const override { return 0x01000003 | (RemapCode<RemapPolicy>::value << 16); }
    void print(BiOStream& os) const override { writeCodeAndScale(os, toMethod(), scale); }
    using DescProcessor<T>::print;
    std::string name() const override { return "Grad"; }

    float getScale() const { return scale; }
    const blitz::Array<T, 1>& getKernel() const { return kernel; }

protected:
    float scale;
    blitz::Array<T, 1> kernel;
};

typedef GradProcessor_NoSmooth<float, ChannelMax, ImageNoRemap, ImageNoRemap>
    RGBGradNoSmoothProcessor;
typedef GradProcessor_NoSmooth<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>
    SqrtGradNoSmoothProcessor;
typedef GradProcessor_NoSmooth<float, ChannelMax, ImageLab, ImageNoRemap> LabGradNoSmoothProcessor;
typedef GradProcessor<float, ChannelMax, ImageNoRemap, ImageNoRemap> RGBGradProcessor;
typedef GradProcessor<float, ChannelMax, ImageSqrtRemap, ImageNoRemap> SqrtGradProcessor;
typedef GradProcessor<float, ChannelMax, ImageLab, ImageNoRemap> LabGradProcessor;

extern template class GradProcessor_NoSmooth<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
extern template class GradProcessor_NoSmooth<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
extern template class GradProcessor_NoSmooth<float, ChannelMax, ImageLab, ImageNoRemap>;
extern template class GradProcessor<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
extern template class GradProcessor<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
extern template class GradProcessor<float, ChannelMax, ImageLab, ImageNoRemap>;

}  // namespace ovra

#endif
