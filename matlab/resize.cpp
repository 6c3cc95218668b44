// MEX entry point of area-weighted down-scaling: B = resize(A, factor), 0 < factor <= 1.

#include "core/resize.h"

#include <algorithm>
#include <cmath>

#include "mexutil.h"

using namespace ovra::mex;

namespace {

mxArray* resize(const mxArray* mxsrc, const mxArray* mxscale) {
    if (dimCount(mxsrc) != 3 || !isRealDouble(mxsrc)) mexErrMsgTxt("Invalid input");
    const std::int64_t H = extent(mxsrc, 0), W = extent(mxsrc, 1), P = extent(mxsrc, 2);
    const double factor = mxGetScalar(mxscale);
    // Written negated so that NaN, for which both comparisons are false, is refused too.
    if (!(factor > 0 && factor <= 1)) mexErrMsgTxt("Invalid scaling factor");

    // Rounding can give 0: H = 1 with factor 0.4 gives round(0.4) = 0, an empty array that is left
    // unfilled.
    const std::int64_t outDims[3] = {resizedExtent(H, factor), resizedExtent(W, factor), P};
    mxArray* out = createDoubleArray(3, outDims);
    if (outDims[0] > 0 && outDims[1] > 0 && P > 0) {
        // tmp holds the first pass's output, outHeight rows of W values per plane.
        MxBuffer<double> tmp(W * outDims[0] * P);
        // resizeImage rebuilds the weights in this one table for each pass, so it is sized for the
        // larger pass.
        MxBuffer<AlphaInfo> table(
            std::max(resizeTableCapacity(H, outDims[0]), resizeTableCapacity(W, outDims[1])));
        resizeImage(mxGetPr(mxsrc), H, W, P, mxGetPr(out), outDims[0], outDims[1], tmp.get(),
                    table.get());
    }
    return out;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2) mexErrMsgTxt("Wrong number of inputs");
    if (nlhs != 1) mexErrMsgTxt("Wrong number of outputs");
    plhs[0] = resize(prhs[0], prhs[1]);
}
