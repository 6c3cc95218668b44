#ifndef OVRA_MEX_PAIRARGS_H
#define OVRA_MEX_PAIRARGS_H

// Checks shared by the all-pairs kernels: R = f(X, Y) with X d x m and Y d x n real double
// matrices.

#include "mexutil.h"

namespace ovra {
namespace mex {

// Real, two-dimensional and stored full (a sparse matrix's data holds only its non-zeros).
inline bool isRealDoubleMatrix(const mxArray* a) {
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a) &&
           mxGetNumberOfDimensions(a) == 2;
}

inline void checkPairArgs(int nlhs, int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2) mexErrMsgTxt("two input arguments expected.");
    if (nlhs != 1) mexErrMsgTxt("one output arguments expected.");
    if (!isRealDoubleMatrix(prhs[0])) mexErrMsgTxt("input 1 (X) must be a real double matrix");
    if (!isRealDoubleMatrix(prhs[1]) || mxGetM(prhs[1]) != mxGetM(prhs[0]))
        mexErrMsgTxt("input 2 (Y) must be a real double matrix compatible with input 1 (X)");
}

}  // namespace mex
}  // namespace ovra

#endif
