#ifndef OVRA_MEX_COLOURHIST_H
#define OVRA_MEX_COLOURHIST_H

// Tri-linear binning of RGB colours (0 .. 255) on a regular grid of q0 x q1 x q2 bins: a colour
// votes into the up to 8 bins whose centres surround it. Bin (i0, i1, i2) has the index
// i0 + q0 * (i1 + q1 * i2).

#include <cstdint>

namespace ovra {
namespace mex {

struct Quantisation {
    std::int64_t q[3];  // bins per channel, each >= 1
    double width[3];    // 255 / q
    std::int64_t bins;  // q0 * q1 * q2
};

// Bins per channel q (each >= 1, product representable).
Quantisation makeQuantisation(const std::int64_t q[3]);

// Centre of bin j of channel c: j * width + 0.5 * width.
inline double binCentre(const Quantisation& qz, int c, std::int64_t j) {
    return static_cast<double>(j) * qz.width[c] + 0.5 * qz.width[c];
}

// The corners a colour votes into, in the order (0,0,0), (0,0,1), ..., (1,1,1) of the offsets
// of channels 0, 1, 2, and their weights; returns their number. Channels are clamped to
// 0 .. 255; a colour with a NaN channel has no corner.
int colourCorners(const Quantisation& qz, const double colour[3], std::int64_t bin[8],
                  double weight[8]);

// Adds the votes of the N pixels of image (N x 3, column-major) into hist (bins x K): column k
// takes the corner weights times weights(p, k), or the corner weights alone when weights is
// null (then K is 1).
void voteHistogram(const double* image, std::int64_t N, const Quantisation& qz,
                   const double* weights, std::int64_t K, double* hist);

// Interpolates table (bins x K) at every pixel colour into values (N x K, zero on entry).
void interpolateTable(const double* image, std::int64_t N, const Quantisation& qz,
                      const double* table, std::int64_t K, double* values);

// The bin centres as a bins x 3 matrix, rows in bin-index order.
void binCentres(const Quantisation& qz, double* centres);

}  // namespace mex
}  // namespace ovra

#endif
