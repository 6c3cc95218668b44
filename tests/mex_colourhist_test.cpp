// Tri-linear colour binning: hand-checked corners, clamping and NaN colours, and the histogram
// and the interpolation against a separable reference on random pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/colourhist.h"

using namespace ovra::mex;

namespace {

// Checks colour binning against tent-weight references built here. Each channel's bins have
// centres at (j + 0.5) bin widths, and a pixel's weight for a bin is the product of its three
// channel tents. tent and binWeights compute those weights, and histogram wraps voteHistogram for
// planar images, where channel c of pixel p sits at c * N + p. The tests compare voteHistogram and
// interpolateTable with the references, first on hand-checked colours and then on seeded random
// pixels.
Quantisation quant(std::int64_t a, std::int64_t b, std::int64_t c) {
    const std::int64_t q[3] = {a, b, c};
    return makeQuantisation(q);
}

// Tent weights of colour value x over the bins of one channel.
std::vector<double> tent(const Quantisation& qz, int c, double x) {
    // There is one weight per bin and no renormalisation, so below the first centre or above the
    // last the weights sum to less than one.
    std::vector<double> w(qz.q[c]);
    for (std::int64_t j = 0; j < qz.q[c]; ++j) {
        const double centre = (j + 0.5) * qz.width[c];
        // The weight falls linearly to zero one width from the centre. With 8 bins the width is
        // 31.875 and the first centre is 15.9375, so x = 0 gives 1 - 15.9375 / 31.875 = 0.5 for
        // bin 0 and zero for every other bin.
        w[j] = std::max(0.0, 1 - std::fabs(x - centre) / qz.width[c]);
    }
    return w;
}

// Weight of every bin for one pixel.
std::vector<double> binWeights(const Quantisation& qz, const double colour[3]) {
    std::vector<double> out(qz.bins, 0.0);
    const std::vector<double> w0 = tent(qz, 0, colour[0]), w1 = tent(qz, 1, colour[1]),
                              w2 = tent(qz, 2, colour[2]);
    // The index i0 + q0 * (i1 + q1 * i2) puts the first channel fastest, the order the grid test
    // checks on binCentres.
    for (std::int64_t i2 = 0; i2 < qz.q[2]; ++i2)
        for (std::int64_t i1 = 0; i1 < qz.q[1]; ++i1)
            for (std::int64_t i0 = 0; i0 < qz.q[0]; ++i0)
                out[i0 + qz.q[0] * (i1 + qz.q[1] * i2)] = w0[i0] * w1[i1] * w2[i2];
    return out;
}

std::vector<double> histogram(const std::vector<double>& image, const Quantisation& qz,
                              const std::vector<double>* weights = nullptr) {
    // The weights hold K planes of N values, so K is their length over N; without weights there is
    // a single unweighted histogram.
    const std::int64_t N = image.size() / 3, K = weights ? weights->size() / N : 1;
    // The output holds K histograms of qz.bins entries each, and histogram k starts at k *
    // qz.bins.
    std::vector<double> h(qz.bins * K, 0.0);
    voteHistogram(image.data(), N, qz, weights ? weights->data() : nullptr, K, h.data());
    return h;
}

}  // namespace

TEST(MexColourHist, ScalarQuantisationGrid) {
    const Quantisation qz = quant(8, 8, 8);
    EXPECT_EQ(qz.bins, 512);
    EXPECT_EQ(qz.width[1], 31.875);
    EXPECT_EQ(binCentre(qz, 2, 0), 15.9375);
    std::vector<double> c(512 * 3);
    binCentres(qz, c.data());
    // Row of bin (1, 2, 3): first channel fastest.
    const std::int64_t r = 1 + 8 * (2 + 8 * 3);
    // binCentres writes three planes of qz.bins entries, so channel c of row r sits at c * 512 +
    // r. Bin (1, 2, 3) has centres at 1.5, 2.5 and 3.5 widths.
    EXPECT_EQ(c[r], 1.5 * 31.875);
    EXPECT_EQ(c[512 + r], 2.5 * 31.875);
    EXPECT_EQ(c[1024 + r], 3.5 * 31.875);
}

TEST(MexColourHist, HandCheckedCorners) {
    const Quantisation qz = quant(8, 8, 8);
    struct Case {
        double colour[3];
        std::int64_t bin;  // the one bin with weight, -1 for none
        double weight;
    } cases[] = {
        {{0, 0, 0}, 0, 0.125},                  // below every first centre
        {{-40, -1, 0}, 0, 0.125},               // clamped to 0
        {{15.9375, 47.8125, 15.9375}, 8, 1.0},  // on the centre of bin (0, 1, 0)
        {{255, 255, 255}, 511, 0.125},          // above every last centre
        {{300, 1e9, 256}, 511, 0.125},          // clamped to 255
        {{NAN, 10, 10}, -1, 0},                 // no vote
        {{10, 10, NAN}, -1, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> image = {c.colour[0], c.colour[1], c.colour[2]};
        // Each case votes a single pixel, so the total is that pixel's whole weight. At 0 or 255
        // each channel gives 0.5 to its end bin, which makes 0.125; exactly on a centre the weight
        // is 1.
        const std::vector<double> h = histogram(image, qz);
        double total = 0;
        for (double v : h) total += v;
        if (c.bin < 0) {
            EXPECT_EQ(total, 0.0);
            continue;
        }
        EXPECT_DOUBLE_EQ(h[c.bin], c.weight) << c.colour[0];
        EXPECT_DOUBLE_EQ(total, c.weight) << c.colour[0];
    }
}

TEST(MexColourHist, WeightedHistogramsMatchSeparableReference) {
    std::mt19937 gen(6);
    // Colours from -10 to 265 reach past both ends of the range, so the reference has to clamp
    // them the way the hand-checked cases expect.
    std::uniform_real_distribution<double> u(-10.0, 265.0), uw(0.0, 2.0);
    const std::int64_t N = 200, K = 2;
    // Uneven counts and single-bin channels, whose one centre is 127.5 with width 255, test the
    // index order and the end weights.
    for (const Quantisation& qz : {quant(8, 8, 8), quant(3, 5, 2), quant(1, 1, 4)}) {
        std::vector<double> image(N * 3), weights(N * K);
        for (double& v : image) v = u(gen);
        for (double& v : weights) v = uw(gen);
        const std::vector<double> h = histogram(image, qz, &weights);
        const std::vector<double> h1 = histogram(image, qz);
        std::vector<double> want(qz.bins * K, 0.0), want1(qz.bins, 0.0);
        for (std::int64_t p = 0; p < N; ++p) {
            double colour[3];
            for (int c = 0; c < 3; ++c)
                colour[c] = std::min(255.0, std::max(0.0, image[c * N + p]));
            const std::vector<double> bw = binWeights(qz, colour);
            for (std::int64_t b = 0; b < qz.bins; ++b) {
                want1[b] += bw[b];
                for (std::int64_t k = 0; k < K; ++k)
                    want[k * qz.bins + b] += bw[b] * weights[k * N + p];
            }
        }
        for (std::int64_t i = 0; i < qz.bins * K; ++i) ASSERT_NEAR(h[i], want[i], 1e-9) << i;
        for (std::int64_t i = 0; i < qz.bins; ++i) ASSERT_NEAR(h1[i], want1[i], 1e-9) << i;
    }
}

TEST(MexColourHist, InterpolationMatchesReferenceAndReproducesCentres) {
    std::mt19937 gen(10);
    // The colours stay inside [0, 255], so the reference below needs no clamping.
    std::uniform_real_distribution<double> u(0.0, 255.0);
    const Quantisation qz = quant(4, 6, 5);
    const std::int64_t N = 100, K = 3;
    std::vector<double> image(N * 3), table(qz.bins * K);
    for (double& v : image) v = u(gen);
    for (double& v : table) v = u(gen);
    std::vector<double> values(N * K, 0.0);
    // The table holds K planes of qz.bins entries, and values[k * N + p] is the bin-weight sum
    // over plane k.
    interpolateTable(image.data(), N, qz, table.data(), K, values.data());
    for (std::int64_t p = 0; p < N; ++p) {
        const double colour[3] = {image[p], image[N + p], image[2 * N + p]};
        const std::vector<double> bw = binWeights(qz, colour);
        for (std::int64_t k = 0; k < K; ++k) {
            double want = 0;
            for (std::int64_t b = 0; b < qz.bins; ++b) want += bw[b] * table[k * qz.bins + b];
            ASSERT_NEAR(values[k * N + p], want, 1e-9);
        }
    }
    // With the bin centres as the table, colours between the first and last centres come back.
    std::vector<double> centres(qz.bins * 3);
    binCentres(qz, centres.data());
    // The array is planar, so channel 0 is 40, 100, 200. With widths 63.75, 42.5 and 51, every
    // value lies between its channel's first and last centres. There neighbouring tents sum to
    // one, so the weighted sum of centres is the colour itself.
    std::vector<double> inner = {40, 100, 200, 30, 150, 200, 50, 60, 180};  // 3 pixels
    std::vector<double> back(9, 0.0);
    interpolateTable(inner.data(), 3, qz, centres.data(), 3, back.data());
    // With K = 3 the output planes share the input's layout, so back is compared element by
    // element.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back[i], inner[i], 1e-9) << i;
}
