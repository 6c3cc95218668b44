// Tests of src/app/ravelo/pelmora_Tarvo.h: the window classifier.

#include "pelmora_Tarvo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ovra/exception.h"
#include "svm_model_writer.h"
#include "testutil.h"

namespace {

using testutil::TempDir;

// Copies the values into a new one-dimensional float array, giving the tests an input for the
// classifier's float overload.
blitz::Array<float, 1> floats(const std::vector<float>& v) {
    blitz::Array<float, 1> a(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) a(static_cast<int>(i)) = v[i];
    return a;
}

// Seeded, so each call with the same n and seed returns the same n values drawn from 0 to 0.3.
std::vector<float> randomDescriptor(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(0.0f, 0.3f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

TEST(Pelmora, LinearModelScoresWeightProductMinusB) {
    TempDir dir;
    std::string path = dir.file("lin.bin");
    // The file's weights are (0.5, -1, 2, 7): the fourth never takes part.
    testutil::writeLinearModelFile(path, {0.5, -1, 2}, 1.0);
    {
        // Put 7 in the unused last weight.
        std::string bytes = testutil::readFile(path);
        double seven = 7;
        // The bytes after the weights take 20 bytes (an int32 count and two doubles, as in
        // linearModel of the end-to-end tests), so the last weight's 8 bytes start 28 bytes before
        // the end.
        std::memcpy(&bytes[bytes.size() - 20 - 8], &seven, 8);
        testutil::writeFile(path, bytes);
    }
    Pelmora p(path, 0);
    EXPECT_TRUE(p.isLinear());
    EXPECT_EQ(p.featureLength(), 3);
    // 0.5 * 2 - 1 * 1 + 2 * 1 - 1 = 1; the stored 7 would have changed this if it were used.
    EXPECT_EQ(p(floats({2, 1, 1})), 1.0f);
    blitz::Array<double, 1> xd(3);
    xd = 2, 1, 1;
    EXPECT_EQ(p(xd), 1.0);
    // Only featureLength weights are kept, not the extra one the file holds.
    ASSERT_EQ(p.weights().extent(0), 3);
    EXPECT_EQ(p.weights()(2), 2.0);
    EXPECT_EQ(p.bias(), 1.0);
}

TEST(Pelmora, LinearScoreIsDoubleSumRoundedOnceAndMatchesKernelPath) {
    TempDir dir;
    const int n = 3780;
    std::vector<float> x = randomDescriptor(n, 1);
    std::vector<double> w(n);
    std::mt19937 rng(2);
    std::normal_distribution<double> nd(0.0, 0.05);
    for (double& v : w) v = nd(rng);
    std::string path = dir.file("lin.bin");
    testutil::writeLinearModelFile(path, w, 0.125);
    Pelmora p(path, 0);

    double ref = 0;
    for (int i = 0; i < n; ++i) ref += static_cast<double>(x[i]) * w[i];
    blitz::Array<float, 1> xf = floats(x);
    // The float overload must give the double sum rounded once to float; any float accumulation
    // over this many terms would miss exact equality.
    EXPECT_EQ(p(xf), static_cast<float>(ref - 0.125));
    blitz::Array<double, 1> xd(n);
    for (int i = 0; i < n; ++i) xd(i) = x[i];
    EXPECT_EQ(p(xd), ref - 0.125);

    // A strided view of the same values scores the same.
    blitz::Array<float, 1> wide(2 * n);
    wide = 0;
    // Every second element of wide: a non-contiguous view, which must score exactly as the
    // contiguous copy.
    blitz::Array<float, 1> view = wide(blitz::Range(0, 2 * n - 1, 2));
    view = xf;
    EXPECT_EQ(p(view), p(xf));
}

TEST(Pelmora, KernelModelScoresOverSupportVectors) {
    TempDir dir;
    testutil::KernelModelSpec k;
    k.kernelType = 2;
    k.gamma = 0.5;
    k.supportVectors = {{1, 0}, {0, 2}};
    k.alphas = {2.0, -1.0};
    k.b = 0.25;
    std::string path = dir.file("rbf.bin");
    testutil::writeKernelModelFile(path, k);
    Pelmora p(path, 0);
    EXPECT_FALSE(p.isLinear());
    EXPECT_EQ(p.featureLength(), 2);
    // x = (1, 1): |sv1 - x|^2 = 1, |sv2 - x|^2 = 2.
    double expected =
        2.0 * static_cast<float>(std::exp(-0.5)) - 1.0 * static_cast<float>(std::exp(-1.0)) - 0.25;
    // The expected value rounds each kernel term to float before weighting them; both overloads
    // must match it exactly.
    EXPECT_EQ(p(floats({1, 1})), static_cast<float>(expected));
    blitz::Array<double, 1> xd(2);
    xd = 1, 1;
    EXPECT_EQ(p(xd), expected);
}

TEST(Pelmora, KernelModelWithoutSupportVectorsScoresMinusB) {
    TempDir dir;
    testutil::KernelModelSpec k;
    k.kernelType = 1;
    k.numFeatures = 4;
    k.b = 0.75;
    std::string path = dir.file("empty.bin");
    testutil::writeKernelModelFile(path, k);
    Pelmora p(path, 0);
    // With no support vectors the sum is empty, so any input, zeros included, scores -b.
    EXPECT_EQ(p(floats({1, 2, 3, 4})), -0.75f);
    EXPECT_EQ(p(floats({0, 0, 0, 0})), -0.75f);
}

TEST(Pelmora, VerboseFiveReportsReading) {
    TempDir dir;
    std::string path = dir.file("lin.bin");
    testutil::writeLinearModelFile(path, {1}, 0);
    // Level 4 must print nothing; level 5 prints the reading note, the path and Done.
    for (int verbose : {4, 5}) {
        testing::internal::CaptureStdout();
        { Pelmora p(path, verbose); }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, verbose < 5 ? "" : "Reading model file...\n" + path + "\nDone\n");
    }
}

TEST(Pelmora, WrongDescriptorLengthThrows) {
    TempDir dir;
    std::string path = dir.file("lin.bin");
    testutil::writeLinearModelFile(path, {1, 2, 3}, 0);
    Pelmora p(path, 0);
    // Both a shorter and a longer descriptor are refused, not truncated or padded.
    EXPECT_THROW(p(floats({1, 2})), ovra::Exception);
    EXPECT_THROW(p(floats({1, 2, 3, 4})), ovra::Exception);
}

TEST(Pelmora, BadModelFileEndsTheProcess) {
    TempDir dir;
    std::string missing = dir.file("missing.bin");
    // EXPECT_EXIT runs the constructor in a child process: a bad file ends it with status 1 and a
    // message prefixed by the path.
    EXPECT_EXIT(Pelmora(missing, 0), ::testing::ExitedWithCode(1),
                "^" + missing + ": No such file or directory\n$");
    std::string cut = dir.file("cut.bin");
    testutil::writeLinearModelFile(cut, {1, 2, 3}, 0);
    std::string bytes = testutil::readFile(cut);
    // Cutting 30 bytes removes the 20 trailing bytes and part of the weights, so the 4 weights the
    // file declares no longer fit.
    testutil::writeFile(cut, bytes.substr(0, bytes.size() - 30));
    EXPECT_EXIT(Pelmora(cut, 0), ::testing::ExitedWithCode(1),
                "^" + cut + ": weight vector of 4 needs more bytes[^\n]*\n$");
    std::string nan = dir.file("nan.bin");
    // The message names the first non-finite weight by its index, here w[1].
    testutil::writeLinearModelFile(nan, {1, std::nan(""), 3}, 0);
    EXPECT_EXIT(Pelmora(nan, 0), ::testing::ExitedWithCode(1),
                "^" + nan + ": weight w\\[1\\] is nan, not a finite number\n$");
}

}  // namespace
