#ifndef OVRA_MS_PROCESSRESULT_H
#define OVRA_MS_PROCESSRESULT_H

// Score transformations and formatted text for the result processors.

#include <blitz/tinyvec2.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ovra/resultholder.h"

namespace ovra {

namespace detail {
// printf-style formatting into a string of whatever length the values need.
std::string formatString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}  // namespace detail

// Score transfer function: maps a classifier score to a weight. The base is the identity.
template <typename T>
class TransFunc {
public:
    virtual ~TransFunc() = default;
    // t(w) = w.
    virtual T operator()(T w) const { return w; }
    // "t(w)=w".
    virtual std::string toString() const { return "t(w)=w"; }
};

// t(w) = 1 / (1 + exp(A*w + B)).
template <typename T>
class Sigmoid : public TransFunc<T> {
public:
    Sigmoid(T a, T b) : A(a), B(b) {}
    // exp taken in T precision, 1 / (1 + e) in double. With A = 0 the weight is the same for
    // every score, an infinite one too (0 * inf would make it NaN, and a NaN weight removes
    // every detection whose mode it reaches).
    T operator()(T w) const override {
        const T e = std::exp(A == T(0) ? B : A * w + B);
        return static_cast<T>(1.0 / (1.0 + static_cast<double>(e)));
    }
    std::string toString() const override {
        return detail::formatString("t(w)=1/(1+exp(%2.3f*w + %2.3f))", static_cast<double>(A),
                                    static_cast<double>(B));
    }
    T getA() const { return A; }
    T getB() const { return B; }

protected:
    T A;
    T B;
};

// Soft clip: t(w) = log(1 + exp(A*(w - B))) / A.
template <typename T>
class SoftMax : public Sigmoid<T> {
public:
    SoftMax(T a, T b) : Sigmoid<T>(a, b) {}
    // (w - B)*A and exp in double, + 1 and log in T precision, / A in double. Where the
    // exponential exceeds T's range, log(1 + exp(x)) is x to far below T's precision, and x
    // itself is taken: an infinite weight would leave every window of the image without a
    // defined mean-shift step, so a strong window would remove every detection. With A = 0
    // every score, an infinite one too, gives log 2 / 0.
    T operator()(T w) const override {
        const double x = this->A == T(0)
                             ? 0.0
                             : (static_cast<double>(w) - static_cast<double>(this->B)) * this->A;
        const T e = static_cast<T>(std::exp(x));
        const T l = std::isinf(e) ? static_cast<T>(x) : std::log(e + T(1));
        return static_cast<T>(static_cast<double>(l) / static_cast<double>(this->A));
    }
    std::string toString() const override {
        const double a = this->A;
        return detail::formatString("t(w)=log(1+exp(%2.3f*(w - %2.3f))/%2.3f", a,
                                    static_cast<double>(this->B), a);
    }
};

// Hard clip: t(w) = A*(w - B) for w > B, else 0.
template <typename T>
class HardMax : public Sigmoid<T> {
public:
    HardMax(T a, T b) : Sigmoid<T>(a, b) {}
    // With A = 0 every score, an infinite one too, gives 0.
    T operator()(T w) const override {
        return w > this->B && this->A != T(0) ? this->A * (w - this->B) : T(0);
    }
    std::string toString() const override {
        return detail::formatString("t(w)=max(%2.3f*(w - %2.3f),0)", static_cast<double>(this->A),
                                    static_cast<double>(this->B));
    }
};

}  // namespace ovra

template <typename T, int N>
class DensityKernel;

// Gaussian kernel over (x, y, log scale) whose x and y bandwidths grow with the point's scale:
// point i with log scale z_i has bandwidth (sx*e^z_i, sy*e^z_i, sz).
template <>
class DensityKernel<float, 3> {
public:
    using Point = blitz::TinyVector<float, 3>;

    // sigma: (sx, sy, sz), sz being a log-scale width.
    explicit DensityKernel(const Point& sigma) : sigma(sigma) {}

    const Point& bandwidth() const { return sigma; }

    // One variable-bandwidth mean-shift step from y over the points [first, last) with the
    // weights from wfirst. Returns false, leaving out untouched, when a denominator is zero or
    // not finite, or the new point is not finite; true with the new point in out otherwise.
    template <class PIter, class WIter>
    bool nvalue(const Point& y, PIter first, PIter last, WIter wfirst, Point& out) const {
        float num[3] = {0, 0, 0};
        float den[3] = {0, 0, 0};
        for (; first != last; ++first, ++wfirst) {
            const Point& p = *first;
            const float e = std::exp(p[2]);
            const float h[3] = {sigma[0] * e, sigma[1] * e, sigma[2]};
            float d2 = 0;
            for (int k = 0; k < 3; ++k) {
                const float t = (p[k] - y[k]) / h[k];
                d2 += t * t;
            }
            const float c = static_cast<float>(static_cast<double>(*wfirst) *
                                               std::exp(static_cast<double>(-d2 / 2)) /
                                               std::sqrt(static_cast<double>(h[0] * h[1] * h[2])));
            for (int k = 0; k < 3; ++k) {
                num[k] += c * p[k] / h[k];
                den[k] += c / h[k];
            }
        }
        Point r;
        for (int k = 0; k < 3; ++k) {
            if (den[k] == 0 || !std::isfinite(den[k])) return false;
            r[k] = num[k] / den[k];
            if (!std::isfinite(r[k])) return false;
        }
        out = r;
        return true;
    }

    // Kernel density at y over the points [first, last) with the weights from wfirst.
    template <class PIter, class WIter>
    float fvalue(const Point& y, PIter first, PIter last, WIter wfirst) const {
        float sum = 0;
        for (; first != last; ++first, ++wfirst) {
            const Point& p = *first;
            const float e = std::exp(p[2]);
            const float h[3] = {sigma[0] * e, sigma[1] * e, sigma[2]};
            float d2 = 0;
            for (int k = 0; k < 3; ++k) {
                const float t = (p[k] - y[k]) / h[k];
                d2 += t * t;
            }
            sum += *wfirst * std::exp(-d2 / 2) / std::sqrt(static_cast<double>(h[0] * h[1] * h[2]));
        }
        return sum;
    }

    // Squared distance from a to b in units of the bandwidth at a.
    float distance2(const Point& a, const Point& b) const {
        const float e = std::exp(a[2]);
        const float tx = (a[0] - b[0]) / (sigma[0] * e);
        const float ty = (a[1] - b[1]) / (sigma[1] * e);
        const float tz = (a[2] - b[2]) / sigma[2];
        return tx * tx + ty * ty + tz * tz;
    }

private:
    Point sigma;
};

namespace ovra {

// Mean shift of every point to its mode. Refers to the weights, points and kernel, which must
// outlive it; the modes of all points are computed at construction.
template <class Kernel, class Points, class Weights>
class Meanshift {
public:
    using Point = typename Kernel::Point;

    // epsilon: stop when the squared step (in bandwidth units) is at most this; maxIter: at
    // most this many steps per point after the first.
    Meanshift(const Weights& weights, const Points& points, const Kernel& kernel, float epsilon,
              int maxIter)
        : w(weights), p(points), k(kernel), n(points.size()), eps(epsilon), maxIter(maxIter) {
        converged.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            Point y = p[i];
            nvalue(y, y);
            converged.push_back(shiftToMode(y));
        }
    }

    // One step from y into out; false (out untouched) when the step is undefined.
    bool nvalue(const Point& y, Point& out) const {
        return k.nvalue(y, p.begin(), p.end(), w.begin(), out);
    }
    // Density at y.
    float fvalue(const Point& y) const { return k.fvalue(y, p.begin(), p.end(), w.begin()); }

    // Iterates steps from y until the squared step, measured with the bandwidth at the previous
    // position, is at most epsilon, the iteration limit is reached, or a step is undefined (the
    // current point is then the result).
    Point shiftToMode(Point y) const {
        for (int iter = 1;; ++iter) {
            Point next;
            if (!nvalue(y, next)) break;
            const float d2 = k.distance2(y, next);
            y = next;
            if (d2 <= eps || iter >= maxIter) break;
        }
        return y;
    }

    // The distinct converged positions in point order: a position closer than dist (squared
    // distance in units of the mode's bandwidth) to an earlier mode is merged into the first
    // such mode, which keeps its own position. modeWeights gets the density of each mode.
    void getModes(std::vector<Point>& modes, std::vector<float>& modeWeights, float dist) const {
        modes.clear();
        modeWeights.clear();
        const float dist2 = dist * dist;
        for (const Point& q : converged) {
            bool dup = false;
            for (const Point& m : modes) {
                if (k.distance2(m, q) < dist2) {
                    dup = true;
                    break;
                }
            }
            if (!dup) modes.push_back(q);
        }
        for (const Point& m : modes) modeWeights.push_back(fvalue(m));
    }

    const std::vector<Point>& positions() const { return converged; }

private:
    const Weights& w;
    const Points& p;
    const Kernel& k;
    std::size_t n;
    std::vector<Point> converged;
    float eps;
    int maxIter;
};

// Threshold processor (scores above the threshold) that, after the last window of an image,
// fuses its windows by mean shift over (centre x, centre y, log scale) into one detection per
// mode denser than the final threshold.
class MS_ProcessResult : public Th_ProcessResult {
public:
    // window: detection window at scale 1; threshold: acceptance threshold (also the offset of
    // the hard clip); finalThreshold: least mode density (exclusive); transParam: (A, B);
    // sigma: (sx, sy, scale ratio); transType: 1 sigmoid, 2 soft clip, any other hard clip
    // (A, threshold). Throws ovra::Exception at "MS_ProcessResult::constructor()" unless
    // sx > 0, sy > 0 and the scale ratio > 1.
    MS_ProcessResult(blitz::TinyVector<int, 2> window, float threshold, float finalThreshold,
                     blitz::TinyVector<float, 2> transParam, blitz::TinyVector<float, 3> sigma,
                     int transType);
    ~MS_ProcessResult() override;

    // Replaces the accepted windows by the fused detections (px = py = 0), in mode order.
    // Modes whose density, position or box is not finite or not representable are dropped.
    void doit() override;
    // "Mean Shift NonMax Process Result\n    " + the transfer function's text.
    std::string toString() override;

    const TransFunc<float>& transfer() const { return *trans; }

    // Number of threads the fusion may use (< 1 counts as 1); the result does not depend on it.
    void setThreads(int n) { threads = n; }
    // Stream for progress lines of fusions that last more than about a second; nullptr (the
    // default) for none.
    void setProgress(std::ostream* os) { progress = os; }

private:
    blitz::TinyVector<int, 2> window;
    float finalThreshold;
    blitz::TinyVector<float, 3> sigma;
    std::unique_ptr<TransFunc<float>> trans;
    int threads = 1;
    std::ostream* progress = nullptr;
};

}  // namespace ovra

#endif
