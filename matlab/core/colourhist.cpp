// The code of colourhist.h: tri-linear binning of RGB colours.

#include "colourhist.h"

#include <cmath>

namespace ovra {
namespace mex {

// Maps RGB colours onto a grid of q[0] x q[1] x q[2] bins over 0 .. 255 and spreads each colour
// over up to eight neighbouring bin centres with tri-linear weights. makeQuantisation fixes the
// bin widths and the count that colourCorners uses. voteHistogram adds those weights into one
// histogram per weight column, interpolateTable reads a per-bin table back at each pixel, and
// binCentres lists the centres in the same bin order. Both pixel loops read the image column-major
// (N reds, then N greens, then N blues) and add into outputs that must start zeroed.
Quantisation makeQuantisation(const std::int64_t q[3]) {
    Quantisation qz;
    for (int c = 0; c < 3; ++c) {
        qz.q[c] = q[c];
        qz.width[c] = 255.0 / static_cast<double>(q[c]);
    }
    // The product is not checked for overflow here; brannock refuses grids beyond 2^52 bins before
    // calling.
    qz.bins = q[0] * q[1] * q[2];
    return qz;
}

int colourCorners(const Quantisation& qz, const double colour[3], std::int64_t bin[8],
                  double weight[8]) {
    double x[3];
    std::int64_t b[3];
    for (int c = 0; c < 3; ++c) {
        // A NaN channel yields no corners, so that pixel adds nothing to any output.
        if (std::isnan(colour[c])) return 0;
        x[c] = colour[c] < 0 ? 0 : (colour[c] > 255 ? 255 : colour[c]);
        // Index of the centre just below the colour: -1 below the first centre, q-1 above the
        // last.
        std::int64_t bc =
            static_cast<std::int64_t>(std::floor((x[c] - binCentre(qz, c, 0)) / qz.width[c]));
        // In range by the clamp; kept there whatever the rounding.
        if (bc < -1) bc = -1;
        if (bc > qz.q[c] - 1) bc = qz.q[c] - 1;
        b[c] = bc;
    }
    int n = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const int d[3] = {(corner >> 2) & 1, (corner >> 1) & 1, corner & 1};
        bool use = true;
        // A corner is kept only if its index stays within 0 .. q-1, so colours near the edges
        // reach fewer than eight bins.
        for (int c = 0; c < 3; ++c) use = use && (d[c] == 0 ? b[c] >= 0 : b[c] < qz.q[c] - 1);
        if (!use) continue;
        const std::int64_t i0 = b[0] + d[0], i1 = b[1] + d[1], i2 = b[2] + d[2];
        // Channel 0 varies fastest, matching row r in binCentres.
        bin[n] = i0 + qz.q[0] * (i1 + qz.q[1] * i2);
        weight[n] = (1 - std::fabs(x[0] - binCentre(qz, 0, i0)) / qz.width[0]) *
                    (1 - std::fabs(x[1] - binCentre(qz, 1, i1)) / qz.width[1]) *
                    (1 - std::fabs(x[2] - binCentre(qz, 2, i2)) / qz.width[2]);
        ++n;
    }
    return n;
}

void voteHistogram(const double* image, std::int64_t N, const Quantisation& qz,
                   const double* weights, std::int64_t K, double* hist) {
    std::int64_t bin[8];
    double w[8];
    for (std::int64_t p = 0; p < N; ++p) {
        const double colour[3] = {image[p], image[N + p], image[2 * N + p]};
        const int n = colourCorners(qz, colour, bin, w);
        for (std::int64_t k = 0; k < K; ++k) {
            // Without weights, every pixel votes 1 into the single column.
            const double pw = weights ? weights[k * N + p] : 1.0;
            double* h = hist + k * qz.bins;
            for (int i = 0; i < n; ++i) h[bin[i]] += w[i] * pw;
        }
    }
}

void interpolateTable(const double* image, std::int64_t N, const Quantisation& qz,
                      const double* table, std::int64_t K, double* values) {
    std::int64_t bin[8];
    double w[8];
    for (std::int64_t p = 0; p < N; ++p) {
        const double colour[3] = {image[p], image[N + p], image[2 * N + p]};
        const int n = colourCorners(qz, colour, bin, w);
        for (std::int64_t k = 0; k < K; ++k)
            for (int i = 0; i < n; ++i) values[k * N + p] += w[i] * table[k * qz.bins + bin[i]];
    }
}

void binCentres(const Quantisation& qz, double* centres) {
    const std::int64_t B = qz.bins;
    for (std::int64_t i2 = 0; i2 < qz.q[2]; ++i2)
        for (std::int64_t i1 = 0; i1 < qz.q[1]; ++i1)
            for (std::int64_t i0 = 0; i0 < qz.q[0]; ++i0) {
                const std::int64_t r = i0 + qz.q[0] * (i1 + qz.q[1] * i2);
                centres[r] = binCentre(qz, 0, i0);
                centres[B + r] = binCentre(qz, 1, i1);
                centres[2 * B + r] = binCentre(qz, 2, i2);
            }
}

}  // namespace mex
}  // namespace ovra
