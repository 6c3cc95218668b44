// Speed of the mean-shift fusion of detections (what pelmora does after the last window of an
// image) on window sets like those of a scan: the N best-scoring windows of a 2400 x 1600
// photograph scanned at scale ratio 1.05 and stride 8, whose scores come from a dozen objects of
// several sizes (the windows above a threshold crowd around them), hard-clipped at the N-th
// score. Default sigma (12, 24, 1.2).
//
//   fusion_bench [--threads T] [--simd LEVEL] [--reference] [N ...]   (default N: 1000 10000 50000)
//
// Prints per N the time of the fusion (shifts to the modes and the modes' densities) on T
// threads (default 1), the processor time it took, and the number of modes; --reference also times
// the plain sum over every window (quadratic: minutes from a few thousand windows on) and checks
// that the modes agree. --simd caps the vector unit (scalar, sse2, avx2 or avx512; default the
// widest the processor has).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ovra/cpudispatch.h"
#include "ovra/fastmeanshift.h"
#include "ovra/ms_processresult.h"

namespace {

using Point = ovra::FastMeanshift::Point;

struct WindowSet {
    std::vector<Point> points;
    std::vector<float> weights;
};

WindowSet scanSet(std::size_t n) {
    const int width = 2400, height = 1600;
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(0, 1);
    struct Object {
        float x, y, z;
    };
    std::vector<Object> objects;
    for (int k = 0; k < 12; ++k)
        objects.push_back(
            {width * (0.1f + 0.8f * u(rng)), height * (0.2f + 0.6f * u(rng)), 1.2f * u(rng)});
    std::vector<Point> all;
    std::vector<float> score;
    for (double s = 1; 64 * s <= width && 128 * s <= height; s *= 1.05) {
        const int lw = static_cast<int>(width / s), lh = static_cast<int>(height / s);
        for (int x = 0; x + 64 <= lw; x += 8)
            for (int y = 0; y + 128 <= lh; y += 8) {
                const int X = static_cast<int>(x * s), Y = static_cast<int>(y * s);
                const int W = static_cast<int>(64 * s), H = static_cast<int>(128 * s);
                const float cx = static_cast<float>(X + W / 2.0);
                const float cy = static_cast<float>(Y + H / 2.0);
                const float z = std::log(static_cast<float>(s));
                float best = 0;
                for (const Object& o : objects) {
                    const float d = ((cx - o.x) * (cx - o.x) + (cy - o.y) * (cy - o.y)) /
                                        (2500.0f * static_cast<float>(s * s)) +
                                    (z - o.z) * (z - o.z) / 0.08f;
                    best = std::max(best, std::exp(-d));
                }
                all.push_back(Point(cx, cy, z));
                score.push_back(best + 0.05f * u(rng));
            }
    }
    n = std::min(n, all.size());
    std::vector<std::size_t> order(all.size());
    std::iota(order.begin(), order.end(), 0);
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n - 1), order.end(),
                     [&](std::size_t a, std::size_t b) { return score[a] > score[b]; });
    const float threshold = score[order[n - 1]];
    WindowSet set;
    for (std::size_t i = 0; i < all.size() && set.points.size() < n; ++i)
        if (score[i] >= threshold) {
            set.points.push_back(all[i]);
            set.weights.push_back(score[i] - threshold + 0.01f);
        }
    return set;
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of the whole process so far (all threads), in seconds: on a shared machine a
// steadier figure than the wall clock for one thread.
double cpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 1;
    bool reference = false;
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--reference"))
            reference = true;
        else if (!std::strcmp(argv[i], "--simd") && i + 1 < argc) {
            const std::string want = argv[++i];
            bool known = false;
            for (ovra::simd::Level level : {ovra::simd::Level::Scalar, ovra::simd::Level::SSE2,
                                            ovra::simd::Level::AVX2, ovra::simd::Level::AVX512})
                if (want == ovra::simd::name(level)) {
                    ovra::simd::setLimit(level);
                    known = true;
                }
            if (!known) {
                std::fprintf(stderr, "fusion_bench: unknown vector unit '%s'\n", want.c_str());
                return 2;
            }
        } else
            sizes.push_back(static_cast<std::size_t>(std::atol(argv[i])));
    }
    std::printf("vector unit: %s\n", ovra::simd::name(ovra::simd::active()));
    if (sizes.empty()) sizes = {1000, 10000, 50000};
    const Point sigma(12, 24, std::log(1.2f));
    for (std::size_t n : sizes) {
        const WindowSet set = scanSet(n);
        auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuSeconds();
        const ovra::FastMeanshift fast(set.weights, set.points, sigma, 1e-5f, 100, threads);
        std::vector<Point> modes;
        std::vector<float> density;
        fast.getModes(modes, density, 1.0f);
        const double t = seconds(t0), c = cpuSeconds() - c0;
        std::printf("%6zu windows: fusion %8.3f s on %d thread%s (processor %.3f s), %zu modes\n",
                    set.points.size(), t, threads, threads == 1 ? "" : "s", c, modes.size());
        if (!reference) continue;
        t0 = std::chrono::steady_clock::now();
        const DensityKernel<float, 3> kernel(sigma);
        const ovra::Meanshift<DensityKernel<float, 3>, std::vector<Point>, std::vector<float>> ms(
            set.weights, set.points, kernel, 1e-5f, 100);
        std::vector<Point> rmodes;
        std::vector<float> rdensity;
        ms.getModes(rmodes, rdensity, 1.0f);
        double worst = 0, worstDensity = 0;
        for (std::size_t j = 0; j < std::min(modes.size(), rmodes.size()); ++j) {
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, static_cast<double>(std::fabs(modes[j][k] - rmodes[j][k])));
            worstDensity =
                std::max(worstDensity, std::fabs(static_cast<double>(density[j]) - rdensity[j]) /
                                           std::fabs(static_cast<double>(rdensity[j])));
        }
        std::printf(
            "%6s          plain sum %8.3f s, %zu modes, largest mode difference %g, "
            "largest relative density difference %g\n",
            "", seconds(t0), rmodes.size(), worst, worstDensity);
    }
    return 0;
}
