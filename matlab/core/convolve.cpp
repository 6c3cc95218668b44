// The code of convolve.h: filter-bank convolution of multi-channel feature maps.

#include "convolve.h"

#include <climits>
#include <cstddef>
#include <vector>

// Fortran BLAS matrix-vector routine; every argument goes by pointer, and the trailing length is
// the hidden length of the character argument trans, passed as 1 at the call.
extern "C" void dgemv_(const char* trans, const int* m, const int* n, const double* alpha,
                       const double* a, const int* lda, const double* x, const int* incx,
                       const double* beta, double* y, const int* incy, std::size_t transLen);

namespace ovra {
namespace mex {

namespace {

// Dot product of N filter rows, added into val from the last row to the first.
template <int N>
inline double dotFromLast(const double* a, const double* b, double val) {
    // The summation order is fixed, last row first, so results may round differently from the
    // general loop, which sums from the first row.
    for (int i = N - 1; i >= 0; --i) val += a[i] * b[i];
    return val;
}

// N > 0: fixed height N; N == 0: any height h, summed from the first row.
// The response column is accumulated filter column by filter column in acc (outH values), so
// each output still sums its columns' dot products in order before being added to C.
template <int N>
void directLoop(const double* A, std::int64_t H, std::int64_t W, std::int64_t F, const double* B,
                std::int64_t h, std::int64_t w, double* C) {
    // The caller keeps h <= H and w <= W, so both response extents are at least 1.
    const std::int64_t outH = H - h + 1, outW = W - w + 1;
    // One scratch column is reused for every channel and response column.
    std::vector<double> accBuffer(static_cast<std::size_t>(outH));
    double* acc = accBuffer.data();
    for (std::int64_t f = 0; f < F; ++f) {
        const double* Af = A + f * H * W;
        const double* Bf = B + f * h * w;
        for (std::int64_t x = 0; x < outW; ++x) {
            // acc is cleared for each response column; filter column j is paired with map column x
            // + j, and acc[y] gains that pair's dot product starting at map row y.
            for (std::int64_t y = 0; y < outH; ++y) acc[y] = 0;
            for (std::int64_t j = 0; j < w; ++j) {
                const double* a = Af + (x + j) * H;
                const double* b = Bf + j * h;
                for (std::int64_t y = 0; y < outH; ++y) {
                    if constexpr (N > 0) {
                        acc[y] = dotFromLast<N>(a + y, b, acc[y]);
                    } else {
                        double val = acc[y];
                        for (std::int64_t i = 0; i < h; ++i) val += a[y + i] * b[i];
                        acc[y] = val;
                    }
                }
            }
            // The finished column is added into C, not stored, so the F channels accumulate there
            // and C must hold zeros, or earlier sums, on entry.
            double* dst = C + x * outH;
            for (std::int64_t y = 0; y < outH; ++y) dst[y] += acc[y];
        }
    }
}

using LoopFn = void (*)(const double*, std::int64_t, std::int64_t, std::int64_t, const double*,
                        std::int64_t, std::int64_t, double*);

// Index h picks the loop unrolled for heights 1 to 20; index 0 is the general loop for any height.
constexpr LoopFn kLoops[] = {
    directLoop<0>,  directLoop<1>,  directLoop<2>,  directLoop<3>,  directLoop<4>,  directLoop<5>,
    directLoop<6>,  directLoop<7>,  directLoop<8>,  directLoop<9>,  directLoop<10>, directLoop<11>,
    directLoop<12>, directLoop<13>, directLoop<14>, directLoop<15>, directLoop<16>, directLoop<17>,
    directLoop<18>, directLoop<19>, directLoop<20>};

// Thread entry for runConvJobs: arg is one ConvJob, and its prepared flag chooses the BLAS form or
// the direct form.
void* worker(void* arg) {
    const ConvJob* job = static_cast<const ConvJob*>(arg);
    if (job->prepared)
        convolvePrepared(job->map, job->H, job->W, job->F, job->filter, job->h, job->w,
                         job->response);
    else
        convolveDirect(job->map, job->H, job->W, job->F, job->filter, job->h, job->w,
                       job->response);
    return nullptr;
}

}  // namespace

void convolveDirect(const double* A, std::int64_t H, std::int64_t W, std::int64_t F,
                    const double* B, std::int64_t h, std::int64_t w, double* C) {
    // Heights outside 1 to 20, including 0, take the general loop; with h == 0 its inner sum adds
    // nothing.
    const LoopFn fn = (h >= 1 && h <= 20) ? kLoops[h] : kLoops[0];
    fn(A, H, W, F, B, h, w, C);
}

// Example with H = 2, F = 2: A(1, x, 1) lands at x * 4 + 2 + 1. Columns of successive blocks
// follow each other, so filter columns x .. x + w - 1 read one contiguous stretch.
void prepareMap(const double* A, std::int64_t H, std::int64_t W, std::int64_t F, double* out) {
    for (std::int64_t x = 0; x < W; ++x)
        for (std::int64_t f = 0; f < F; ++f)
            for (std::int64_t y = 0; y < H; ++y)
                out[x * H * F + f * H + y] = A[f * H * W + x * H + y];
}

// The order f + j * F within a row matches the column order of the matrix that convolvePrepared
// reads from the prepared map.
void prepareFilter(const double* B, std::int64_t h, std::int64_t w, std::int64_t F, double* out) {
    for (std::int64_t i = 0; i < h; ++i)
        for (std::int64_t j = 0; j < w; ++j)
            for (std::int64_t f = 0; f < F; ++f)
                out[i * w * F + j * F + f] = B[f * h * w + j * h + i];
}

// Guards lda = H, m = outH <= H, and n = w * F; the division tests w * F <= INT_MAX without
// forming the product.
bool blasExtentsFit(std::int64_t H, std::int64_t F, std::int64_t w) {
    return H <= INT_MAX && F <= INT_MAX && (w == 0 || F <= INT_MAX / w);
}

void convolvePrepared(const double* map, std::int64_t H, std::int64_t W, std::int64_t F,
                      const double* filter, std::int64_t h, std::int64_t w, double* C) {
    const std::int64_t outH = H - h + 1, outW = W - w + 1;
    // Matrix element (y, k), with k = f + j * F, sits at offset y + k * H from map + x * H * F +
    // i, which is A(y + i, x + j, f); filter row i holds B(i, j, f) at k, so each call adds one
    // filter row's share.
    const int m = static_cast<int>(outH), n = static_cast<int>(w * F), lda = static_cast<int>(H);
    if (m <= 0 || n <= 0) return;  // nothing to add
    const int inc = 1;
    const double one = 1.0;
    const char trans = 'N';
    // beta is one, so each of the h calls adds into response column x instead of overwriting it.
    for (std::int64_t x = 0; x < outW; ++x)
        for (std::int64_t i = 0; i < h; ++i)
            dgemv_(&trans, &m, &n, &one, map + x * H * F + i, &lda, filter + i * w * F, &inc, &one,
                   C + x * outH, &inc, 1);
}

// When a create fails, no further threads start and the started ones are joined; jobs never
// started leave their responses untouched.
bool runConvJobs(ConvJob* jobs, pthread_t* threads, std::int64_t n) {
    std::int64_t started = 0;
    for (; started < n; ++started)
        if (pthread_create(&threads[started], nullptr, worker, &jobs[started]) != 0) break;
    for (std::int64_t k = 0; k < started; ++k) pthread_join(threads[k], nullptr);
    return started == n;
}

}  // namespace mex
}  // namespace ovra
