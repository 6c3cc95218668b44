#ifndef OVRA_MEX_CONVARGS_H
#define OVRA_MEX_CONVARGS_H

// Argument checks shared by the filter-bank convolution entry points:
// C = kernel(A, B, start, end) with A an H x W x F map and B a cell array of filters.

#include <cmath>
#include <cstdint>

#include "mexutil.h"

namespace ovra {
namespace mex {

struct ConvArgs {
    const double* map;
    std::int64_t H, W, F;
    const mxArray* bank;
    std::int64_t first, count;  // 0-based index of the first filter and number of filters
};

// Checks the counts, the map, the range and the bank, in this order; raises the kernel's
// messages through mexErrMsgTxt.
inline ConvArgs checkConvArgs(int nlhs, int nrhs, const mxArray* prhs[]) {
    if (nrhs != 4) mexErrMsgTxt("Wrong number of inputs");
    if (nlhs != 1) mexErrMsgTxt("Wrong number of outputs");
    const mxArray* A = prhs[0];
    if (dimCount(A) != 3 || !isRealDouble(A)) mexErrMsgTxt("Invalid input: A");

    // Compared as doubles, so that no value is converted outside the integer range.
    const double start = std::trunc(mxGetScalar(prhs[2]));
    const double end = std::trunc(mxGetScalar(prhs[3]));
    const double filters = static_cast<double>(mxGetNumberOfElements(prhs[1]));
    if (!(start >= 1 && start <= end && end <= filters)) mexErrMsgTxt("Invalid input: start/end");
    // The range is checked first, against the bank's element count whatever its class; a bank
    // that is not a cell array has no filters to take.
    if (!mxIsCell(prhs[1])) mexErrMsgTxt("Invalid input: B");

    ConvArgs a;
    a.map = mxGetPr(A);
    a.H = extent(A, 0);
    a.W = extent(A, 1);
    a.F = extent(A, 2);
    a.bank = prhs[1];
    a.first = static_cast<std::int64_t>(start) - 1;
    a.count = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start) + 1;
    return a;
}

// Checks filter k (0-based within the range) and returns it with its rows and columns.
inline const mxArray* checkFilter(const ConvArgs& a, std::int64_t k, std::int64_t* h,
                                  std::int64_t* w) {
    const mxArray* B = mxGetCell(a.bank, static_cast<mwIndex>(a.first + k));
    if (B == nullptr || dimCount(B) != 3 || !isRealDouble(B) || extent(B, 2) != a.F)
        mexErrMsgTxt("Invalid input: B");
    *h = extent(B, 0);
    *w = extent(B, 1);
    if (*h > a.H || *w > a.W) mexErrMsgTxt("Invalid input: B should be smaller than A");
    return B;
}

// A zero-filled response for a filter of h x w.
inline mxArray* createResponse(const ConvArgs& a, std::int64_t h, std::int64_t w) {
    const std::int64_t dims[2] = {a.H - h + 1, a.W - w + 1};
    return createDoubleArray(2, dims);
}

}  // namespace mex
}  // namespace ovra

#endif
