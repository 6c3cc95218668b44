// MEX entry point of all-pairs squared distances: Dist = morvid(X, Y), X d x m and Y d x n;
// Dist(i, j) is the squared Euclidean distance of column i of X to column j of Y.

#include "core/pairwise.h"
#include "pairargs.h"

using namespace ovra::mex;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    checkPairArgs(nlhs, nrhs, prhs);
    const std::int64_t d = static_cast<std::int64_t>(mxGetM(prhs[0]));
    const std::int64_t m = static_cast<std::int64_t>(mxGetN(prhs[0]));
    const std::int64_t n = static_cast<std::int64_t>(mxGetN(prhs[1]));
    plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL);
    if (m > 0 && n > 0)
        squaredDistances(mxGetPr(prhs[0]), d, m, mxGetPr(prhs[1]), n, mxGetPr(plhs[0]));
}
