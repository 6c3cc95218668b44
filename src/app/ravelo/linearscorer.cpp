// The code of linearscorer.h: linear SVM scores of detection windows taken straight from the window
// descriptor's blocks, without assembling the window vectors.

#include "linearscorer.h"

#include <algorithm>
#include <cmath>

#include "ovra/exception.h"

LinearScorer::LinearScorer(const blitz::Array<double, 1>& w, double b, WinDesc& wd)
    : windesc(wd), bias(b) {
    if (static_cast<long>(w.numElements()) < static_cast<long>(wd.length))
        throw ovra::Exception("LinearScorer", "Fewer weights than window feature values");
    weights.resize(wd.length);
    scaledWeights.resize(wd.length);
    floatWeights.resize(wd.length);
    double largest = 0;
    for (int i = 0; i < wd.length; ++i) {
        weights[i] = w(w.lbound(0) + i);
        largest = std::max(largest, std::fabs(weights[i]));
    }
    // The level scores take float products and float sums per block. Weights far outside
    // 2^-64 .. 2^64 would overflow float (an infinity or NaN where the double sum is finite) or
    // lose their digits in its subnormal range: such weights are scaled by a power of two for
    // those sums, and the sums scaled back, which changes no rounding. Others stay as they are.
    if (largest > 0 && std::isfinite(largest)) {
        const int e = std::ilogb(largest);
        if (e > kWideExponent) shift = e - kWideExponent;
        if (e < -kWideExponent) shift = e + kWideExponent;
    }
    for (int i = 0; i < wd.length; ++i) {
        scaledWeights[i] = std::ldexp(weights[i], -shift);
        floatWeights[i] = static_cast<float>(scaledWeights[i]);
    }
}

float LinearScorer::operator()(const Pos& p) const {
    return static_cast<float>(windesc.dot(p, weights.data()) - bias);
}

void LinearScorer::operator()(const Pos* p, int n, float* out) const {
    if (n <= 0) return;
    sums.resize(n);
    windesc.score(p, n, floatWeights.data(), scaledWeights.data(), sums.data());
    if (shift == 0)  // (every model of ordinary weights: no call per window)
        for (int k = 0; k < n; ++k) out[k] = static_cast<float>(sums[k] - bias);
    else
        for (int k = 0; k < n; ++k) out[k] = static_cast<float>(std::ldexp(sums[k], shift) - bias);
}
