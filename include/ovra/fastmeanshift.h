#ifndef OVRA_FASTMEANSHIFT_H
#define OVRA_FASTMEANSHIFT_H

#include <blitz/tinyvec2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ovra/cpudispatch.h"

namespace ovra {

// The vector lanes of FastMeanshift, Width points side by side (fastmeanshift.cpp).
template <int Width>
struct LaneShifter;

// Variable-bandwidth mean shift over (x, y, log scale) with the arithmetic of
// DensityKernel<float, 3> and Meanshift (same single-precision sums in point order, same
// double-precision exponentials), made fast for many points:
// - each point's bandwidths and normalisation are computed once, not once per kernel term;
// - the points are taken in blocks of consecutive indices (a block of a scan is a run of
//   neighbouring windows) with their bounding boxes; a block whose terms are provably at most
//   2^-32 / n of the estimated denominators each (upper bound of its terms from the box
//   distance, compared in logarithms) is skipped. The skipped points' share is checked after
//   each step against the computed sums and the step is redone over every point when it does
//   not hold, so the skipped terms move a step by at most 2^-32 of the points' spread;
// - with AVX2 or AVX-512, eight or sixteen points are shifted side by side, one per vector lane,
//   each with its own sums in point order, its own skipped blocks and its own stop: every kernel
//   term gets the plain arithmetic's bits (divisions through exact reciprocal steps, exponentials
//   checked against the rounding they feed, the plain operations where a check fails), so the
//   result is the same whichever vector unit runs; terms below half a unit in the last place of
//   every sum of a lane (which leave the sums as they are) are left out per point and per block;
//   the x and z parts of the distances are computed once per run of points that share them (a
//   column, a level of a scan); the lanes take the points along a space-filling curve, a
//   finished lane the pending point nearest the others, so that lanes side by side need mostly
//   the same blocks;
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
    template <int Width>
    friend struct LaneShifter;

    struct Block {
        std::size_t first, last;  // point indices [first, last)
        double lo[3], hi[3];      // bounding box of the points
        double invhDist[3];       // 1 / the largest bandwidth per coordinate
        double amax;              // largest |weight| / normalisation (infinite: never skipped)
        // log(amax / smallest bandwidth * margin) per coordinate: log of the bound of a term of
        // each denominator at distance 0; NaN for a block that is never skipped.
        double logBound[3];
    };

    // One step that skips blocks by the estimate denEst of the denominators (updated for the
    // next step); redone over every point when the estimate was too high.
    bool step(const Point& y, Point& out, double denEst[3]) const;
    // The end of a step given its sums, the number of skipped points and the allowance per
    // skipped point: the new point, or the step redone over every point.
    bool settle(const Point& y, const float num[3], const float den[3], std::size_t skipped,
                const double allow[3], Point& out, double denEst[3]) const;
    bool exactStep(const Point& y, Point& out) const;
    void sumRange(const Point& y, std::size_t first, std::size_t last, float num[3],
                  float den[3]) const;
    // Squared distance from y to the box of b in units of its largest bandwidths, times 0.999.
    static double lowerDistance2(const Block& b, const double y[3]);
    // Whether block b may be skipped from y given log(allowance) per coordinate.
    bool skippable(const Block& b, const double y[3], const double logAllow[3]) const;
    Point shiftToMode(std::size_t i) const;
    // The starting state of point i: its position and denominator estimates.
    void start(std::size_t i, Point& y, double est[3]) const;
    // Squared step from y to next in units of the bandwidth at y.
    float stepLength2(const Point& y, const Point& next) const;
    // Whether the vector lanes can shift these points (AVX2 or AVX-512 active, bandwidth in
    // range).
    bool lanesUsable() const;
    // Shifts the points taken chunk by chunk from next on the vector lanes (only when
    // lanesUsable()), counting finished points in done; report, when given and set, is called
    // now and then with the count.
    void shiftLanes(std::atomic<std::size_t>& next, std::size_t chunk,
                    std::atomic<std::size_t>& done, const Progress* report);
    // shiftLanes on Width lanes (LaneShifter<Width>).
    template <int Width>
    void shiftLanesOf(std::atomic<std::size_t>& next, std::size_t chunk,
                      std::atomic<std::size_t>& done, const Progress* report);

    // The kernels of a vector unit (the plain loop's sums and the vector lanes), one table per
    // unit; the points are shifted with those of simd::active() at construction.
    struct Kernels;
    static const Kernels& kernelsFor(simd::Level level);
    const Kernels* kernels;

    float sigma[3];
    float eps;
    int maxIter;
    std::size_t n;
    std::vector<float> px, py, pz, hx, hy, w;
    std::vector<double> norm;  // sqrt(hx * hy * hz) as the kernel forms it
    // For the vector lanes: reciprocal pairs of hx, hy and sigma[2], weight and 1 / norm in
    // double, and per block whether all its points lie in the lanes' ranges.
    std::vector<float> rxh, rxl, ryh, ryl;
    float rzh = 0, rzl = 0;
    std::vector<double> wd, rnorm, wr;  // wr = wd * rnorm
    // Per point: the number of its run of points with the same x and bandwidth in x (bit for
    // bit), and of its run with the same log scale: points of a run share the x and z parts of
    // their distances (a column of windows of a scan level, the windows of a level).
    std::vector<std::uint32_t> xRun, zRun;
    // Per point: bounds of its six terms (num x, den x, num y, den y, num z, den z) when its
    // weight factor c is at most the tiny weight (fusionmath::kTinyWeight); per block and sum: a sum that absorbs all of them.
    // termScale: the bounds of the six terms per unit of c.
    // tinyExponent, zeroExponent: exponents -d / 2 below which the point's weight factor is
    // below the tiny weight, or rounds to zero.
    // redoBound: 2^25 times tinyBound (a sum below it may not absorb the point's tiny terms).
    std::vector<float> tinyBound, redoBound, absorbs, termScale, tinyExponent, zeroExponent;
    // Per point: log(|w| / norm), rounded up. Per block and sum: 2^-24 over the largest term
    // scale of its points (slightly less): a sum of at least 2^e (half a unit in its last place
    // at least 2^(e - 24)) absorbs the block's terms of weight factors below 2^e times this.
    std::vector<float> logWeight, absorbScale;
    // Per block: whether w / norm is the same at every point of it (then so are tinyExponent
    // and logWeight, and the quick loop tests a lane against one limit per block).
    std::vector<unsigned char> sameWeight;
    // Per block: whether every term of it is at least zero (weights and coordinates), and then
    // log of its largest weight factor at distance 0 (rounded up).
    std::vector<unsigned char> absorbing;
    // Per block: bit k set when every term of sum k over the block is zero (a numerator whose
    // coordinate is zero at every point of the block): adding them leaves the sum as it is.
    std::vector<unsigned char> zeroSums;
    // Per block: whether hy = 2 hx exactly at every point of it (the default bandwidths).
    std::vector<unsigned char> halfY;
    // Per block: whether the lanes may divide by hx and hy of every point of it in three steps
    // (fusionmath::shortDivisionExact, checked for the bandwidths of many points); shortZ: by
    // sigma z.
    std::vector<unsigned char> shortDivide;
    bool shortZ = false;
    std::vector<double> logTop;
    float settleScaled[6] = {0, 0, 0, 0, 0, 0};  // 2^64 times the sum that absorbs every tiny term
    std::vector<unsigned char> plainBlock;
    std::vector<Block> blocks, groups;  // blocks of points, groups of blocks
    std::size_t blocksPerGroup;
    std::vector<Point> converged;
    std::vector<std::size_t> order;  // the order in which the vector lanes take the points
    // How many points a thread's vector lanes hold to choose the next point from.
    std::size_t lanePool = 0;
};

}  // namespace ovra

#endif
