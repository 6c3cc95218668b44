#ifndef OVRA_NUMERICUTIL_H
#define OVRA_NUMERICUTIL_H

// Gaussian kernels and gamma correction.

#include <blitz/array.h>

namespace ovra {
namespace numericutil {

// Sampled, normalised Gaussian exp(-i^2 / sigma^2) for i = -r .. r with r = ceil(k * sigma);
// the result is indexed -r .. r, exactly symmetric and sums to 1 up to rounding.
// Expects sigma > 0 and k >= 1; otherwise the result is the single tap (1) at index 0.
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
