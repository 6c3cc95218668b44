#ifndef OVRA_MEX_REDUCE_H
#define OVRA_MEX_REDUCE_H

// 2x reduction of multi-plane images with a 5-tap smoothing filter.

#include <cstdint>

namespace ovra {
namespace mex {

// Output extent of reducing extent: round(extent * 0.5), exact halves away from zero, or
// (halfDown) down, so 2k + 1 gives k + 1 or k.
std::int64_t reducedExtent(std::int64_t extent, bool halfDown);

// Filters every column of src (planes x width columns of sh values) to dh values centred on
// the even source rows and writes them transposed into dst (per plane, dh rows of width
// values). Requires dh >= 3 and dh equal to reducedExtent(sh, either rounding).
void reduce1dtran(const double* src, std::int64_t sh, double* dst, std::int64_t dh,
                  std::int64_t width, std::int64_t planes);

// Halves the H x W x P column-major image src into dst (outH x outW x P) through tmp
// (W * outH * P doubles). Requires outH >= 3 and outW >= 3.
void reduceImage(const double* src, std::int64_t height, std::int64_t width, std::int64_t planes,
                 double* dst, std::int64_t outHeight, std::int64_t outWidth, double* tmp);

}  // namespace mex
}  // namespace ovra

#endif
