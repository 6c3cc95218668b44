// Speed of the mean-shift fusion of detections (what pelmora does after the last window of an
// image) on window sets like those of a scan: the N best-scoring windows of a 2400 x 1600
// photograph scanned at scale ratio 1.05 and stride 8, whose scores come from a dozen objects of
// several sizes (the windows above a threshold crowd around them), hard-clipped at the N-th
// score. Default sigma (12, 24, 1.2).
//
//   fusion_bench [--threads T] [--simd LEVEL] [--reference] [N ...]   (default N: 1000 10000 50000)
//   fusion_bench [--threads T] [--simd LEVEL] [--reference] --grid W H
//
// --grid: instead, every window of a W x H image at pelmora's default options (64 x 128 window,
// stride 8, scale ratio 1.2), each of weight 0.5 (a model that scores every window 0.5, hard
// clip at 0): the same points and weights that pelmora's fusion gets for such an image
// (10,387 windows for 704 x 528), a flat density without a clear mode.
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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ovra/cpudispatch.h"
#include "ovra/densegrid.h"
#include "ovra/fastmeanshift.h"
#include "ovra/ms_processresult.h"

namespace {

using Point = ovra::FastMeanshift::Point;
static_assert(sizeof(Point) == 3 * sizeof(float), "points are three packed floats");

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

// Every window of a width x height image at pelmora's default geometry, weight 0.5, with the
// centres and log scales that pelmora gives the fusion.
WindowSet gridSet(int width, int height) {
    const blitz::TinyVector<int, 2> extent(width, height), win(64, 128), step(8, 8);
    const ovra::ScalePyramid<2> pyramid(extent, win, 1.2f, 0.0f, 1.0f);
    WindowSet set;
    for (int level = 0; level < pyramid.levelCount; ++level) {
        const float s = pyramid.scales(level);
        const blitz::TinyVector<int, 2> size = pyramid.sizes(level);
        if (size[0] < win[0] || size[1] < win[1]) continue;
        const ovra::ImageSlider<2> slider(size, win, step);
        for (auto it = slider.begin(); it.validFlag; ++it) {
            const blitz::TinyVector<int, 2> p = *it;
            const float wx = static_cast<float>(win[0]) * s, wy = static_cast<float>(win[1]) * s;
            const float cx = s * static_cast<float>(p[0] + win[0] / 2);
            const float cy = s * static_cast<float>(p[1] + win[1] / 2);
            const int x = static_cast<int>(std::ceil(cx - 0.5f * wx));
            const int y = static_cast<int>(std::ceil(cy - 0.5f * wy));
            const int w = static_cast<int>(std::floor(wx)), h = static_cast<int>(std::floor(wy));
            set.points.push_back(Point(static_cast<float>(x + w / 2.0),
                                       static_cast<float>(y + h / 2.0), std::log(s)));
            set.weights.push_back(0.5f);
        }
    }
    return set;
}

// FNV-1a over the bytes of n floats: a fingerprint of results that must stay bit for bit the same.
std::uint64_t fingerprint(const float* v, std::size_t n, std::uint64_t h = 14695981039346656037ull) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t b;
        std::memcpy(&b, &v[i], sizeof b);
        for (int k = 0; k < 4; ++k) {
            h ^= (b >> (8 * k)) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
    return h;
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
    int gridWidth = 0, gridHeight = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--grid") && i + 2 < argc) {
            gridWidth = std::atoi(argv[++i]);
            gridHeight = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--reference"))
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
    const bool grid = gridWidth > 0 && gridHeight > 0;
    if (grid)
        sizes = {0};
    else if (sizes.empty())
        sizes = {1000, 10000, 50000};
    const Point sigma(12, 24, std::log(1.2f));
    for (std::size_t n : sizes) {
        const WindowSet set = grid ? gridSet(gridWidth, gridHeight) : scanSet(n);
        auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuSeconds();
        const ovra::FastMeanshift fast(set.weights, set.points, sigma, 1e-5f, 100, threads);
        std::vector<Point> modes;
        std::vector<float> density;
        fast.getModes(modes, density, 1.0f);
        const double t = seconds(t0), c = cpuSeconds() - c0;
        std::printf("%6zu windows: fusion %8.3f s on %d thread%s (processor %.3f s), %zu modes\n",
                    set.points.size(), t, threads, threads == 1 ? "" : "s", c, modes.size());
        const std::vector<Point>& pos = fast.positions();
        std::uint64_t h = fingerprint(pos.empty() ? nullptr : &pos[0][0], 3 * pos.size());
        h = fingerprint(modes.empty() ? nullptr : &modes[0][0], 3 * modes.size(), h);
        h = fingerprint(density.data(), density.size(), h);
        std::printf("%6s          fingerprint of positions, modes and densities %016llx\n", "",
                    static_cast<unsigned long long>(h));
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
