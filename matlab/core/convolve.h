#ifndef OVRA_MEX_CONVOLVE_H
#define OVRA_MEX_CONVOLVE_H

// Filter-bank convolution of multi-channel feature maps: the response of an h x w x F filter
// over an H x W x F map (all column-major) at every position where the filter lies wholly
// inside the map, C(y, x) = sum over f, i, j of A(y + i, x + j, f) * B(i, j, f). The filter is
// not flipped. Responses are (H - h + 1) x (W - w + 1).

#include <pthread.h>

#include <cstdint>

namespace ovra {
namespace mex {

// Adds the response of filter B (h x w x F, h <= H, w <= W) over map A (H x W x F) to C.
// Per channel and position, the filter columns' dot products are summed and then added to C;
// for filter heights 1 to 20 each dot product runs from the last filter row to the first,
// otherwise from the first.
void convolveDirect(const double* A, std::int64_t H, std::int64_t W, std::int64_t F,
                    const double* B, std::int64_t h, std::int64_t w, double* C);

// Rearranges the map for the matrix-vector form: block x (of H * F values, starting at
// x * H * F) holds A(y, x, f) at y + f * H.
void prepareMap(const double* A, std::int64_t H, std::int64_t W, std::int64_t F, double* out);

// Rearranges a filter: row i (w * F values, starting at i * w * F) holds B(i, j, f) at
// f + j * F.
void prepareFilter(const double* B, std::int64_t h, std::int64_t w, std::int64_t F, double* out);

// True when the extents fit the BLAS integer arguments of convolvePrepared.
bool blasExtentsFit(std::int64_t H, std::int64_t F, std::int64_t w);

// Adds the response of a prepared filter over the prepared map to C with one BLAS
// matrix-vector product per response column and filter row. Requires blasExtentsFit.
void convolvePrepared(const double* map, std::int64_t H, std::int64_t W, std::int64_t F,
                      const double* filter, std::int64_t h, std::int64_t w, double* C);

// One filter's work for a worker thread.
struct ConvJob {
    const double* map;     // the map, or its prepared copy
    const double* filter;  // the filter, or its prepared copy
    double* response;      // zero-filled, (H - h + 1) x (W - w + 1)
    std::int64_t H, W, F;
    std::int64_t h, w;
    bool prepared;  // map and filter are prepared copies: use the BLAS form
};

// Runs every job on a thread of its own (threads: n slots), all started before any is
// joined, and joins them in order. Returns false when a thread could not be created; the
// threads already started are joined first, so no job runs after the return.
bool runConvJobs(ConvJob* jobs, pthread_t* threads, std::int64_t n);

}  // namespace mex
}  // namespace ovra

#endif
