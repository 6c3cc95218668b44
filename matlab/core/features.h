#ifndef OVRA_MEX_FEATURES_H
#define OVRA_MEX_FEATURES_H

// Cell feature maps: gradient-orientation histograms of sbin x sbin cells, each normalised
// against the four 2 x 2 blocks of cells around it.

#include <cstdint>

namespace ovra {
namespace mex {

// How a cell count H / sbin is rounded: to nearest with halves away from zero, or to nearest
// with exact halves down.
enum class Rounding { HalfAway, HalfDown };

// Rounds x >= 0 to the nearest integer as chosen by mode.
double roundCount(double x, Rounding mode);

// Extents of one feature map computation.
struct FeatureDims {
    std::int64_t cellRows = 0, cellCols = 0;  // cells in the histogram (Cr, Cc)
    std::int64_t outRows = 0, outCols = 0;    // output cells, border ring dropped
    std::int64_t channels = 0;                // 32 or 31
};

// Extents for an H x W image with cell size sbin >= 1; channels is 32 (last one zero) or 31.
// An image too small for one inner cell gives a zero outRows or outCols.
FeatureDims featureDims(std::int64_t height, std::int64_t width, std::int64_t sbin,
                        std::int64_t channels, Rounding mode);

// Computes the feature map of the H x W x 3 column-major image im into out
// (outRows x outCols x channels, column-major). hist (cellRows*cellCols*18 doubles) and
// energy (cellRows*cellCols doubles) are scratch and must be zero on entry.
// Nothing is read or written when the output is empty.
void computeFeatures(const double* im, std::int64_t height, std::int64_t width, std::int64_t sbin,
                     const FeatureDims& dims, double* hist, double* energy, double* out);

}  // namespace mex
}  // namespace ovra

#endif
