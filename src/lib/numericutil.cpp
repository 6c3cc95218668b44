// The code of ovra/numericutil.h: Gaussian kernels and gamma correction.

#include "ovra/numericutil.h"

#include <cmath>
#include <sstream>

#include "ovra/exception.h"

namespace ovra {
namespace numericutil {

template <typename T>
blitz::Array<T, 1> convGauss(T sigma, int k) {
    const double radius = gaussRadius(sigma, k);
    if (!(radius <= kMaxGaussRadius)) {
        std::ostringstream msg;
        msg << "Gaussian kernel of scale " << sigma << " has radius " << radius
            << ", more than the largest image extent " << kMaxGaussRadius;
        throw Exception("convGauss", msg.str());
    }
    if (!(sigma > T(0)) || k < 1) {
        // Outside what the kernel is defined for: the identity kernel.
        blitz::Array<T, 1> identity(blitz::Range(0, 0));
        identity = T(1);
        return identity;
    }
    const int r = static_cast<int>(radius);
    blitz::Array<T, 1> kernel(blitz::Range(-r, r));
    const T sigma2 = sigma * sigma;
    for (int i = -r; i < 0; ++i) kernel(i) = std::exp(-T(static_cast<long long>(i) * i) / sigma2);
    // exp(-0 / sigma^2) is 1; written out, since for a sigma whose square underflows to 0 the
    // quotient would be 0 / 0.
    kernel(0) = T(1);
    for (int i = 1; i <= r; ++i) kernel(i) = kernel(-i);
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) sum += kernel(i);
    const T total = T(sum);
    for (int i = -r; i <= r; ++i) kernel(i) = kernel(i) / total;
    return kernel;
}

template blitz::Array<float, 1> convGauss<float>(float, int);

}  // namespace numericutil

namespace detail {

double gammaCorrection(double v, double g) {
    return v >= 0 ? std::pow(v, g) : std::pow(-v, g);
}

double gammaCorrection(double v, double g, double r) {
    return v >= 0 ? r * std::pow(v / r, g) : -r * std::pow(-v / r, g);
}

}  // namespace detail
}  // namespace ovra
