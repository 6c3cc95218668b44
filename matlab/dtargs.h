#ifndef OVRA_MEX_DTARGS_H
#define OVRA_MEX_DTARGS_H

// The sub-grid distance transform call shared by calvet and the 10-input form of orrin:
// [M, Ix, Iy] = f(score, ax, bx, ay, by, offx, offy, lenx, leny, step).

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/distance.h"
#include "mexutil.h"

namespace ovra {
namespace mex {

inline mxArray* createInt32Matrix(std::int64_t m, std::int64_t n) {
    return mxCreateNumericMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxINT32_CLASS,
                                 mxREAL);
}

// R and Q are the score's rows and columns; the counts nlhs/nrhs have been checked.
inline void subgridTransform(mxArray* plhs[], const mxArray* prhs[], std::int64_t R,
                             std::int64_t Q) {
    const double* score = mxGetPr(prhs[0]);
    const double ax = mxGetScalar(prhs[1]);
    const double bx = mxGetScalar(prhs[2]);
    const double ay = mxGetScalar(prhs[3]);
    const double by = mxGetScalar(prhs[4]);
    // Offsets, counts and the step become integers: values that no int holds are refused,
    // counts below 1 give empty outputs.
    std::int64_t ints[5];
    for (int i = 0; i < 5; ++i)
        if (!truncateScalar(mxGetScalar(prhs[5 + i]), INT_MIN, INT_MAX, &ints[i]))
            mexErrMsgTxt("Invalid input");
    const std::int64_t offx = ints[0], offy = ints[1];
    const std::int64_t lenx = std::max<std::int64_t>(ints[2], 0);
    const std::int64_t leny = std::max<std::int64_t>(ints[3], 0);
    const std::int64_t step = ints[4];
    const bool empty = lenx == 0 || leny == 0;
    // Positions are int32; an empty map has no source to give them.
    if (R > INT_MAX || Q > INT_MAX || (!empty && (R == 0 || Q == 0))) mexErrMsgTxt("Invalid input");
    // The counts choose the outputs' size (8 bytes a value in M, 4 in Ix and Iy).
    if (!outputFits(static_cast<double>(lenx) * static_cast<double>(leny), sizeof(double)))
        mexErrMsgTxt("Invalid input");
    // They also choose the column pass's scratch, leny x Q values (and as many row positions),
    // which for a map of many columns is far larger than the outputs: the rows beyond the
    // map's own R are held to the same bound.
    if (!empty && !outputFits(static_cast<double>(std::max<std::int64_t>(leny - R, 0)) *
                                  static_cast<double>(Q),
                              sizeof(double)))
        mexErrMsgTxt("Invalid input");

    plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(leny), static_cast<mwSize>(lenx), mxREAL);
    plhs[1] = createInt32Matrix(leny, lenx);
    plhs[2] = createInt32Matrix(leny, lenx);
    if (empty) return;
    MxBuffer<double> tmpM(leny * Q);
    MxBuffer<std::int32_t> tmpRow(leny * Q);
    MxBuffer<std::int32_t> v(std::max(R, Q));
    MxBuffer<float> z(std::max(R, Q) + 1);
    dtSubgrid(score, R, Q, ax, bx, ay, by, offx, offy, lenx, leny, step, mxGetPr(plhs[0]),
              static_cast<std::int32_t*>(mxGetData(plhs[1])),
              static_cast<std::int32_t*>(mxGetData(plhs[2])), tmpM.get(), tmpRow.get(), v.get(),
              z.get());
}

}  // namespace mex
}  // namespace ovra

#endif
