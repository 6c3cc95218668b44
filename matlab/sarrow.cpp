// MEX entry point of tri-linear interpolation of per-bin values at pixel colours:
// V = sarrow(image, quantization, posterior). image is N x 3 (RGB, 0 .. 255), quantization
// 1 x 3 or scalar bins per channel, posterior bins x K; V is N x K.

#include "colourargs.h"

using namespace ovra::mex;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 3) mexErrMsgTxt("3 input arguments required - image, quantization, posterior");
    if (nlhs > 1) mexErrMsgTxt("Too many output arguments.");
    std::int64_t N;
    const double* image =
        checkImage(prhs[0], "Incorrect image no real part or imaginary part present", &N);
    const QuantisationArg qa = checkQuantisation(prhs[1]);

    const mxArray* t = prhs[2];
    if (!mxIsDouble(t)) mexErrMsgTxt("posterior must be of type double.");
    // No table has more rows than a double counts exactly, so a grid too large to exist
    // fails here.
    if (static_cast<double>(mxGetM(t)) != qa.bins)
        mexErrMsgTxt("Number of rows in posterior must match product of quantization ");
    if (!hasRealDataOnly(t)) mexErrMsgTxt("Incorrect posterior matrix");
    const Quantisation qz = makeQuantisation(qa.q);
    const std::int64_t K = static_cast<std::int64_t>(mxGetN(t));

    plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(N), static_cast<mwSize>(K), mxREAL);
    if (plhs[0] == nullptr) mexErrMsgTxt("Not enough memory to allocate histogram matrix");
    if (N > 0 && K > 0) interpolateTable(image, N, qz, mxGetPr(t), K, mxGetPr(plhs[0]));
}
