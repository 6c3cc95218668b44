// Distance transforms: the recursive and the envelope line transforms and both map forms
// against brute-force minima, with hand-checked cases.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/distance.h"

using namespace ovra::mex;

namespace {

// Checks the distance transforms against brute force. Each output is the minimum, over every
// source cell, of the map value plus ax dx^2 + bx dx + ay dy^2 + by dy, together with the source
// that reaches it. Result holds the minima and the 1-based column (Ix) and row (Iy) of that
// source. whole and subgrid allocate outputs and scratch, then call dtWhole and dtSubgrid on a
// column-major R by Q map, and cost and expectMinimal perform the brute-force check. The line
// tests call dtRecursive1d and dtEnvelope1d directly, with 0-based positions.
struct Result {
    std::vector<double> M;
    std::vector<std::int32_t> Ix, Iy;
};

Result whole(const std::vector<double>& s, std::int64_t R, std::int64_t Q, double ax, double bx,
             double ay, double by) {
    Result r{std::vector<double>(R * Q), std::vector<std::int32_t>(R * Q),
             std::vector<std::int32_t>(R * Q)};
    // Three scratch buffers, each with one entry per map cell.
    std::vector<double> tm(R * Q);
    std::vector<std::int32_t> tr(R * Q), tc(R * Q);
    dtWhole(s.data(), R, Q, ax, bx, ay, by, r.M.data(), r.Ix.data(), r.Iy.data(), tm.data(),
            tr.data(), tc.data());
    return r;
}

Result subgrid(const std::vector<double>& s, std::int64_t R, std::int64_t Q, double ax, double bx,
               double ay, double by, std::int64_t offx, std::int64_t offy, std::int64_t lenx,
               std::int64_t leny, std::int64_t step) {
    // The output has leny rows and lenx columns and is column-major like the map.
    Result r{std::vector<double>(leny * lenx), std::vector<std::int32_t>(leny * lenx),
             std::vector<std::int32_t>(leny * lenx)};
    // Scratch covers leny rows by Q columns, plus per-line buffers sized by the longer side, with
    // z one entry longer than v.
    std::vector<double> tm(leny * Q);
    std::vector<std::int32_t> tr(leny * Q), v(std::max(R, Q));
    std::vector<float> z(std::max(R, Q) + 1);
    dtSubgrid(s.data(), R, Q, ax, bx, ay, by, offx, offy, lenx, leny, step, r.M.data(), r.Ix.data(),
              r.Iy.data(), tm.data(), tr.data(), v.data(), z.data());
    return r;
}

// Cost of taking source (sy, sx) for output position (py, px), both 0-based.
double cost(const std::vector<double>& s, std::int64_t R, double ax, double bx, double ay,
            double by, std::int64_t py, std::int64_t px, std::int64_t sy, std::int64_t sx) {
    const double dx = double(px - sx), dy = double(py - sy);
    // The map is column-major, so source (sy, sx) is s[sx * R + sy]. The offsets are output minus
    // source, so the linear terms make the cost depend on direction.
    return ax * dx * dx + bx * dx + ay * dy * dy + by * dy + s[sx * R + sy];
}

// Checks every output against the brute-force minimum over all sources, and that the
// returned 1-based positions are in range and reach that minimum.
void expectMinimal(const Result& r, const std::vector<double>& s, std::int64_t R, std::int64_t Q,
                   double ax, double bx, double ay, double by, std::int64_t offx, std::int64_t offy,
                   std::int64_t lenx, std::int64_t leny, std::int64_t step) {
    for (std::int64_t j = 0; j < lenx; ++j)
        for (std::int64_t i = 0; i < leny; ++i) {
            // Offsets are 1-based, so offx = offy = 1 with step 1 lands exactly on the map. Other
            // grids may lie outside the map, repeat one position (step 0) or run backwards
            // (negative step).
            const std::int64_t py = offy - 1 + i * step, px = offx - 1 + j * step;
            // Every source is tried, and under ties the returned source is only required to reach
            // the minimum, not to be a particular one.
            double best = std::numeric_limits<double>::infinity();
            for (std::int64_t sx = 0; sx < Q; ++sx)
                for (std::int64_t sy = 0; sy < R; ++sy)
                    best = std::min(best, cost(s, R, ax, bx, ay, by, py, px, sy, sx));
            const std::int64_t k = j * leny + i;
            // The tolerance grows with |best|, so large minima are not held to an absolute 1e-9.
            const double tol = 1e-9 * (1 + std::abs(best));
            ASSERT_NEAR(r.M[k], best, tol) << "output (" << i << ", " << j << ")";
            ASSERT_GE(r.Ix[k], 1);
            ASSERT_LE(r.Ix[k], Q);
            ASSERT_GE(r.Iy[k], 1);
            ASSERT_LE(r.Iy[k], R);
            ASSERT_NEAR(cost(s, R, ax, bx, ay, by, py, px, r.Iy[k] - 1, r.Ix[k] - 1), best, tol);
        }
}

std::vector<double> randomMap(std::int64_t n, std::mt19937& gen) {
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    std::vector<double> s(n);
    for (double& v : s) v = u(gen);
    return s;
}

}  // namespace

TEST(MexDistance, ZeroCoefficientsGiveTheGlobalMinimumLowestColumnThenRow) {
    // Minimum -1 at (2, 1), (0, 2) and (1, 2) (row, column): column 1 wins.
    const std::vector<double> s = {3, 4, 5, 0, 2, -1, -1, -1, 7};
    const Result r = whole(s, 3, 3, 0, 0, 0, 0);
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(r.M[k], -1);
        // Ix = 2 and Iy = 3 are column 1 and row 2 in 1-based form.
        EXPECT_EQ(r.Ix[k], 2);
        EXPECT_EQ(r.Iy[k], 3);
    }
    // The envelope form with zero curvature finds the same minimum, exactly.
    const Result e = subgrid(s, 3, 3, 0, 0, 0, 0, 1, 1, 3, 3, 1);
    EXPECT_EQ(e.M, r.M);
    EXPECT_EQ(e.Ix, r.Ix);
    EXPECT_EQ(e.Iy, r.Iy);
}

TEST(MexDistance, StrongCurvatureReturnsTheMapItself) {
    std::mt19937 gen(2);
    const std::vector<double> s = randomMap(6 * 5, gen);
    // Map values lie in [-5, 5], so moving even one cell adds 1e6. Every cell therefore keeps its
    // own value and position.
    const Result r = whole(s, 6, 5, 1e6, 0, 1e6, 0);
    // dtSubgrid is given the same curvature with the opposite sign.
    const Result e = subgrid(s, 6, 5, -1e6, 0, -1e6, 0, 1, 1, 5, 6, 1);
    for (std::int64_t x = 0; x < 5; ++x)
        for (std::int64_t y = 0; y < 6; ++y) {
            const std::int64_t k = x * 6 + y;
            for (const Result* t : {&r, &e}) {
                EXPECT_EQ(t->M[k], s[k]);
                EXPECT_EQ(t->Ix[k], x + 1);
                EXPECT_EQ(t->Iy[k], y + 1);
            }
        }
}

TEST(MexDistance, HandComputedLine) {
    // f = (0, 10, 10, 10, 10), a = 1, b = 0: the cost from source 0 is d^2 until 10 beats it.
    const std::vector<double> f = {0, 10, 10, 10, 10};
    std::vector<double> got(5);
    std::vector<std::int32_t> pos(5), v(5);
    std::vector<float> z(6);
    // At d = 3, source 0 costs 9 and source 3 costs 10. At d = 4, source 4's 10 beats source 0's
    // 16.
    const double want[5] = {0, 1, 4, 9, 10};
    const std::int32_t wantPos[5] = {0, 0, 0, 0, 4};
    // Both line forms take a = 1 as given, unlike dtSubgrid, and return 0-based positions.
    dtRecursive1d(f.data(), 1, got.data(), pos.data(), 1, 5, 1.0, 0.0);
    for (int d = 0; d < 5; ++d) {
        EXPECT_EQ(got[d], want[d]);
        EXPECT_EQ(pos[d], wantPos[d]);
    }
    dtEnvelope1d(f.data(), 1, 5, 1.0, 0.0, 0, 5, 1, got.data(), pos.data(), 1, v.data(), z.data());
    for (int d = 0; d < 5; ++d) {
        EXPECT_EQ(got[d], want[d]);
        EXPECT_EQ(pos[d], wantPos[d]);
    }
}

TEST(MexDistance, BothFormsMatchBruteForceOnRandomMaps) {
    std::mt19937 gen(8);
    // The cases include a one-row map (R = 1), a one-column map (Q = 1), and two maps with no
    // quadratic term along one axis.
    struct Case {
        std::int64_t R, Q;
        double ax, bx, ay, by;
    } cases[] = {{7, 9, 0.3, 0.1, 0.7, -0.2}, {12, 5, 0.05, 0, 0.01, 0.3},
                 {1, 8, 0.5, 0.5, 0.5, 0.5},  {9, 1, 2, -1, 0.2, 0},
                 {10, 10, 0, 0.4, 0.1, 0},  // zero curvature along one direction
                 {6, 7, 0.2, 0, 0, -0.7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.R << "x" << c.Q << " a " << c.ax << "," << c.ay);
        const std::vector<double> s = randomMap(c.R * c.Q, gen);
        const Result r = whole(s, c.R, c.Q, c.ax, c.bx, c.ay, c.by);
        // The whole form always covers the map itself, so the check uses offsets 1, lenx Q, leny R
        // and step 1.
        expectMinimal(r, s, c.R, c.Q, c.ax, c.bx, c.ay, c.by, 1, 1, c.Q, c.R, 1);
        // The envelope form takes the coefficients with the opposite sign.
        struct Grid {
            // In order, the grids are: the map itself; every other column with rows past the
            // bottom; offsets before the first cell; a start beyond the last column; a fixed
            // position (step 0); and a backward walk from the last cell.
            std::int64_t offx, offy, lenx, leny, step;
        } grids[] = {{1, 1, c.Q, c.R, 1},     {2, 1, 3, c.R + 2, 2}, {-3, -2, 4, 5, 3},
                     {c.Q + 2, c.R, 3, 2, 1}, {3, 2, 4, 3, 0},       {c.Q, c.R, 4, 4, -2}};
        for (const Grid& g : grids) {
            SCOPED_TRACE(::testing::Message()
                         << "grid " << g.offx << "," << g.offy << " step " << g.step);
            const Result e = subgrid(s, c.R, c.Q, -c.ax, -c.bx, -c.ay, -c.by, g.offx, g.offy,
                                     g.lenx, g.leny, g.step);
            // The check takes the original signs, because cost adds the coefficients as given.
            expectMinimal(e, s, c.R, c.Q, c.ax, c.bx, c.ay, c.by, g.offx, g.offy, g.lenx, g.leny,
                          g.step);
        }
    }
}

TEST(MexDistance, EmptyLinesAndGridsTouchNothing) {
    double dst = 7;
    std::int32_t pos = 7, v = 7;
    float z[2] = {7, 7};
    // These are lines of length 0 with null sources, and the sentinels of 7 show that nothing was
    // written.
    dtRecursive1d(nullptr, 1, &dst, &pos, 1, 0, 1, 0);
    dtEnvelope1d(nullptr, 1, 0, 1, 0, 0, 1, 1, &dst, &pos, 1, &v, z);
    EXPECT_EQ(dst, 7);
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(z[0], 7);
    // A map with no rows, then a 0 by 0 whole map with every buffer null; dst must still read 7
    // afterwards.
    dtSubgrid(nullptr, 0, 3, -1, 0, -1, 0, 1, 1, 2, 2, 1, &dst, &pos, &pos, nullptr, nullptr, &v,
              z);
    dtWhole(nullptr, 0, 0, 1, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(dst, 7);
}

TEST(MexDistance, LongLinesDoNotOverflow) {
    // Squares of distances beyond 46341 exceed 32 bits.
    const std::int64_t n = 60000;
    std::vector<double> f(n, 1e3);
    f[0] = 0;
    f[n - 1] = -1e3;
    // At d = 0 the far source costs -1e3 + 1e-6 * 59999^2, about 2600, so source 0 keeps its 0;
    // near the end the far source's -1e3 wins.
    const double a = 1e-6;
    std::vector<double> got(n);
    std::vector<std::int32_t> pos(n), v(n);
    std::vector<float> z(n + 1);
    // Only a few probe positions are checked by brute force over all n sources, since checking
    // every position would take n^2 steps.
    auto check = [&](std::int64_t d) {
        double best = std::numeric_limits<double>::infinity();
        for (std::int64_t s = 0; s < n; ++s) {
            const double dd = double(d - s);
            best = std::min(best, a * dd * dd + f[s]);
        }
        EXPECT_NEAR(got[d], best, 1e-6) << d;
    };
    dtRecursive1d(f.data(), 1, got.data(), pos.data(), 1, n, a, 0);
    for (std::int64_t d : {0L, 1000L, 30000L, 50000L, n - 1}) check(d);
    EXPECT_EQ(pos[0], 0);
    EXPECT_NEAR(got[0], 0, 1e-12);
    dtEnvelope1d(f.data(), 1, n, a, 0, 0, n, 1, got.data(), pos.data(), 1, v.data(), z.data());
    for (std::int64_t d : {0L, 1000L, 30000L, 50000L, n - 1}) check(d);
    EXPECT_EQ(pos[n - 1], n - 1);
}

TEST(MexDistance, ScoresThatAreNotANumberNeverWinWhileAnotherSourceCan) {
    // A score that is not a number must not reach the other sources' minima: both forms skip it
    // as they skip +inf, and give it only where every source is one. Positions 0 .. n-1, b = 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In {3, NaN, 2} with a = 1, position 1 gets 2 + 1 = 3 from source 2 rather than 3 + 1 from
    // source 0. With a = 0 every position takes the global minimum, 2 at source 2. An all-NaN line
    // gives NaN from source 0.
    struct Case {
        double a;
        std::vector<double> f, want;
        std::vector<std::int32_t> wantPos;
    } cases[] = {
        {1, {3, nan, 2}, {3, 3, 2}, {0, 2, 2}},
        {1, {nan, 1, 5}, {2, 1, 2}, {1, 1, 1}},
        {1, {4, nan, nan, 0, nan}, {4, 4, 1, 0, 1}, {0, 3, 3, 3, 3}},
        {1, {nan, nan}, {nan, nan}, {0, 0}},
        {0, {nan, 4, 2}, {2, 2, 2}, {2, 2, 2}},
        {0, {nan, nan, nan}, {nan, nan, nan}, {0, 0, 0}},
    };
    // NaN compares unequal to itself, so two NaNs are treated as a match here.
    auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
    for (const Case& c : cases) {
        const std::int64_t n = static_cast<std::int64_t>(c.f.size());
        SCOPED_TRACE(::testing::Message() << "a = " << c.a << ", line of " << n << " starting "
                                          << c.f[0] << ", " << c.f[1]);
        std::vector<double> env(n), rec(n);
        std::vector<std::int32_t> envPos(n), recPos(n), v(n);
        std::vector<float> z(n + 1);
        dtEnvelope1d(c.f.data(), 1, n, c.a, 0.0, 0, n, 1, env.data(), envPos.data(), 1, v.data(),
                     z.data());
        dtRecursive1d(c.f.data(), 1, rec.data(), recPos.data(), 1, n, c.a, 0.0);
        for (std::int64_t d = 0; d < n; ++d) {
            EXPECT_TRUE(same(env[d], c.want[d])) << "envelope at " << d << ": " << env[d];
            EXPECT_TRUE(same(rec[d], c.want[d])) << "recursive at " << d << ": " << rec[d];
        }
        // Both forms must choose identical sources, including source 0 where every source is NaN.
        EXPECT_EQ(envPos, c.wantPos);
        EXPECT_EQ(recPos, c.wantPos);
    }
}

TEST(MexDistance, EnvelopeFindsTheMinimumAmongInfiniteCosts) {
    // Sources of cost +inf never win and those of -inf always do; runs of equal infinite costs
    // must not hide the other sources. a = 1, b = 0, positions 0 .. n-1.
    const double inf = std::numeric_limits<double>::infinity();
    // In the third case, position 3 gets 1 + 4 = 5 from source 5, which beats 2 + 4 = 6 from
    // source 1, and position 2 gets 2 + 1 = 3 from source 1.
    struct Case {
        std::vector<double> f, want;
        std::vector<std::int32_t> wantPos;
    } cases[] = {
        {{inf, inf, 0}, {4, 1, 0}, {2, 2, 2}},
        {{0, inf, inf, 5}, {0, 1, 4, 5}, {0, 0, 0, 3}},
        {{inf, 2, inf, inf, inf, 1}, {3, 2, 3, 5, 2, 1}, {1, 1, 1, 5, 5, 5}},
        {{inf, inf, inf}, {inf, inf, inf}, {0, 0, 0}},
        // The nearest source of -inf (the earlier one at equal distance).
        {{3, -inf, 2, -inf}, {-inf, -inf, -inf, -inf}, {1, 1, 1, 3}},
        {{-inf, -inf, 0, inf, -inf}, {-inf, -inf, -inf, -inf, -inf}, {0, 1, 1, 4, 4}},
    };
    for (const Case& c : cases) {
        const std::int64_t n = static_cast<std::int64_t>(c.f.size());
        SCOPED_TRACE(::testing::Message() << "line of " << n << " starting " << c.f[0]);
        std::vector<double> got(n);
        std::vector<std::int32_t> pos(n), v(n);
        std::vector<float> z(n + 1);
        dtEnvelope1d(c.f.data(), 1, n, 1.0, 0.0, 0, n, 1, got.data(), pos.data(), 1, v.data(),
                     z.data());
        // Any -inf source makes every sum -inf, so only distance separates such sources. In {-inf,
        // -inf, 0, inf, -inf}, position 2 is one away from source 1 and two from source 4, and
        // position 3 is the reverse.
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(pos, c.wantPos);
    }

    // Whole maps with many cells of +inf (one finite cell at least, so every minimum is
    // finite), on several grids.
    std::mt19937 gen(21);
    std::bernoulli_distribution hole(0.4);
    for (int t = 0; t < 20; ++t) {
        const std::int64_t R = 1 + t % 7, Q = 1 + (t * 3) % 8;
        std::vector<double> s = randomMap(R * Q, gen);
        // Starting at k = 1 keeps s[0] finite, so every output has a finite minimum.
        for (std::size_t k = 1; k < s.size(); ++k)
            if (hole(gen)) s[k] = inf;
        SCOPED_TRACE(::testing::Message() << R << "x" << Q << " map " << t);
        // The grid starts two columns left of and one row above the map and runs past its right
        // and bottom edges, covering 0-based columns -2 to Q and rows -1 to R.
        const Result e = subgrid(s, R, Q, -0.3, 0.2, -0.7, -0.1, -1, 0, Q + 3, R + 2, 1);
        // expectMinimal receives the coefficients with their signs restored.
        expectMinimal(e, s, R, Q, 0.3, -0.2, 0.7, 0.1, -1, 0, Q + 3, R + 2, 1);
    }
}
