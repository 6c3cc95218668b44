// MEX entry point of the cell feature map: F = features(im, sbin).
// Build with FEATURES_CHANNELS=31 for the 31-channel form, which also rounds exact halves of
// the cell counts down.

#include "core/features.h"

#include <algorithm>
#include <cmath>

#include "mexutil.h"

#ifndef FEATURES_CHANNELS
#define FEATURES_CHANNELS 32
#endif

using namespace ovra::mex;

namespace {

mxArray* process(const mxArray* mxim, const mxArray* mxsbin) {
    if (dimCount(mxim) != 3 || extent(mxim, 2) != 3 || !isRealDouble(mxim))
        mexErrMsgTxt("Invalid input");
    const std::int64_t H = extent(mxim, 0), W = extent(mxim, 1);

    const double s = std::trunc(mxGetScalar(mxsbin));
    if (!(s >= 1)) mexErrMsgTxt("Invalid cell size");
    // Any cell larger than twice the image gives zero cells, so larger values change nothing.
    const double cap = 2.0 * static_cast<double>(std::max(H, W)) + 2.0;
    const std::int64_t sbin = static_cast<std::int64_t>(std::min(s, cap));

    const Rounding mode = FEATURES_CHANNELS == 31 ? Rounding::HalfDown : Rounding::HalfAway;
    const FeatureDims d = featureDims(H, W, sbin, FEATURES_CHANNELS, mode);
    const std::int64_t outDims[3] = {d.outRows, d.outCols, d.channels};
    mxArray* out = createDoubleArray(3, outDims);
    if (d.outRows > 0 && d.outCols > 0) {
        MxBuffer<double> hist(d.cellRows * d.cellCols * 18);
        MxBuffer<double> energy(d.cellRows * d.cellCols);
        computeFeatures(mxGetPr(mxim), H, W, sbin, d, hist.get(), energy.get(), mxGetPr(out));
    }
    return out;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2) mexErrMsgTxt("Wrong number of inputs");
    if (nlhs != 1) mexErrMsgTxt("Wrong number of outputs");
    plhs[0] = process(prhs[0], prhs[1]);
}
