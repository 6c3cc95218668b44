// Tests of ovra/ms_processresult.h: score transformations and formatted text for the result
// processors.

#include "ovra/ms_processresult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ovra/exception.h"
#include "ovra/list_ppresult.h"
#include "testutil.h"

using blitz::TinyVector;
using ovra::DetectInfo;
using ovra::MS_ProcessResult;

namespace {

// Keeps a copy of the last range it was given.
class Capture : public ovra::PostProcessResult {
public:
    explicit Capture(std::vector<DetectInfo>& out) : out(out) {}
    void write(std::list<DetectInfo>::const_iterator first,
               std::list<DetectInfo>::const_iterator last, std::string) override {
        out.assign(first, last);
    }

private:
    std::vector<DetectInfo>& out;
};

// The chain the program builds by default: hard clip (1, threshold 0), sigma (12, 24, 1.2),
// window 64 x 128.
std::vector<DetectInfo> fuse(const std::vector<DetectInfo>& windows, float finalThreshold = 0.1f,
                             int transType = 0, TinyVector<float, 2> trans = {1, 0},
                             float threshold = 0) {
    std::vector<DetectInfo> out;
    ovra::ResultHolder h;
    h.push_back(new MS_ProcessResult(TinyVector<int, 2>(64, 128), threshold, finalThreshold, trans,
                                     TinyVector<float, 3>(12, 24, 1.2f), transType));
    h.push2last(new Capture(out));
    for (const DetectInfo& d : windows) h(d);
    h.write("img.png");
    return out;
}

// Density of one window of weight 1 at its own centre, with sigma (12, 24, 1.2) at scale 1.
double singleDensity() {
    return 1.0 / std::sqrt(12.0 * 24.0 * std::log(1.2));
}

}  // namespace

TEST(MeanShift, SingleWindowFusesToItself) {
    testutil::TempDir dir;
    ovra::ResultHolder h;
    h.push_back(new MS_ProcessResult(TinyVector<int, 2>(64, 128), 0, 0.1f,
                                     TinyVector<float, 2>(1, 0), TinyVector<float, 3>(12, 24, 1.2f),
                                     0));
    h.push2last(new ovra::List_PPResult(dir.file("list"), 2));
    h(DetectInfo(1.0f, 1.0f, 10, 20, 64, 128, 3, 4));
    h.write("img.png");
    h.finish();
    const std::string text = testutil::readFile(dir.file("list"));
    const std::string sep = "     0      0      0      0      0      0      0\n";
    const std::string head = "    10     20     64    128         1 ";
    ASSERT_EQ(text.substr(0, sep.size() + head.size()), sep + head);
    EXPECT_EQ(text.substr(text.size() - 5), "   2\n");
    EXPECT_NEAR(std::stod(text.substr(sep.size() + head.size(), 14)), singleDensity(), 1e-6);
    EXPECT_NEAR(singleDensity(), 0.1380, 1e-4);

    const std::vector<DetectInfo> d = fuse({DetectInfo(1.0f, 1.0f, 10, 20, 64, 128, 3, 4)});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].px, 0);
    EXPECT_EQ(d[0].py, 0);
    EXPECT_EQ(d[0].scale, 1.0f);
}

TEST(MeanShift, IdenticalWindowsGiveOneModeOfDoubleDensity) {
    const DetectInfo w(1.0f, 1.0f, 10, 20, 64, 128);
    const std::vector<DetectInfo> one = fuse({w});
    const std::vector<DetectInfo> two = fuse({w, w});
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_FLOAT_EQ(two[0].score, 2 * one[0].score);
    EXPECT_EQ(two[0].x, 10);
    EXPECT_EQ(two[0].width, 64);
}

TEST(MeanShift, FarApartWindowsGiveOneDetectionEachInWindowOrder) {
    // A weaker window first: modes follow window order, not score.
    const std::vector<DetectInfo> d =
        fuse({DetectInfo(1.0f, 1.0f, 400, 20, 64, 128), DetectInfo(2.0f, 1.0f, 10, 300, 64, 128)});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].x, 400);
    EXPECT_EQ(d[0].y, 20);
    EXPECT_EQ(d[1].x, 10);
    EXPECT_EQ(d[1].y, 300);
    EXPECT_NEAR(d[0].score, singleDensity(), 1e-6);
    EXPECT_NEAR(d[1].score, 2 * singleDensity(), 1e-6);
}

TEST(MeanShift, NearbyWindowsMergeIntoTheDensityWeightedMode) {
    // Two equal windows 10 px apart in x converge to the midpoint.
    const std::vector<DetectInfo> d =
        fuse({DetectInfo(1.0f, 1.0f, 10, 20, 64, 128), DetectInfo(1.0f, 1.0f, 20, 20, 64, 128)});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].x, 15);
    EXPECT_EQ(d[0].y, 20);
    EXPECT_EQ(d[0].scale, 1.0f);
    const double expected = 2 * singleDensity() * std::exp(-0.5 * (5.0 / 12) * (5.0 / 12));
    EXPECT_NEAR(d[0].score, expected, 1e-6);
}

TEST(MeanShift, FinalThresholdIsStrict) {
    const DetectInfo w(1.0f, 1.0f, 10, 20, 64, 128);
    const float density = fuse({w}, 0.0f).at(0).score;
    EXPECT_TRUE(fuse({w}, density).empty());
    EXPECT_EQ(fuse({w}, std::nextafter(density, 0.0f)).size(), 1u);
}

TEST(MeanShift, BoxCornerRoundsUpAndSizeDown) {
    // Centre 42.5 (odd width 65) at scale 0.9984375: W = 63.9, x = ceil(10.55), width 63.
    const std::vector<DetectInfo> d = fuse({DetectInfo(1.0f, 0.9984375f, 10, 20, 65, 128)});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].x, 11);
    EXPECT_EQ(d[0].width, 63);
    EXPECT_EQ(d[0].height, 127);
    EXPECT_NEAR(d[0].scale, 0.9984375f, 1e-6);
}

TEST(MeanShift, OnlyWindowsAboveTheThresholdTakePartAndEmptyImagesStayEmpty) {
    EXPECT_TRUE(fuse({}).empty());
    EXPECT_TRUE(fuse({DetectInfo(0.0f, 1.0f, 10, 20, 64, 128)}).empty());
    const std::vector<DetectInfo> d =
        fuse({DetectInfo(-5.0f, 1.0f, 10, 20, 64, 128), DetectInfo(1.0f, 1.0f, 400, 20, 64, 128)});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].x, 400);
}

TEST(MeanShift, UndefinedStepsAndNonFiniteModesYieldNoNaNDetections) {
    // Zero weights (hard clip with A = 0): every denominator is 0; the density 0 is below
    // the final threshold.
    EXPECT_TRUE(fuse({DetectInfo(1.0f, 1.0f, 10, 20, 64, 128)}, 0.1f, 0, {0, 0}).empty());
    // With a negative final threshold a zero-weight mode stays put, with finite values.
    std::vector<DetectInfo> d = fuse({DetectInfo(1.0f, 1.0f, 10, 20, 64, 128)}, -1.0f, 0, {0, 0});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].score, 0.0f);
    EXPECT_EQ(d[0].x, 10);
    // Soft clip with A = 0 gives every window an infinite weight (log 2 / 0), which counts as
    // the largest float: the window fuses to itself, with a density near the float limit.
    d = fuse({DetectInfo(1.0f, 1.0f, 10, 20, 64, 128)}, -1.0f, 2, {0, 0});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].x, 10);
    EXPECT_GT(d[0].score, 1e37f);
    // A scale whose box overflows int is dropped.
    EXPECT_TRUE(fuse({DetectInfo(1.0f, 1e30f, 10, 20, 64, 128)}, -1.0f).empty());
}

TEST(MeanShift, BadSigmaIsRefusedWhenTheChainIsBuilt) {
    const TinyVector<float, 3> bad[] = {
        {0, 24, 1.2f}, {12, -1, 1.2f}, {12, 24, 1.0f}, {12, 24, 0.5f}, {std::nanf(""), 24, 1.2f}};
    for (const auto& s : bad) {
        try {
            MS_ProcessResult p(TinyVector<int, 2>(64, 128), 0, 0.1f, TinyVector<float, 2>(1, 0), s,
                               0);
            ADD_FAILURE() << "accepted sigma " << s;
        } catch (const ovra::Exception& e) {
            EXPECT_STREQ(e.what(),
                         "Exception: Non-max suppression sigma must be > 0 in x and y and > 1 in "
                         "scale\t[ in MS_ProcessResult::constructor() ]");
        }
    }
}

TEST(TransferFunctions, ChosenByTypeWithTheirTexts) {
    struct Case {
        int type;
        std::string text;
        float w;
        float t;
    } cases[] = {
        {0, "t(w)=max(2.000*(w - 0.500),0)", 1.5f, 2.0f},
        {3, "t(w)=max(2.000*(w - 0.500),0)", 0.25f, 0.0f},
        {7, "t(w)=max(2.000*(w - 0.500),0)", 0.5f, 0.0f},
        {-1, "t(w)=max(2.000*(w - 0.500),0)", 1.0f, 1.0f},
        {1, "t(w)=1/(1+exp(2.000*w + -3.000))", 1.5f, 0.5f},
        {2, "t(w)=log(1+exp(2.000*(w - -3.000))/2.000", -3.0f,
         static_cast<float>(std::log(2.0) / 2)},
    };
    for (const Case& c : cases) {
        MS_ProcessResult p(TinyVector<int, 2>(64, 128), 0.5f, 0.1f, TinyVector<float, 2>(2, -3),
                           TinyVector<float, 3>(12, 24, 1.2f), c.type);
        EXPECT_EQ(p.toString(), "Mean Shift NonMax Process Result\n    " + c.text) << c.type;
        EXPECT_FLOAT_EQ(p.transfer()(c.w), c.t) << c.type;
    }
    EXPECT_EQ(ovra::TransFunc<float>().toString(), "t(w)=w");
}

TEST(TransferFunctions, TextsHoldAnyValue) {
    ovra::HardMax<float> h(3e38f, -3e38f);
    const std::string s = h.toString();
    EXPECT_EQ(s.substr(0, 16), "t(w)=max(3000000");
    // 3e38 takes 39 digits and 3 decimals; the offset also has its minus sign.
    EXPECT_EQ(s.size(), std::string("t(w)=max(*(w - ),0)").size() + 43 + 44);
}

TEST(TransferFunctions, MatchTheirFormulas) {
    ovra::Sigmoid<float> sig(-2.0f, 1.0f);
    ovra::SoftMax<float> soft(3.0f, 0.5f);
    // At 40 and 1e4 the soft clip's exponential lies beyond the float range (at 30 just inside).
    for (float w : {-4.0f, -0.5f, 0.0f, 0.3f, 2.0f, 10.0f, 30.0f, 40.0f, 1e4f}) {
        EXPECT_NEAR(sig(w), 1.0 / (1.0 + std::exp(-2.0 * w + 1.0)), 1e-6) << w;
        const double x = 3.0 * (w - 0.5);
        const double softClip = (std::max(x, 0.0) + std::log1p(std::exp(-std::fabs(x)))) / 3.0;
        EXPECT_NEAR(soft(w), softClip, 1e-5 * std::max(1.0, softClip)) << w;
    }
}

TEST(TransferFunctions, ASlopeOfZeroWeighsInfiniteScoresAsFiniteOnes) {
    // With A = 0 a transfer function is constant: 0 * inf must not make an infinite score's
    // weight NaN, which would remove every detection whose mode that window reaches.
    const float inf = std::numeric_limits<float>::infinity();
    const ovra::Sigmoid<float> sig(0.0f, 0.5f);
    const ovra::SoftMax<float> soft(0.0f, 0.5f);
    const ovra::HardMax<float> hard(0.0f, 0.5f);
    for (float w : {inf, -inf}) {
        EXPECT_EQ(sig(w), sig(1.0f)) << w;
        EXPECT_EQ(soft(w), soft(1.0f)) << w;
        EXPECT_EQ(hard(w), 0.0f) << w;
    }
    EXPECT_EQ(soft(1.0f), inf);
    // Beside a finite window far away, an infinite score under the sigmoid with A = 0 leaves
    // both detections, of equal density.
    const std::vector<DetectInfo> d =
        fuse({DetectInfo(inf, 1.0f, 10, 20, 64, 128), DetectInfo(1.0f, 1.0f, 400, 300, 64, 128)},
             0.0f, 1, {0, 0.5f});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].x, 10);
    EXPECT_EQ(d[1].x, 400);
    EXPECT_EQ(d[0].score, d[1].score);
}

TEST(MeanShift, AStrongWindowUnderTheSoftClipKeepsEveryDetection) {
    // t(40) = log(1 + e^120) / 3 = 40 exceeds no range although e^120 does; a weight of
    // infinity would leave no step defined and remove both detections.
    const std::vector<DetectInfo> d =
        fuse({DetectInfo(40.0f, 1.0f, 10, 20, 64, 128), DetectInfo(1.0f, 1.0f, 400, 300, 64, 128)},
             0.1f, 2, {3, 0});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].x, 10);
    EXPECT_EQ(d[1].x, 400);
    EXPECT_NEAR(d[0].score, 40 * singleDensity(), 1e-5 * 40 * singleDensity());
    EXPECT_NEAR(d[1].score, std::log1p(std::exp(3.0)) / 3 * singleDensity(), 1e-6);
}

TEST(MeanShift, WeightsNearTheFloatLimitFuseAsSmallOnes) {
    // Scaling every weight by one factor moves no mode and scales every density. Weights near
    // the float limit overflowed the fusion's sums (inf / inf steps): detections vanished, or
    // modes appeared that are not there. An infinite score (a model whose score exceeds the
    // float range) counts as the largest float, instead of making every step it reaches
    // undefined and so removing every detection of the image.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<DetectInfo> ten(10, DetectInfo(1.0f, 1.0f, 10, 20, 64, 128));
    const std::vector<DetectInfo> cluster = {
        DetectInfo(1.0f, 1.0f, 10, 20, 64, 128), DetectInfo(0.8f, 1.0f, 18, 20, 64, 128),
        DetectInfo(0.6f, 1.2f, 10, 28, 76, 153), DetectInfo(1.0f, 1.0f, 400, 300, 64, 128)};
    struct Case {
        const char* what;
        std::vector<DetectInfo> windows;
        float a;                       // hard clip slope
        std::vector<DetectInfo> like;  // fused with slope 1: the same boxes are expected
        double densityFactor;          // the densities of `like` times this (0: +inf)
    };
    const Case cases[] = {
        {"ten windows of weight 1e38", ten, 1e38f, ten, 1e38},
        {"a cluster and a far window, slope 1e37", cluster, 1e37f, cluster, 1e37},
        {"a cluster and a far window, slope 2^100", cluster, 0x1p100f, cluster, 0x1p100},
        {"an infinite score beside a finite one",
         {DetectInfo(1.0f, 1.0f, 10, 20, 64, 128), DetectInfo(inf, 1.0f, 400, 300, 64, 128)},
         1.0f,
         {DetectInfo(1.0f, 1.0f, 10, 20, 64, 128), DetectInfo(1.0f, 1.0f, 400, 300, 64, 128)},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DetectInfo> got = fuse(c.windows, 0.1f, 0, {c.a, 0});
        const std::vector<DetectInfo> want = fuse(c.like);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_FALSE(want.empty());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].x, want[i].x);
            EXPECT_EQ(got[i].y, want[i].y);
            EXPECT_EQ(got[i].width, want[i].width);
            EXPECT_EQ(got[i].height, want[i].height);
            EXPECT_EQ(got[i].scale, want[i].scale);
            if (c.densityFactor > 0) {
                EXPECT_NEAR(got[i].score / c.densityFactor, want[i].score, 1e-5 * want[i].score);
            }
        }
        if (c.densityFactor < 0) {
            // The finite window keeps its density (weight 1 beside the largest float).
            EXPECT_NEAR(got[0].score, want[0].score, 1e-5 * want[0].score);
            EXPECT_GT(got[1].score, 1e37f);
        }
    }
}

namespace {

struct RefMode {
    double x, y, z, f;
};

// Straightforward double-precision variable-bandwidth mean shift.
std::vector<RefMode> referenceModes(const std::vector<DetectInfo>& win, double sx, double sy,
                                    double ss) {
    const double sz = std::log(ss);
    std::vector<std::array<double, 4>> pts;  // x, y, z, weight (hard clip, A = 1, B = 0)
    for (const DetectInfo& d : win)
        pts.push_back({d.x + d.width / 2.0, d.y + d.height / 2.0, std::log(double(d.scale)),
                       std::max(0.0, double(d.score))});
    auto term = [&](const std::array<double, 4>& p, const double* y, double* h) {
        const double e = std::exp(p[2]);
        h[0] = sx * e, h[1] = sy * e, h[2] = sz;
        double d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (p[k] - y[k]) * (p[k] - y[k]) / (h[k] * h[k]);
        return p[3] * std::exp(-d2 / 2) / std::sqrt(h[0] * h[1] * h[2]);
    };
    std::vector<RefMode> modes;
    for (const auto& start : pts) {
        double y[3] = {start[0], start[1], start[2]};
        for (int it = 0; it < 1000; ++it) {
            double num[3] = {0, 0, 0}, den[3] = {0, 0, 0}, h[3];
            for (const auto& p : pts) {
                const double c = term(p, y, h);
                for (int k = 0; k < 3; ++k) num[k] += c * p[k] / h[k], den[k] += c / h[k];
            }
            double step = 0;
            for (int k = 0; k < 3; ++k) {
                step += std::fabs(num[k] / den[k] - y[k]);
                y[k] = num[k] / den[k];
            }
            if (step < 1e-9) break;
        }
        bool dup = false;
        for (const RefMode& m : modes) {
            const double e = std::exp(m.z);
            const double d2 = std::pow((m.x - y[0]) / (sx * e), 2) +
                              std::pow((m.y - y[1]) / (sy * e), 2) + std::pow((m.z - y[2]) / sz, 2);
            dup = dup || d2 < 1;
        }
        if (dup) continue;
        double f = 0, h[3];
        for (const auto& p : pts) f += term(p, y, h);
        modes.push_back({y[0], y[1], y[2], f});
    }
    return modes;
}

}  // namespace

TEST(MeanShift, AgreesWithADoublePrecisionReferenceOnAClusteredScan) {
    // Windows of a three-level scan (scales 1, 1.2, 1.44) around two objects, scores falling
    // off with the distance from each object, as a detector's would.
    std::vector<DetectInfo> win;
    const float scales[] = {1.0f, 1.2f, 1.44f};
    const int objects[2][2] = {{100, 80}, {420, 200}};
    for (float s : scales)
        for (const auto& o : objects)
            for (int dx = -16; dx <= 16; dx += 8)
                for (int dy = -16; dy <= 16; dy += 8) {
                    const float score =
                        1.5f - 0.002f * (dx * dx + dy * dy) - 2.0f * std::fabs(s - 1.2f);
                    win.push_back(DetectInfo(score, s, int(o[0] + dx - 32 * s),
                                             int(o[1] + dy - 64 * s), int(64 * s), int(128 * s)));
                }
    std::vector<DetectInfo> kept;
    for (const DetectInfo& d : win)
        if (d.score > 0) kept.push_back(d);
    const std::vector<RefMode> ref = referenceModes(kept, 12, 24, 1.2);
    const std::vector<DetectInfo> got = fuse(win, 0.0f);
    ASSERT_EQ(ref.size(), 2u);
    ASSERT_EQ(got.size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double s = std::exp(ref[i].z);
        EXPECT_NEAR(got[i].scale, s, 1e-3);
        EXPECT_NEAR(got[i].x, std::ceil(ref[i].x - 32 * s), 1);
        EXPECT_NEAR(got[i].y, std::ceil(ref[i].y - 64 * s), 1);
        EXPECT_NEAR(got[i].score, ref[i].f, 1e-4 * ref[i].f);
    }
}
