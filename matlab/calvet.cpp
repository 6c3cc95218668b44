// MEX entry point of the sub-grid distance transform:
// [M, Ix, Iy] = calvet(score, ax, bx, ay, by, offx, offy, lenx, leny, step).

#include "dtargs.h"

using namespace ovra::mex;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 10) mexErrMsgTxt("Wrong number of inputs");
    if (nlhs != 3) mexErrMsgTxt("Wrong number of outputs");
    if (!isRealDouble(prhs[0])) mexErrMsgTxt("Invalid input");
    subgridTransform(plhs, prhs, static_cast<std::int64_t>(mxGetM(prhs[0])),
                     static_cast<std::int64_t>(mxGetN(prhs[0])));
}
