#ifndef OVRA_MEX_RESIZE_H
#define OVRA_MEX_RESIZE_H

// Area-weighted (box) down-scaling of multi-plane images by a factor of at most 1.

#include <cstdint>

namespace ovra {
namespace mex {

// One resampling weight: destination[x + di] += alpha * column[si].
struct AlphaInfo {
    std::int64_t si;
    std::int64_t di;
    double alpha;
};

// Upper bound of the weights one pass builds for sh source and dh destination rows.
std::int64_t resizeTableCapacity(std::int64_t sh, std::int64_t dh);

// Filters every column of src (planes x width columns of sh values) down to dh values and
// writes them transposed into dst (per plane, dh rows of width values: element (x, y) at
// x + y * width). The weights come from the ratio dh / sh. table holds at least
// resizeTableCapacity(sh, dh) entries. Requires 0 < dh <= sh.
void resize1dtran(const double* src, std::int64_t sh, double* dst, std::int64_t dh,
                  std::int64_t width, std::int64_t planes, AlphaInfo* table);

// Output extent round(extent * factor) for 0 < factor <= 1 (halves away from zero).
std::int64_t resizedExtent(std::int64_t extent, double factor);

// Scales the H x W x P column-major image src to outH x outW x P into dst, through the
// intermediate tmp (W * outH * P doubles) and table (resizeTableCapacity of the larger pass).
// An empty output (outH or outW 0) is left untouched.
void resizeImage(const double* src, std::int64_t height, std::int64_t width, std::int64_t planes,
                 double* dst, std::int64_t outHeight, std::int64_t outWidth, double* tmp,
                 AlphaInfo* table);

}  // namespace mex
}  // namespace ovra

#endif
