// MEX entry point of the unnormalised Gaussian log-density: L = quintel(X, MU, IS, K) gives
// log(K) - 0.5 * (x - MU)' * IS * (x - MU) for every column x of X (D x N). Bad inputs are
// described on standard output before the error is raised.

#include <cstdio>

#include "core/pairwise.h"
#include "mexutil.h"

using namespace ovra::mex;

namespace {

void displayDims(const char* name, const mwSize* extents, std::int64_t count) {
    std::printf("%s is [ %lld", name, static_cast<long long>(extents[0]));
    for (std::int64_t i = 1; i < count; ++i)
        std::printf(" x %lld", static_cast<long long>(extents[i]));
    std::printf(" ]\n");
    std::fflush(stdout);
}

void displayDims(const char* name, const mxArray* a) {
    displayDims(name, mxGetDimensions(a), static_cast<std::int64_t>(mxGetNumberOfDimensions(a)));
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 4) mexErrMsgTxt("4 input arguments expected.");
    if (nlhs != 1) mexErrMsgTxt("1 output argument expected.");
    for (int i = 0; i < 4; ++i) {
        const mxArray* a = prhs[i];
        const bool isDouble = mxIsDouble(a), isComplex = mxIsComplex(a);
        const long long ndims = static_cast<long long>(mxGetNumberOfDimensions(a));
        // A sparse matrix's data holds only its non-zeros: refused, and said so in the line.
        const bool isSparse = mxIsSparse(a);
        if (!isDouble || isComplex || ndims != 2 || isSparse) {
            std::printf(
                "??? Input %d is not a real double matrix with %d dimension(s): "
                "{double==%d,complex==%d,ndims==%lld%s}\n",
                i, 2, isDouble ? 1 : 0, isComplex ? 1 : 0, ndims, isSparse ? ",sparse==1" : "");
            std::fflush(stdout);
            mexErrMsgTxt("Error as above");
        }
    }
    const mxArray *X = prhs[0], *MU = prhs[1], *IS = prhs[2], *K = prhs[3];
    const std::int64_t D = static_cast<std::int64_t>(mxGetM(X));
    const std::int64_t N = static_cast<std::int64_t>(mxGetN(X));
    auto rows = [](const mxArray* a) { return static_cast<std::int64_t>(mxGetM(a)); };
    auto cols = [](const mxArray* a) { return static_cast<std::int64_t>(mxGetN(a)); };
    if (rows(MU) != D || cols(MU) != 1 || rows(IS) != D || cols(IS) != D || rows(K) != 1 ||
        cols(K) != 1) {
        std::printf("D: %lld\n", static_cast<long long>(D));
        std::printf("N: %lld\n", static_cast<long long>(N));
        std::fflush(stdout);
        displayDims("X", X);
        displayDims("MU", MU);
        displayDims("IS", IS);
        displayDims("K", K);
        mexErrMsgTxt("Input dimensions are not consistent.");
    }
    plhs[0] = mxCreateDoubleMatrix(1, static_cast<mwSize>(N), mxREAL);
    if (N == 0) return;
    MxBuffer<double> tmp(D);
    logDensity(mxGetPr(X), D, N, mxGetPr(MU), mxGetPr(IS), mxGetPr(K)[0], mxGetPr(plhs[0]),
               tmp.get());
}
