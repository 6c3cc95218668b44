#ifndef OVRA_FASTMEANSHIFT_H
#define OVRA_FASTMEANSHIFT_H

#include <blitz/tinyvec2.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace ovra {

// Variable-bandwidth mean shift over (x, y, log scale) with the arithmetic of
// DensityKernel<float, 3> and Meanshift (same single-precision sums in point order, same
// double-precision exponentials), made fast for many points:
// - each point's bandwidths and normalisation are computed once, not once per kernel term;
// - the points are taken in blocks of consecutive indices (a block of a scan is a run of
//   neighbouring windows) with their bounding boxes; a block whose share of every denominator
//   is provably at most 2^-32 of the whole sum's (upper bound of its terms from the box
//   distance) is skipped. The bound is checked after each step against the computed sums and
//   the step is redone over every point when it does not hold, so the skipped terms move a
//   step by at most 2^-32 of the points' spread;
// - the points are shifted on several threads when asked (each point's path is independent;
//   the result does not depend on the thread count).
class FastMeanshift {
public:
    using Point = blitz::TinyVector<float, 3>;
    // Called now and then from the thread that runs the constructor with the number of points
    // shifted so far and the total; nullptr for none.
    using Progress = std::function<void(std::size_t done, std::size_t total)>;

    // weights and points: one weight per point, both copied; sigma: (sx, sy, sz), sz a
    // log-scale width (all > 0); epsilon and maxIter as Meanshift's. threads: number of
    // threads (< 1 counts as 1). Shifts every point to its mode at construction.
    FastMeanshift(const std::vector<float>& weights, const std::vector<Point>& points,
                  const Point& sigma, float epsilon, int maxIter, int threads = 1,
                  const Progress& progress = Progress());

    // One mean-shift step from y into out; false (out untouched) when a denominator is zero or
    // not finite or the new point is not finite.
    bool nvalue(const Point& y, Point& out) const;
    // Kernel density at y.
    float fvalue(const Point& y) const;
    // The converged position of every point, in point order.
    const std::vector<Point>& positions() const { return converged; }
    // The distinct modes and their densities, as Meanshift::getModes.
    void getModes(std::vector<Point>& modes, std::vector<float>& modeWeights, float dist) const;

private:
    struct Block {
        std::size_t first, last;  // point indices [first, last)
        float lo[3], hi[3];       // bounding box of the points
        float hmax[2];            // largest x and y bandwidth
        double amax;              // largest weight / normalisation
        double invh[3];           // largest 1 / bandwidth per coordinate
    };

    // One step that skips blocks by the estimate denEst of the denominators (updated for the
    // next step); redone over every point when the estimate was too high.
    bool step(const Point& y, Point& out, double denEst[3]) const;
    bool exactStep(const Point& y, Point& out) const;
    void sumRange(const Point& y, std::size_t first, std::size_t last, float num[3],
                  float den[3]) const;
    double lowerDistance2(const Block& b, const Point& y) const;
    Point shiftToMode(std::size_t i) const;

    float sigma[3];
    float eps;
    int maxIter;
    std::size_t n;
    std::vector<float> px, py, pz, hx, hy, w;
    std::vector<double> norm;           // sqrt(hx * hy * hz) as the kernel forms it
    std::vector<Block> blocks, groups;  // blocks of points, groups of blocks
    std::size_t blocksPerGroup;
    std::vector<Point> converged;
};

}  // namespace ovra

#endif
