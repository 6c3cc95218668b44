#ifndef OVRA_FUSIONMATH_H
#define OVRA_FUSIONMATH_H

#include <cstddef>

namespace ovra {
namespace fusionmath {

// The pair (yh, yl) of a divisor b for the vector division: yh = 1/b rounded to single
// precision, yl = the rest 1/b - yh rounded to single precision.
// The weight factor below which the fusion's vector lanes take a kernel term as tiny: such a
// term is left out where a sum provably absorbs it and formed exactly on scaled values where not.
// Every larger weight factor times a coordinate in the lanes' range (2^-20 .. 2^20) stays within
// the divisions' range below (at least 2^-98).
constexpr double kTinyWeight = 0x1p-78;
constexpr int kTinyWeightLog2 = -78;

struct Reciprocal {
    float yh, yl;
};
Reciprocal reciprocal(float b);

// True when the vector forms below can run here (AVX2 or AVX-512 present and allowed by
// simd::active(); they use the widest allowed).
bool available();

// out[i] = a[i] / b for i < n through the reciprocal pair of b (only when available(), else
// std::logic_error). Equals the single-precision quotient when b is normal
// with 2^-24 <= |b| <= 2^24 and a[i] is zero or 2^-100 <= |a[i]| <= 2^100 (a zero a[i] may
// give a zero of the other sign); other operands give no particular value.
void divide(const float* a, std::size_t n, float b, float* out);

// out[i] = a[i] / b for i < n in three steps from the reciprocal yh of b alone: q0 = a yh, the
// remainder r = a - q0 b, q0 + r yh, each rounded (only when available(), else
// std::logic_error). The single-precision quotient when shortDivisionExact(b) and a[i] and b lie
// in divide's ranges; for other divisors it may be a neighbour of it.
void divideShort(const float* a, std::size_t n, float b, float* out);

// Whether divideShort gives the single-precision quotient a / b for every a in divide's range
// (zero or 2^-100 <= |a| <= 2^100): checked against divide for every significand of a in
// [1, 2), which settles every a in that range since each step scales by powers of two there
// (about a millisecond). False for a b outside divide's range. Only when available(), else
// std::logic_error.
bool shortDivisionExact(float b);

// out[i] = exp(x[i]) for i < n within 2^-41 relative (only when available(), else
// std::logic_error; each unit has its own evaluation). exp(0) is 1 exactly, x < -700 gives
// exp(-700), x > 0 gives 1, a NaN stays a NaN.
void exp(const double* x, std::size_t n, double* out);

// out[i] = exp(-x[i] / 2) for i < n and x[i] in [0, 1400] whose half is exact, with the bits of
// exp of -x[i] / 2 (the fusion lanes' exponential of a squared distance); with w, w exp(-x[i] / 2)
// within 2^-41 and a unit in the last place (the lanes' weight factor of a block of one weight).
// Only when available(), as above.
void expNegHalf(const double* x, std::size_t n, double* out);
void expNegHalf(const double* x, std::size_t n, double w, double* out);

// For i < n: whether rounding v[i] to single precision might not give the rounding of
// every value within 4096 units in the last place of v[i] (v[i] that near the middle of two
// floats, subnormal floats included; |v[i]| >= 2^127; not a number), a margin well above the
// exponential's error. unsure[i] gets 1 or 0. Only when available(), as above.
void roundingUnsure(const double* v, std::size_t n, unsigned char* unsure);

}  // namespace fusionmath
}  // namespace ovra

#endif
