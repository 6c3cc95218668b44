#ifndef OVRA_MEX_COLOURARGS_H
#define OVRA_MEX_COLOURARGS_H

// Checks of the image and quantisation inputs shared by brannock and sarrow.

#include <climits>
#include <cstdint>

#include "core/colourhist.h"
#include "mexutil.h"

namespace ovra {
namespace mex {

// Real data stored full (a sparse matrix's data holds only its non-zeros), present unless the
// array is empty.
inline bool hasRealDataOnly(const mxArray* a) {
    return !mxIsComplex(a) && !mxIsSparse(a) &&
           (mxGetPr(a) != nullptr || mxGetNumberOfElements(a) == 0);
}

// The N x 3 image; dataMessage is the kernel's own text for missing or complex data.
inline const double* checkImage(const mxArray* im, const char* dataMessage, std::int64_t* N) {
    if (!mxIsDouble(im)) mexErrMsgTxt("Image must be of type double.");
    if (!hasRealDataOnly(im)) mexErrMsgTxt(dataMessage);
    if (mxGetN(im) != 3)
        mexErrMsgTxt("Image second dimension != 3 - only 3 channel images supported");
    *N = static_cast<std::int64_t>(mxGetM(im));
    return mxGetPr(im);
}

// Bins per channel as the caller gave them, and their product as a double (it may be too large
// for any array: such a grid is refused where its size is first needed).
struct QuantisationArg {
    std::int64_t q[3];
    double bins;
};

// The 1 x 3 or scalar quantisation, each count truncated; counts below 1 (or beyond an int)
// are refused.
inline QuantisationArg checkQuantisation(const mxArray* qm) {
    if (!mxIsDouble(qm)) mexErrMsgTxt("quantiz must be of type double.");
    if (!hasRealDataOnly(qm)) mexErrMsgTxt("Incorrect quantization matrix");
    if (mxGetM(qm) != 1 || (mxGetN(qm) != 1 && mxGetN(qm) != 3))
        mexErrMsgTxt("quantization matrix must be 1x3 matrix or scalar");
    const double* v = mxGetPr(qm);
    QuantisationArg a;
    for (int c = 0; c < 3; ++c)
        if (!truncateScalar(v[mxGetN(qm) == 3 ? c : 0], 1, INT_MAX, &a.q[c]) || a.q[c] < 1)
            mexErrMsgTxt("quantization values must be at least 1");
    a.bins =
        static_cast<double>(a.q[0]) * static_cast<double>(a.q[1]) * static_cast<double>(a.q[2]);
    return a;
}

}  // namespace mex
}  // namespace ovra

#endif
