// The code of ovra/ms_processresult.h: score transformations and formatted text for the result
// processors.

#include "ovra/ms_processresult.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

#include "ovra/exception.h"
#include "ovra/fastmeanshift.h"

namespace ovra {

namespace detail {

std::string formatString(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, again);
        s.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return s;
}

}  // namespace detail

namespace {

// A float that converts to int without overflow.
bool fitsInt(float v) {
    return std::isfinite(v) && v >= -2147483648.0f && v < 2147483648.0f;
}

// Weights above this are scaled down before the fusion (see fusionScale).
const float kLargestUnscaledWeight = 18446744073709551616.0f;  // 2^64

// The power of two the weights are divided by before the fusion, 0 when the largest is at most
// kLargestUnscaledWeight; an infinite weight (a score beyond the float range) first becomes the
// largest float. The modes do not change when every weight is scaled by one factor, and a
// power of two scales every product and sum of the fusion exactly, but weights near the float
// limit make its sums overflow: their steps become inf / inf, and the windows they reach then
// give no detection, or (where only some sums overflow) modes that are not there. The
// densities are scaled back afterwards.
int fusionScale(std::vector<float>& weights) {
    float most = 0.0f;
    for (float& w : weights) {
        if (w == std::numeric_limits<float>::infinity()) w = std::numeric_limits<float>::max();
        if (w > most) most = w;
    }
    if (!(most > kLargestUnscaledWeight)) return 0;
    int e = 0;
    std::frexp(most, &e);  // most = m * 2^e, 0.5 <= m < 1
    for (float& w : weights) w = std::ldexp(w, -e);
    return e;
}

}  // namespace

MS_ProcessResult::MS_ProcessResult(blitz::TinyVector<int, 2> window, float threshold,
                                   float finalThreshold, blitz::TinyVector<float, 2> transParam,
                                   blitz::TinyVector<float, 3> sigma, int transType)
    : Th_ProcessResult(threshold, 1), window(window), finalThreshold(finalThreshold), sigma(sigma) {
    if (!(sigma[0] > 0) || !(sigma[1] > 0) || !(sigma[2] > 1))
        throw Exception("MS_ProcessResult::constructor()",
                        "Non-max suppression sigma must be > 0 in x and y and > 1 in scale");
    switch (transType) {
        case 1:
            trans.reset(new Sigmoid<float>(transParam[0], transParam[1]));
            break;
        case 2:
            trans.reset(new SoftMax<float>(transParam[0], transParam[1]));
            break;
        default:
            trans.reset(new HardMax<float>(transParam[0], threshold));
            break;
    }
}

MS_ProcessResult::~MS_ProcessResult() = default;

std::string MS_ProcessResult::toString() {
    return "Mean Shift NonMax Process Result\n    " + trans->toString();
}

void MS_ProcessResult::doit() {
    if (results.empty()) return;

    using Point = DensityKernel<float, 3>::Point;
    std::vector<float> weights;
    std::vector<Point> points;
    weights.reserve(results.size());
    points.reserve(results.size());
    for (const DetectInfo& d : results) {
        weights.push_back((*trans)(d.score));
        points.push_back(Point(static_cast<float>(d.x + d.width / 2.0),
                               static_cast<float>(d.y + d.height / 2.0), std::log(d.scale)));
    }

    // Progress lines once the fusion has taken a second, then about every second.
    FastMeanshift::Progress report;
    const auto start = std::chrono::steady_clock::now();
    auto nextReport = start + std::chrono::seconds(1);
    if (progress) {
        report = [&](std::size_t done, std::size_t total) {
            const auto now = std::chrono::steady_clock::now();
            if (now < nextReport || done == total) return;
            nextReport = now + std::chrono::seconds(1);
            *progress << "Mean shift: " << done << " of " << total << " windows shifted"
                      << std::endl;
        };
    }
    const int scale = fusionScale(weights);
    const FastMeanshift ms(weights, points, Point(sigma[0], sigma[1], std::log(sigma[2])), 1e-5f,
                           100, threads, report);
    std::vector<Point> modes;
    std::vector<float> density;
    ms.getModes(modes, density, 1.0f);

    results.clear();
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const Point& m = modes[i];
        // Scaled back, a density may exceed the float range: it is then +inf, and far above
        // the final threshold.
        const float f = std::ldexp(density[i], scale);
        if (std::isnan(f) || (std::isinf(f) && scale == 0) || !std::isfinite(m[0]) ||
            !std::isfinite(m[1]) || !std::isfinite(m[2]))
            continue;
        const float s = std::exp(m[2]);
        const float W = window[0] * s;
        const float H = window[1] * s;
        const float x = std::ceil(m[0] - W / 2);
        const float y = std::ceil(m[1] - H / 2);
        const float w = std::floor(W);
        const float h = std::floor(H);
        if (!fitsInt(x) || !fitsInt(y) || !fitsInt(w) || !fitsInt(h) || !std::isfinite(s)) continue;
        if (f > finalThreshold)
            results.push_back(DetectInfo(f, s, static_cast<int>(x), static_cast<int>(y),
                                         static_cast<int>(w), static_cast<int>(h), 0, 0));
    }
}

}  // namespace ovra
