// MEX entry point of all-pairs box overlap: R = falvey(X, Y), X 4 x m and Y 4 x n boxes
// (x1, y1, x2, y2) per column (further rows are ignored); R(i, j) is the intersection over
// union of box i of X and box j of Y.

#include "core/pairwise.h"
#include "pairargs.h"

using namespace ovra::mex;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    checkPairArgs(nlhs, nrhs, prhs);
    const std::int64_t d = static_cast<std::int64_t>(mxGetM(prhs[0]));
    const std::int64_t m = static_cast<std::int64_t>(mxGetN(prhs[0]));
    const std::int64_t n = static_cast<std::int64_t>(mxGetN(prhs[1]));
    if (d < 4) mexErrMsgTxt("input 1 (X) must have at least 4 rows (x1, y1, x2, y2)");
    plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL);
    if (m > 0 && n > 0) boxOverlap(mxGetPr(prhs[0]), d, m, mxGetPr(prhs[1]), n, mxGetPr(plhs[0]));
}
