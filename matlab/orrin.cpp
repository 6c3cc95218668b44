// MEX entry point of the distance transform, in two forms chosen by the number of inputs:
//   [M, Ix, Iy] = orrin(score, ax, bx, ay, by)       the whole map onto itself;
//   [M, Ix, Iy] = orrin(score, ax, bx, ay, by, offx, offy, lenx, leny, step)
//                                                     at a sub-grid of positions.

#include <climits>

#include "dtargs.h"

using namespace ovra::mex;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 5 && nrhs != 10) mexErrMsgTxt("Wrong number of inputs");
    if (nlhs != 3) mexErrMsgTxt("Wrong number of outputs");
    if (!isRealDouble(prhs[0])) mexErrMsgTxt("Invalid input");
    const std::int64_t R = extent(prhs[0], 0), Q = extent(prhs[0], 1);
    if (nrhs == 10) {
        subgridTransform(plhs, prhs, R, Q);
        return;
    }

    // Positions are int32.
    if (R > INT_MAX || Q > INT_MAX) mexErrMsgTxt("Invalid input");
    const double ax = mxGetScalar(prhs[1]);
    const double bx = mxGetScalar(prhs[2]);
    const double ay = mxGetScalar(prhs[3]);
    const double by = mxGetScalar(prhs[4]);
    const mwSize dims[2] = {static_cast<mwSize>(R), static_cast<mwSize>(Q)};
    plhs[0] = mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL);
    plhs[1] = mxCreateNumericArray(2, dims, mxINT32_CLASS, mxREAL);
    plhs[2] = mxCreateNumericArray(2, dims, mxINT32_CLASS, mxREAL);
    if (R == 0 || Q == 0) return;
    MxBuffer<double> tmpM(R * Q);
    MxBuffer<std::int32_t> tmpRow(R * Q);
    MxBuffer<std::int32_t> tmpCol(R * Q);
    dtWhole(mxGetPr(prhs[0]), R, Q, ax, bx, ay, by, mxGetPr(plhs[0]),
            static_cast<std::int32_t*>(mxGetData(plhs[1])),
            static_cast<std::int32_t*>(mxGetData(plhs[2])), tmpM.get(), tmpRow.get(), tmpCol.get());
}
