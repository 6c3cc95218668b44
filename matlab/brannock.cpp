// MEX entry point of tri-linear colour-histogram voting:
// [H, centres] = brannock(image, quantization [, weights]). image is N x 3 (RGB, 0 .. 255),
// quantization 1 x 3 or scalar bins per channel, weights N x K; H is bins x K and centres
// bins x 3.

#include "colourargs.h"

using namespace ovra::mex;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2 && nrhs != 3)
        mexErrMsgTxt("2[3] input arguments required - image, quantization, [weights]");
    if (nlhs > 2) mexErrMsgTxt("Too many output arguments.");
    std::int64_t N;
    const double* image = checkImage(prhs[0], "Incorrect image no real part present", &N);
    const QuantisationArg qa = checkQuantisation(prhs[1]);

    const double* weights = nullptr;
    std::int64_t K = 1;
    if (nrhs == 3) {
        const mxArray* w = prhs[2];
        if (!mxIsDouble(w)) mexErrMsgTxt("weights must be of type double.");
        if (static_cast<std::int64_t>(mxGetM(w)) != N)
            mexErrMsgTxt(
                "Incorrect size of weights matrix - number of entries in each weight channel "
                "must match number of pixels in the image");
        if (!hasRealDataOnly(w)) mexErrMsgTxt("Incorrect weights matrix");
        weights = mxGetPr(w);
        K = static_cast<std::int64_t>(mxGetN(w));
    }

    // The quantisation chooses the outputs' size: bins x K values, and bins x 3 centres. No
    // histogram of more than 2^52 bins can exist, not even one without weight columns.
    const double bins = qa.bins;
    if (bins > 4503599627370496.0 || !outputFits(bins * static_cast<double>(K), sizeof(double)) ||
        (nlhs == 2 && !outputFits(bins * 3.0, sizeof(double))))
        mexErrMsgTxt("Not enough memory to allocate histogram matrix");
    const Quantisation qz = makeQuantisation(qa.q);
    plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(qz.bins), static_cast<mwSize>(K), mxREAL);
    if (plhs[0] == nullptr) mexErrMsgTxt("Not enough memory to allocate histogram matrix");
    if (N > 0 && K > 0) voteHistogram(image, N, qz, weights, K, mxGetPr(plhs[0]));
    if (nlhs == 2) {
        plhs[1] = mxCreateDoubleMatrix(static_cast<mwSize>(qz.bins), 3, mxREAL);
        binCentres(qz, mxGetPr(plhs[1]));
    }
}
