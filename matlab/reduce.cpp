// MEX entry point of 2x reduction: B = reduce(A). Build with REDUCE_HALF_DOWN=1 for the form
// that rounds odd extents down (2k + 1 gives k).

#include "core/reduce.h"

#include "mexutil.h"

#ifndef REDUCE_HALF_DOWN
#define REDUCE_HALF_DOWN 0
#endif

using namespace ovra::mex;

namespace {

mxArray* reduce(const mxArray* mxsrc) {
    if (dimCount(mxsrc) != 3 || !isRealDouble(mxsrc)) mexErrMsgTxt("Invalid input");
    const std::int64_t H = extent(mxsrc, 0), W = extent(mxsrc, 1), P = extent(mxsrc, 2);
    const std::int64_t outDims[3] = {reducedExtent(H, REDUCE_HALF_DOWN),
                                     reducedExtent(W, REDUCE_HALF_DOWN), P};
    // The edge rows of the filter need at least 3 output rows and columns.
    if (outDims[0] < 3 || outDims[1] < 3) mexErrMsgTxt("Invalid input");

    mxArray* out = createDoubleArray(3, outDims);
    if (P > 0) {
        MxBuffer<double> tmp(W * outDims[0] * P);
        reduceImage(mxGetPr(mxsrc), H, W, P, mxGetPr(out), outDims[0], outDims[1], tmp.get());
    }
    return out;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 1) mexErrMsgTxt("Wrong number of inputs");
    if (nlhs != 1) mexErrMsgTxt("Wrong number of outputs");
    plhs[0] = reduce(prhs[0]);
}
