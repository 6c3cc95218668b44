#ifndef RAVELO_LINEARSCORER_H
#define RAVELO_LINEARSCORER_H

// Linear SVM scores of detection windows taken straight from the window descriptor's blocks,
// without assembling the window vectors.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <vector>

#include "descpipeline.h"

class LinearScorer {
public:
    typedef DescPipeline::WinDesc WinDesc;
    typedef blitz::TinyVector<int, 2> Pos;

    // w: the model's weights (at least windesc's feature length of them); b: its threshold.
    // The window descriptor must outlive the scorer. Throws ovra::Exception when w is too short.
    LinearScorer(const blitz::Array<double, 1>& w, double b, WinDesc& windesc);

    // Windows are scored in the image or level last given to the descriptor's preprocess.
    // float(sum over i of x(i) * w(i) - b) for the window vector x at p, the sum taken in double
    // in index order: the same value as the model's score of the assembled window vector.
    float operator()(const Pos& p) const;

    // The same for n windows at once (much faster): out[k] is the score of the window at p[k].
    // Windows of the level's window lattice (WinDesc::setWindowStride) are scored from the
    // level's block maps, with float products and per-block float sums: within 1e-5 x (sum of
    // |x(i) * w(i)| + |b|) of the sequential double sum, whatever the weights' magnitude.
    void operator()(const Pos* p, int n, float* out) const;

private:
    WinDesc& windesc;
    // Weights of magnitude within 2^-kWideExponent .. 2^kWideExponent are summed unscaled.
    static const int kWideExponent = 64;

    std::vector<double> weights;
    // weights * 2^-shift, in double and in float, for the level scores.
    std::vector<double> scaledWeights;
    std::vector<float> floatWeights;
    int shift = 0;
    double bias;
    mutable std::vector<double> sums;
};

#endif
