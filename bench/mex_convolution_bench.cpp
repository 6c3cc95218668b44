// Times the convolution cores on a 100 x 100 x 32 map and 20 filters of 6 x 6 x 32: a
// straightforward five-deep loop, the direct loop, the BLAS form, and both on one thread per
// filter. Usage: mex_convolution_bench [repetitions]

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "core/convolve.h"

using namespace ovra::mex;

namespace {

// Map of H x W x F values and nf filters of h x w x F each.
const std::int64_t H = 100, W = 100, F = 32, h = 6, w = 6, nf = 20;
// Size of the valid output, where the filter lies wholly inside the map: 100 - 6 + 1 = 95, so each
// filter gives 95 x 95 values.
const std::int64_t oh = H - h + 1, ow = W - w + 1;

// Reference loop: value y of column x of feature f sits at f*H*W + x*H + y, and output C[x*oh + y]
// is the sum over all features and filter cells, without flipping the filter. It writes each
// output rather than adding to it, so it needs no zeroed C.
void naive(const double* A, const double* B, double* C) {
    for (std::int64_t x = 0; x < ow; ++x)
        for (std::int64_t y = 0; y < oh; ++y) {
            double s = 0;
            for (std::int64_t f = 0; f < F; ++f)
                for (std::int64_t j = 0; j < w; ++j)
                    for (std::int64_t i = 0; i < h; ++i)
                        s += A[f * H * W + (x + j) * H + y + i] * B[f * h * w + j * h + i];
            C[x * oh + y] = s;
        }
}

// Runs f reps times and returns the fastest run in milliseconds; with reps 0 or less it returns
// 1e300.
double bestMs(int reps, const std::function<void()>& f) {
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes atoi return 0, so every time would print as 1e300.
    const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
    // A fixed seed gives the same map and filters on every run.
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> A(H * W * F);
    for (double& v : A) v = u(gen);
    std::vector<std::vector<double>> B(nf, std::vector<double>(h * w * F));
    for (auto& b : B)
        for (double& v : b) v = u(gen);
    std::vector<std::vector<double>> C(nf, std::vector<double>(oh * ow));
    // Clears every output before each variant other than the straightforward loop.
    auto zero = [&] {
        for (auto& c : C) std::fill(c.begin(), c.end(), 0.0);
    };

    std::vector<double> map(A.size());
    std::vector<std::vector<double>> prep(nf, std::vector<double>(h * w * F));
    // Reorders the map and each filter into the buffers convolvePrepared reads; the BLAS timings
    // include this step.
    auto prepare = [&] {
        prepareMap(A.data(), H, W, F, map.data());
        for (std::int64_t k = 0; k < nf; ++k) prepareFilter(B[k].data(), h, w, F, prep[k].data());
    };
    // One ConvJob and one thread per filter, taking the prepared buffers when blas is set; the run
    // aborts if runConvJobs reports failure.
    auto threaded = [&](bool blas) {
        zero();
        if (blas) prepare();
        std::vector<ConvJob> jobs;
        for (std::int64_t k = 0; k < nf; ++k)
            jobs.push_back(ConvJob{blas ? map.data() : A.data(),
                                   blas ? prep[k].data() : B[k].data(), C[k].data(), H, W, F, h, w,
                                   blas});
        std::vector<pthread_t> threads(nf);
        if (!runConvJobs(jobs.data(), threads.data(), nf)) std::abort();
    };

    const double tNaive = bestMs(reps, [&] {
        for (std::int64_t k = 0; k < nf; ++k) naive(A.data(), B[k].data(), C[k].data());
    });
    // Copy of the last filter's output from the straightforward loop, kept as the reference.
    const std::vector<double> ref = C[nf - 1];
    const double tDirect = bestMs(reps, [&] {
        zero();
        for (std::int64_t k = 0; k < nf; ++k)
            convolveDirect(A.data(), H, W, F, B[k].data(), h, w, C[k].data());
    });
    const double tBlas = bestMs(reps, [&] {
        zero();
        prepare();
        for (std::int64_t k = 0; k < nf; ++k)
            convolvePrepared(map.data(), H, W, F, prep[k].data(), h, w, C[k].data());
    });
    const double tThreads = bestMs(reps, [&] { threaded(false); });
    const double tThreadsBlas = bestMs(reps, [&] { threaded(true); });
    // Compares only the last filter's output, as left by the final variant (BLAS, thread per
    // filter).
    double diff = 0;
    for (std::int64_t i = 0; i < oh * ow; ++i)
        diff = std::max(diff, std::fabs(C[nf - 1][i] - ref[i]));

    // hardware_concurrency returns 0 when the count cannot be determined.
    std::printf(
        "map %lldx%lldx%lld, %lld filters %lldx%lldx%lld, best of %d, %u hardware threads\n",
        (long long)H, (long long)W, (long long)F, (long long)nf, (long long)h, (long long)w,
        (long long)F, reps, std::thread::hardware_concurrency());
    std::printf("  straightforward loop          %8.1f ms\n", tNaive);
    std::printf("  direct loop (mirsk)           %8.1f ms  x%.1f\n", tDirect, tNaive / tDirect);
    std::printf("  BLAS, one thread              %8.1f ms  x%.1f\n", tBlas, tNaive / tBlas);
    std::printf("  direct, thread per filter     %8.1f ms  x%.1f (x%.1f over one thread)\n",
                tThreads, tNaive / tThreads, tDirect / tThreads);
    std::printf("  BLAS, thread per filter       %8.1f ms  x%.1f (x%.1f over one thread)\n",
                tThreadsBlas, tNaive / tThreadsBlas, tBlas / tThreadsBlas);
    std::printf("  largest difference to the straightforward loop: %.1e\n", diff);
    return 0;
}
