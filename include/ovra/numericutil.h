#ifndef OVRA_NUMERICUTIL_H
#define OVRA_NUMERICUTIL_H

// Gaussian kernels and gamma correction.

#include <blitz/array.h>

#include <cmath>

namespace ovra {
namespace numericutil {

// Largest radius of a Gaussian kernel: the largest image extent (32767 pixels per dimension).
// A wider kernel reaches past every image it could be applied to.
const int kMaxGaussRadius = 32767;

// Radius ceil(k * sigma) of the kernel of convGauss (the product taken in T), in double so that
// no value overflows: 0 when sigma is not above 0 (NaN included) or k is below 1; infinite for
// an infinite sigma.
template <typename T>
double gaussRadius(T sigma, int k) {
    if (!(sigma > T(0)) || k < 1) return 0.0;
    return std::ceil(static_cast<double>(sigma * T(k)));
}

// Sampled, normalised Gaussian exp(-i^2 / sigma^2) for i = -r .. r with r = ceil(k * sigma);
// the result is indexed -r .. r, exactly symmetric and sums to 1 up to rounding.
// Expects sigma > 0 and k >= 1; otherwise the result is the single tap (1) at index 0.
// Throws ovra::Exception at "convGauss", before allocating, when r exceeds kMaxGaussRadius.
// Instance for T = float.
template <typename T>
blitz::Array<T, 1> convGauss(T sigma, int k);

// The same as convGauss.
template <typename T>
blitz::Array<T, 1> discreteGauss(T sigma, int k) {
    return convGauss<T>(sigma, k);
}

extern template blitz::Array<float, 1> convGauss<float>(float, int);

}  // namespace numericutil

namespace detail {

// |v|^g: the sign of v is dropped.
double gammaCorrection(double v, double g);

// r * (v / r)^g for v >= 0, -r * (-v / r)^g for v < 0: keeps the sign, r maps onto itself.
double gammaCorrection(double v, double g, double r);

}  // namespace detail
}  // namespace ovra

#endif
