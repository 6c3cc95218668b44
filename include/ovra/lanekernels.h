#ifndef OVRA_LANEKERNELS_H
#define OVRA_LANEKERNELS_H

// Arithmetic over "lanes": many blocks (or windows) side by side, value i of lane k stored at
// i * stride + k. Every lane does exactly the operations of the plain one-block loop, in the same
// order, so the vector unit that runs a kernel (SSE2, AVX2 or AVX-512, simd::active()) never
// changes a bit of the result.

#include "ovra/cpudispatch.h"

namespace ovra {
namespace lanes {

// Block normalisation by lanes, the same arithmetic as the normaliser classes: method 0 none,
// 1 L1, 2 L2, 3 L2-Hys (maxvalue, second epsilon hyseps), 4 L1 then square root. eps is the
// normaliser's epsilon (the kernels multiply it by the length as the classes do).
struct NormParams {
    int method;
    float eps;
    float maxvalue;
    float hyseps;
};

struct Kernels {
    // Normalises `lanes` vectors of `length` values (value i of lane k at v[i * stride + k]) as
    // p says; q holds 2 * `lanes` doubles of scratch. Sums run over i in order, in double.
    void (*normalise)(float* v, int length, long stride, int lanes, const NormParams& p, double* q);
    // Linear scores of `lanes` windows, slot by slot: for each slot s (in order) the float sum
    // over i (in order) of float(w[s * length + i] * slots[s][i * stride + k]) is added, in
    // double, to acc[k]; slots[s] + k is read for k < lanes only.
    void (*slotScores)(const float* const* slots, const float* w, int nslots, int length,
                       long stride, int lanes, double* acc);
    // Weighted sums of `terms` arrays: dst[p * dstPlane + j] = the float sum, from +0 and in
    // term order, of float(w[t] * src[t][p * srcPlane + j]) over t < terms, for p < planes and
    // j < n (every value 0 when terms is 0). dst must not overlap any src.
    void (*termSums)(float* dst, long dstPlane, const float* const* src, long srcPlane,
                     const float* w, int terms, int planes, int n);
    // Two weighted sums over shared terms, each term's values read once: dst0[j] (dst1[j]) is
    // the float sum, from +0 and in term order, of float(w0[t] * src[t][j]) (w1[t]) over the
    // terms whose use[t] has bit 0 (bit 1) set, for j < n. dst0, dst1 and the srcs must not
    // overlap.
    void (*termSums2)(float* dst0, float* dst1, const float* const* src, const float* w0,
                      const float* w1, const unsigned char* use, int terms, int n);
};

// The kernels of one vector unit (simd::Level); throws ovra::Exception at "lanes::kernels" when
// this build or machine lacks it.
const Kernels& kernels(simd::Level level);

// The kernels of simd::active().
const Kernels& kernels();

}  // namespace lanes
}  // namespace ovra

#endif
