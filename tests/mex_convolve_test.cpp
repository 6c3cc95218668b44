// Filter-bank convolution: the direct loop, the BLAS form on prepared copies and the threaded
// driver against a naive reference, plus hand-checked responses.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/convolve.h"

using namespace ovra::mex;

namespace {

// Compares four ways of convolving one multi-channel map with a bank of filters against naive, a
// plain five-loop sum. Arr stores an h by w by f array with rows fastest, then columns, then
// channels. convolve runs a bank in one form: the direct routine, the prepared routine on copies
// made by prepareMap and prepareFilter, or either of those split into one ConvJob per filter for
// runConvJobs. Every form must give the valid-region response, (A.h - B.h + 1) by (A.w - B.w + 1),
// with the filter applied unflipped and summed over channels.
struct Arr {
    std::int64_t h, w, f;
    std::vector<double> v;
    Arr(std::int64_t h_, std::int64_t w_, std::int64_t f_) : h(h_), w(w_), f(f_), v(h_ * w_ * f_) {}
    double& at(std::int64_t y, std::int64_t x, std::int64_t c) { return v[y + x * h + c * h * w]; }
};

Arr randomArr(std::int64_t h, std::int64_t w, std::int64_t f, std::mt19937& gen) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Arr a(h, w, f);
    for (double& x : a.v) x = u(gen);
    return a;
}

std::vector<double> naive(Arr& A, Arr& B) {
    // Only the valid region is computed. A filter of height 0 gives one output row more than the
    // map has, and every output stays zero because the inner sums are empty.
    const std::int64_t oh = A.h - B.h + 1, ow = A.w - B.w + 1;
    std::vector<double> C(oh * ow, 0.0);
    for (std::int64_t x = 0; x < ow; ++x)
        for (std::int64_t y = 0; y < oh; ++y)
            for (std::int64_t f = 0; f < A.f; ++f)
                for (std::int64_t j = 0; j < B.w; ++j)
                    for (std::int64_t i = 0; i < B.h; ++i)
                        C[y + x * oh] += A.at(y + i, x + j, f) * B.at(i, j, f);
    return C;
}

enum class Form { Direct, Prepared, ThreadsDirect, ThreadsPrepared };

std::vector<std::vector<double>> convolve(Arr& A, std::vector<Arr>& bank, Form form) {
    std::vector<std::vector<double>> out;
    // The outputs are sized and zeroed here, before any form runs.
    for (Arr& B : bank) out.emplace_back((A.h - B.h + 1) * (A.w - B.w + 1), 0.0);
    const bool prepared = form == Form::Prepared || form == Form::ThreadsPrepared;
    std::vector<double> map;
    std::vector<std::vector<double>> filters;
    if (prepared) {
        // The prepared copies have the originals' lengths and stay alive until convolve returns,
        // which matters because the jobs below hold pointers into them.
        map.resize(A.v.size());
        prepareMap(A.v.data(), A.h, A.w, A.f, map.data());
        for (Arr& B : bank) {
            filters.emplace_back(B.v.size());
            prepareFilter(B.v.data(), B.h, B.w, B.f, filters.back().data());
        }
    }
    if (form == Form::Direct || form == Form::Prepared) {
        for (std::size_t k = 0; k < bank.size(); ++k) {
            if (prepared)
                convolvePrepared(map.data(), A.h, A.w, A.f, filters[k].data(), bank[k].h, bank[k].w,
                                 out[k].data());
            else
                convolveDirect(A.v.data(), A.h, A.w, A.f, bank[k].v.data(), bank[k].h, bank[k].w,
                               out[k].data());
        }
        return out;
    }
    // Each job carries pointers to the map, its filter and its output, along with the extents and
    // a flag for prepared inputs. One pthread_t slot per job is passed alongside.
    std::vector<ConvJob> jobs;
    for (std::size_t k = 0; k < bank.size(); ++k)
        jobs.push_back(ConvJob{prepared ? map.data() : A.v.data(),
                               prepared ? filters[k].data() : bank[k].v.data(), out[k].data(), A.h,
                               A.w, A.f, bank[k].h, bank[k].w, prepared});
    std::vector<pthread_t> threads(jobs.size());
    // A false return fails the test, but the outputs are still returned so the callers'
    // comparisons run.
    EXPECT_TRUE(runConvJobs(jobs.data(), threads.data(), (std::int64_t)jobs.size()));
    return out;
}

const Form kForms[] = {Form::Direct, Form::Prepared, Form::ThreadsDirect, Form::ThreadsPrepared};

}  // namespace

TEST(MexConvolve, HandComputedResponses) {
    // 3 x 3 map with 2 channels, 2 x 2 filter: the filter is not flipped.
    Arr A(3, 3, 2), B(2, 2, 2);
    // The column-major fill puts value i + 1 at y = i % 3, x = i / 3.
    for (int i = 0; i < 9; ++i) A.v[i] = i + 1;  // channel 0: A(y, x) = 1 + y + 3x
    for (int i = 9; i < 18; ++i) A.v[i] = 10;    // channel 1: constant 10
    B.at(0, 0, 0) = 1;                           // picks A(y, x)
    B.at(1, 1, 0) = -1;                          // minus A(y + 1, x + 1)
    B.at(0, 1, 1) = 0.5;                         // plus 5
    for (Form form : kForms) {
        std::vector<Arr> bank = {B};
        // Each output is A(y, x) - A(y + 1, x + 1) + 0.5 * 10; at (0, 0) that is 1 - 5 + 5 = 1.
        const auto out = convolve(A, bank, form);
        // A(y, x) - A(y + 1, x + 1) = -4 everywhere, plus 5.
        EXPECT_EQ(out[0], (std::vector<double>{1, 1, 1, 1})) << int(form);
    }
    // A filter as large as the map gives the full dot product.
    for (Form form : kForms) {
        std::vector<Arr> bank = {A};
        const auto out = convolve(A, bank, form);
        double dot = 0;
        // The sum of squares 1^2 + ... + 9^2 = 285 from channel 0 plus 9 * 100 from channel 1
        // gives 1185 in all.
        for (double v : A.v) dot += v * v;
        ASSERT_EQ(out[0].size(), 1u);
        EXPECT_DOUBLE_EQ(out[0][0], dot) << int(form);
    }
}

TEST(MexConvolve, AllFormsMatchTheNaiveSumOnRandomBanks) {
    std::mt19937 gen(7);
    Arr A = randomArr(30, 27, 5, gen);
    // The widths 1 + 7h mod 27 run from 6 to 22, all within the map's 27 columns.
    std::vector<Arr> bank;
    // Heights on both sides of the unrolled range, widths up to the map's.
    for (std::int64_t h : {1, 2, 5, 6, 13, 20, 21, 25, 30})
        bank.push_back(randomArr(h, 1 + (h * 7) % 27, 5, gen));
    // A filter as wide as the map leaves a single output column.
    bank.push_back(randomArr(4, 27, 5, gen));
    for (Form form : kForms) {
        const auto out = convolve(A, bank, form);
        for (std::size_t k = 0; k < bank.size(); ++k) {
            const std::vector<double> want = naive(A, bank[k]);
            ASSERT_EQ(out[k].size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_NEAR(out[k][i], want[i], 1e-11)
                    << "form " << int(form) << " filter " << k << " at " << i;
        }
    }
}

TEST(MexConvolve, UnrolledAndLoopedHeightsAgree) {
    // A 21-row filter whose last row is zero gives the 20-row filter's response.
    std::mt19937 gen(9);
    Arr A = randomArr(40, 12, 3, gen);
    // B21 is zero-filled on construction, so its row 20 stays zero after the copy below.
    Arr B20 = randomArr(20, 4, 3, gen), B21(21, 4, 3);
    for (std::int64_t f = 0; f < 3; ++f)
        for (std::int64_t j = 0; j < 4; ++j)
            for (std::int64_t i = 0; i < 20; ++i) B21.at(i, j, f) = B20.at(i, j, f);
    Arr A21(41, 12, 3);  // one extra row of zeros keeps the response extents equal
    for (std::int64_t f = 0; f < 3; ++f)
        for (std::int64_t x = 0; x < 12; ++x)
            for (std::int64_t y = 0; y < 40; ++y) A21.at(y, x, f) = A.at(y, x, f);
    std::vector<Arr> b20 = {B20}, b21 = {B21};
    // Only the direct form is compared, with one height on each side of 20 rows.
    const auto r20 = convolve(A, b20, Form::Direct);
    const auto r21 = convolve(A21, b21, Form::Direct);
    ASSERT_EQ(r20[0].size(), r21[0].size());
    for (std::size_t i = 0; i < r20[0].size(); ++i) EXPECT_NEAR(r20[0][i], r21[0][i], 1e-12);
}

TEST(MexConvolve, EmptyFiltersAndChannelsGiveZeros) {
    std::mt19937 gen(1);
    Arr A = randomArr(5, 4, 2, gen);
    // On the 5 by 4 map, a 0-row filter gives 6 by 3 outputs and a 0-column filter gives 3 by 5,
    // all zero because there is nothing to sum.
    std::vector<Arr> bank = {Arr(0, 2, 2), Arr(3, 0, 2)};
    for (Form form : kForms) {
        const auto out = convolve(A, bank, form);
        EXPECT_EQ(out[0], std::vector<double>(6 * 3, 0.0));
        EXPECT_EQ(out[1], std::vector<double>(3 * 5, 0.0));
    }
    // A map and filter with no channels give a 4 by 3 response of zeros.
    Arr none(5, 4, 0);
    std::vector<Arr> flat = {Arr(2, 2, 0)};
    for (Form form : kForms) EXPECT_EQ(convolve(none, flat, form)[0], std::vector<double>(12, 0.0));
}

TEST(MexConvolve, BlasExtentLimits) {
    EXPECT_TRUE(blasExtentsFit(100, 32, 6));
    // 2^31 is one past the largest 32-bit signed integer, and in the last case 2^20 * 2^12 = 2^32.
    EXPECT_FALSE(blasExtentsFit(std::int64_t(1) << 31, 1, 1));
    EXPECT_FALSE(blasExtentsFit(10, std::int64_t(1) << 20, std::int64_t(1) << 12));
}
