// Box overlap, squared distances and the Gaussian log-density: hand-checked tables and
// comparisons with direct formulas on random inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/pairwise.h"

using namespace ovra::mex;

// Boxes are x1, y1, x2, y2 and the result is intersection over union, checked in both argument
// orders. The second case shares 50 of a 150 union, and boxes that only touch share a zero-width
// strip.
TEST(MexPairwise, BoxOverlapTable) {
    struct Case {
        double a[4], b[4], want;
    } cases[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0},
        {{0, 0, 10, 10}, {5, 0, 15, 10}, 1.0 / 3},
        {{0, 0, 10, 10}, {20, 20, 30, 30}, 0.0},
        {{0, 0, 10, 10}, {2, 2, 4, 4}, 0.04},    // inside: 4 / 100
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0},  // touching
    };
    for (const Case& c : cases) {
        double r = -1;
        // The arguments are the first set, its values per box, its box count, the second set, its
        // box count and the output.
        boxOverlap(c.a, 4, 1, c.b, 1, &r);
        EXPECT_DOUBLE_EQ(r, c.want);
        boxOverlap(c.b, 4, 1, c.a, 1, &r);
        EXPECT_DOUBLE_EQ(r, c.want);
    }
    // Two boxes without area and without overlap: 0 / 0.
    const double p[4] = {1, 1, 1, 1}, q[4] = {5, 5, 5, 5};
    double r = 0;
    boxOverlap(p, 4, 1, q, 1, &r);
    EXPECT_TRUE(std::isnan(r));
}

// Each box occupies d = 5 consecutive values, and only the first four are read. The fifth is set
// to 1e300 so any use of it would spoil the result. Results are stored with the first set varying
// fastest, at R[j * m + i].
TEST(MexPairwise, BoxOverlapOfAllPairsIgnoresFurtherRows) {
    std::mt19937 gen(12);
    std::uniform_real_distribution<double> u(0.0, 50.0);
    const std::int64_t m = 7, n = 5, d = 5;
    std::vector<double> X(d * m), Y(d * n);
    // Adding a non-negative draw to x1 and y1 keeps x2 >= x1 and y2 >= y1 for every box.
    for (auto* v : {&X, &Y})
        for (std::size_t i = 0; i < v->size(); i += d) {
            (*v)[i] = u(gen);
            (*v)[i + 1] = u(gen);
            (*v)[i + 2] = (*v)[i] + u(gen);
            (*v)[i + 3] = (*v)[i + 1] + u(gen);
            (*v)[i + 4] = 1e300;  // a score row
        }
    std::vector<double> R(m * n);
    boxOverlap(X.data(), d, m, Y.data(), n, R.data());
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t i = 0; i < m; ++i) {
            const double* x = &X[i * d];
            const double* y = &Y[j * d];
            const double w = std::max(0.0, std::min(x[2], y[2]) - std::max(x[0], y[0]));
            const double h = std::max(0.0, std::min(x[3], y[3]) - std::max(x[1], y[1]));
            const double uni =
                (x[2] - x[0]) * (x[3] - x[1]) + (y[2] - y[0]) * (y[3] - y[1]) - w * h;
            ASSERT_NEAR(R[j * m + i], w * h / uni, 1e-12);
        }
}

// A 3-4-5 triangle gives 25. Then random points, stored d values per point, are checked against a
// direct sum of squares in the same layout, where the first set varies fastest.
TEST(MexPairwise, SquaredDistances) {
    const double a[2] = {0, 0}, b[2] = {3, 4};
    double r = -1;
    squaredDistances(a, 2, 1, a, 1, &r);
    EXPECT_EQ(r, 0);
    squaredDistances(a, 2, 1, b, 1, &r);
    EXPECT_EQ(r, 25);

    std::mt19937 gen(13);
    std::normal_distribution<double> g;
    const std::int64_t d = 6, m = 9, n = 4;
    std::vector<double> X(d * m), Y(d * n), D(m * n);
    for (double& v : X) v = g(gen);
    for (double& v : Y) v = g(gen);
    squaredDistances(X.data(), d, m, Y.data(), n, D.data());
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t i = 0; i < m; ++i) {
            double s = 0;
            for (std::int64_t r2 = 0; r2 < d; ++r2) s += std::pow(X[i * d + r2] - Y[j * d + r2], 2);
            ASSERT_NEAR(D[j * m + i], s, 1e-12);
        }
}

TEST(MexPairwise, LogDensity) {
    const double x = 2, mu = 0, s = 1;
    double L = 0, tmp = 0;
    // With unit S and a constant of 1 the result is log 1 - 0.5 * 2^2 = -2.
    logDensity(&x, 1, 1, &mu, &s, 1.0, &L, &tmp);
    EXPECT_EQ(L, -2.0);

    // An asymmetric S: the form uses S(j, i) t_j t_i, so only its symmetric part matters.
    std::mt19937 gen(14);
    std::normal_distribution<double> g;
    const std::int64_t D = 4, N = 6;
    std::vector<double> X(D * N), Mu(D), S(D * D), out(N), t(D);
    for (double& v : X) v = g(gen);
    for (double& v : Mu) v = g(gen);
    for (double& v : S) v = g(gen);
    // The constant 3.5 enters as its log, and t is passed as a D-long buffer in the place of tmp
    // above.
    logDensity(X.data(), D, N, Mu.data(), S.data(), 3.5, out.data(), t.data());
    for (std::int64_t n = 0; n < N; ++n) {
        double q = 0;
        for (std::int64_t a = 0; a < D; ++a)
            for (std::int64_t b = 0; b < D; ++b)
                q += 0.5 * (S[a + b * D] + S[b + a * D]) * (X[n * D + a] - Mu[a]) *
                     (X[n * D + b] - Mu[b]);
        ASSERT_NEAR(out[n], std::log(3.5) - 0.5 * q, 1e-12);
    }
}
