#ifndef OVRA_MEX_DISTANCE_H
#define OVRA_MEX_DISTANCE_H

// Generalised distance transforms of score maps under a quadratic cost, computed separably
// (along every column, then along every row of the result), with the arg-min positions.
// Maps are column-major; positions are 0-based here.

#include <cstdint>

namespace ovra {
namespace mex {

// Recursive line transform: for every d in 0 .. n-1 the source s minimising
// a * (d - s)^2 + f(s) + b * (d - s) (lowest s on ties; a cost that is not a number only
// where every source's is). f is read with srcStride; the
// minimum and s are written with dstStride. Nothing is touched for n == 0.
void dtRecursive1d(const double* f, std::int64_t srcStride, double* dst, std::int32_t* pos,
                   std::int64_t dstStride, std::int64_t n, double a, double b);

// Whole-map transform of the R x Q map (both extents below 2^31): M, Ix and Iy are R x Q,
// positions 1-based. tmpM (R * Q), tmpRow and tmpCol (R * Q each) are scratch.
void dtWhole(const double* score, std::int64_t R, std::int64_t Q, double ax, double bx, double ay,
             double by, double* M, std::int32_t* Ix, std::int32_t* Iy, double* tmpM,
             std::int32_t* tmpRow, std::int32_t* tmpCol);

// Lower-envelope line transform evaluated at m positions s0, s0 + t, ...: value
// a * (p - v)^2 + b * (p - v) + f(v) of the envelope segment holding p, and v. Envelope
// boundaries are single precision. a == 0 takes the minimum over all sources directly.
// Infinite costs: the envelope holds only the sources of -inf when there are any, else all
// but those of +inf and those not a number (source 0 alone when no other is left); with
// a == 0 too, a score that is not a number is taken only where every one is.
// v (n ints) and z (n + 1 floats) are scratch. Nothing is touched for n == 0.
void dtEnvelope1d(const double* f, std::int64_t srcStride, std::int64_t n, double a, double b,
                  std::int64_t s0, std::int64_t m, std::int64_t t, double* dst, std::int32_t* pos,
                  std::int64_t dstStride, std::int32_t* v, float* z);

// Sub-grid transform of the R x Q map (both below 2^31, neither 0) at leny x lenx outputs;
// output (i, j) belongs to source row offy - 1 + i * step and column offx - 1 + j * step
// (offsets 1-based). The coefficients are negated for the envelope. M, Ix, Iy are
// leny x lenx, positions 1-based. tmpM and tmpRow hold leny * Q values; v and z
// max(R, Q) and max(R, Q) + 1.
void dtSubgrid(const double* score, std::int64_t R, std::int64_t Q, double ax, double bx, double ay,
               double by, std::int64_t offx, std::int64_t offy, std::int64_t lenx,
               std::int64_t leny, std::int64_t step, double* M, std::int32_t* Ix, std::int32_t* Iy,
               double* tmpM, std::int32_t* tmpRow, std::int32_t* v, float* z);

}  // namespace mex
}  // namespace ovra

#endif
