#ifndef OVRA_STRIPPROCESSOR_H
#define OVRA_STRIPPROCESSOR_H

// Strip preprocessors: per pixel, how strongly the Gaussian-smoothed image bends across a thin
// strip (bar) and in which direction, from its second differences Dxx, Dyy and Dxy.

#include <blitz/array.h>

#include <cmath>
#include <utility>

#include "ovra/gradprocessor.h"

namespace ovra {
namespace detail {

// Access to the float components of an element: a float has one, a colour vector three.
template <class T>
struct Components;
template <>
struct Components<float> {
    static const int count = 1;
    static float& at(float& v, int) { return v; }
    static float at(const float& v, int) { return v; }
};
template <int N>
struct Components<blitz::TinyVector<float, N>> {
    static const int count = N;
    static float& at(blitz::TinyVector<float, N>& v, int c) { return v[c]; }
    static float at(const blitz::TinyVector<float, N>& v, int c) { return v[c]; }
};

// Second difference of reach one: (next - 2 * here) + prev for floats, and
// (next + prev) - 2 * here per component for colour vectors.
inline float diff2(float next, float here, float prev) {
    return next - 2.0f * here + prev;
}
template <int N>
blitz::TinyVector<float, N> diff2(const blitz::TinyVector<float, N>& next,
                                  const blitz::TinyVector<float, N>& here,
                                  const blitz::TinyVector<float, N>& prev) {
    blitz::TinyVector<float, N> r;
    for (int c = 0; c < N; ++c) r[c] = (next[c] + prev[c]) - 2.0f * here[c];
    return r;
}

// The strip angle and magnitude of one pixel from its second differences, in single
// precision: theta = atan2(2 Dxy, Dyy - Dxx) / 2 (atan2 in double, rounded to float) and
// |((c c) Dxx - ((2 c) s) Dxy) + (s s) Dyy| with c = cos theta, s = sin theta.
inline void stripPixel(float dxx, float dyy, float dxy, float& theta, float& magnitude) {
    const float num = 2.0f * dxy;
    const float den = dyy - dxx;
    theta =
        static_cast<float>(std::atan2(static_cast<double>(num), static_cast<double>(den))) / 2.0f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    magnitude = std::fabs(((c * c) * dxx - ((2.0f * c) * s) * dxy) + (s * s) * dyy);
}

}  // namespace detail
}  // namespace ovra

namespace blitz {

// Second difference of reach one along one dimension: in(p + e) - 2 in(p) + in(p - e).
// Used with the stencil driver blitz::applyStencil(stencil, out, in), which writes only the
// positions one step away from both ends along the dimension.
struct CentralDerv2Order2 : ReachOneStencil {
    explicit CentralDerv2Order2(int dimension) : ReachOneStencil(dimension) {}

    template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8,
              class T9, class T10, class T11>
    void apply(T1& out, T2& in, T3, T4, T5, T6, T7, T8, T9, T10, T11) const {
        const long step = in.array().stride(dim);
        const auto* p = in.data();
        out = ovra::detail::diff2(p[step], p[0], p[-step]);
    }
};

}  // namespace blitz

namespace ovra {

// Strip magnitude and angle of an image smoothed by the kernel (x pass, then y pass, stretched
// borders), per component for colour: returns (magnitude, angle theta in radians,
// -pi/2 .. pi/2), new arrays with the image's index range.  The second differences take their
// first and last lines from their inner neighbours; along a dimension shorter than 3 pixels
// the differences along it are 0 (and so is Dxy).
template <class T, class K>
std::pair<blitz::Array<T, 2>, blitz::Array<T, 2>> strip(const blitz::Array<T, 2>& image,
                                                        const blitz::Array<K, 1>& kernel) {
    typedef detail::Components<T> Comp;
    blitz::Array<T, 2> a(image.lbound(), image.extent()), b(image.lbound(), image.extent()),
        c(image.lbound(), image.extent()), s(image.lbound(), image.extent());
    blitz::Array<T, 2> theta(image.lbound(), image.extent());
    if (image.numElements() == 0) return std::make_pair(s, theta);

    blitz::ConvolveExact<blitz::CPolicy_Stretch> conv;
    conv.dim1(image, kernel, a);
    conv.dim2(a, kernel, s);
    // First difference along x, then along y of it: the mixed difference (not halved).
    blitz::applyStencil(blitz::CentralDerv1Order2(0), a, s);
    detail::finishBorders(a, 0);
    blitz::applyStencil(blitz::CentralDerv1Order2(1), b, a);
    detail::finishBorders(b, 1);
    // Second differences: Dxx into a, Dyy into c.
    blitz::applyStencil(blitz::CentralDerv2Order2(0), a, s);
    blitz::applyStencil(blitz::CentralDerv2Order2(1), c, s);
    detail::finishBorders(a, 0);
    detail::finishBorders(c, 1);

    for (int x = image.lbound(0); x <= image.ubound(0); ++x)
        for (int y = image.lbound(1); y <= image.ubound(1); ++y) {
            const T dxx = a(x, y), dxy = b(x, y), dyy = c(x, y);
            T t, m;
            for (int k = 0; k < Comp::count; ++k)
                detail::stripPixel(Comp::at(dxx, k), Comp::at(dyy, k), Comp::at(dxy, k),
                                   Comp::at(t, k), Comp::at(m, k));
            theta(x, y) = t;
            s(x, y) = m;
        }
    return std::make_pair(s, theta);
}

// The second-derivative ("Strip") preprocessor.  Orientations always lie on the half circle,
// 0 .. 179, whatever the full-circle option says.
template <class T, class ChannelPolicy, class RemapPolicy, class PostRemapPolicy>
class StripProcessor : public DescPrePostProcessor<T, ChannelPolicy, RemapPolicy, PostRemapPolicy> {
    typedef DescPrePostProcessor<T, ChannelPolicy, RemapPolicy, PostRemapPolicy> Base;

public:
    typedef typename DescProcessor<T>::InfoType InfoType;
    typedef typename DescProcessor<T>::ColorImage ColorImage;
    typedef typename DescProcessor<T>::GreyImage GreyImage;

    // scale: the smoothing scale (the programs pass gscale, at least 0.001); the kernel is
    // convGauss(scale, 3).  Throws convGauss's error for a scale whose kernel would be wider than
    // the largest image; nothing else is validated.
    explicit StripProcessor(float scale, ChannelPolicy channel = ChannelPolicy(),
                            RemapPolicy remap = RemapPolicy(),
                            PostRemapPolicy postRemap = PostRemapPolicy())
        : Base(channel, remap, postRemap),
          scale(scale),
          kernel(numericutil::convGauss<T>(scale, 3)) {}

    InfoType operator()(const ColorImage& image) const override {
        ColorImage remapped = this->remapPolicy(image);
        std::pair<ColorImage, ColorImage> mt = strip(remapped, kernel);
        GreyImage magnitude(image.lbound(), image.extent());
        blitz::Array<int, 2> orientation(image.lbound(), image.extent());
        for (int x = image.lbound(0); x <= image.ubound(0); ++x)
            for (int y = image.lbound(1); y <= image.ubound(1); ++y) {
                const typename DescProcessor<T>::ColorType& m = mt.first(x, y);
                const int k = ChannelMax::maxChannel(m);
                magnitude(x, y) = m[k];
                orientation(x, y) = foldOrientation(orientationOf(mt.second(x, y)[k]));
            }
        return InfoType(magnitude, orientation);
    }
    // Grey images: the same conversion and fold as colour images.
    InfoType operator()(const GreyImage& image) const override {
        GreyImage remapped = this->remapPolicy(image);
        std::pair<GreyImage, GreyImage> mt = strip(remapped, kernel);
        blitz::Array<int, 2> orientation(image.lbound(), image.extent());
        for (int x = image.lbound(0); x <= image.ubound(0); ++x)
            for (int y = image.lbound(1); y <= image.ubound(1); ++y)
                orientation(x, y) = foldOrientation(orientationOf(mt.second(x, y)));
        return InfoType(mt.first, orientation);
    }
    std::string toString() const override { return withScale(Base::toString(), scale); }
    int toMethod() const override { return 0x01000003 | (RemapCode<RemapPolicy>::value << 16); }
    void print(BiOStream& os) const override { writeCodeAndScale(os, toMethod(), scale); }
    using DescProcessor<T>::print;
    std::string name() const override { return "Strip"; }

    float getScale() const { return scale; }
    const blitz::Array<T, 1>& getKernel() const { return kernel; }

protected:
    float scale;
    blitz::Array<T, 1> kernel;
};

typedef StripProcessor<float, ChannelMax, ImageNoRemap, ImageNoRemap> RGBStripProcessor;
typedef StripProcessor<float, ChannelMax, ImageSqrtRemap, ImageNoRemap> SqrtStripProcessor;
typedef StripProcessor<float, ChannelMax, ImageLab, ImageNoRemap> LabStripProcessor;

extern template class StripProcessor<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
extern template class StripProcessor<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
extern template class StripProcessor<float, ChannelMax, ImageLab, ImageNoRemap>;

}  // namespace ovra

#endif
