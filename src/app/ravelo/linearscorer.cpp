// The code of linearscorer.h: linear SVM scores of detection windows taken straight from the window
// descriptor's blocks, without assembling the window vectors.

#include "linearscorer.h"

#include "ovra/exception.h"

LinearScorer::LinearScorer(const blitz::Array<double, 1>& w, double b, WinDesc& wd)
    : windesc(wd), bias(b) {
    if (static_cast<long>(w.numElements()) < static_cast<long>(wd.length))
        throw ovra::Exception("LinearScorer", "Fewer weights than window feature values");
    weights.resize(wd.length);
    floatWeights.resize(wd.length);
    for (int i = 0; i < wd.length; ++i) {
        weights[i] = w(w.lbound(0) + i);
        floatWeights[i] = static_cast<float>(weights[i]);
    }
}

float LinearScorer::operator()(const Pos& p) const {
    return static_cast<float>(windesc.dot(p, weights.data()) - bias);
}

void LinearScorer::operator()(const Pos* p, int n, float* out) const {
    if (n <= 0) return;
    sums.resize(n);
    windesc.score(p, n, floatWeights.data(), weights.data(), sums.data());
    for (int k = 0; k < n; ++k) out[k] = static_cast<float>(sums[k] - bias);
}
