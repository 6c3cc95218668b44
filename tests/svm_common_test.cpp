// Tests of src/app/ravelo/svmdense/svm_common.h: the SVM model code's shared vectors, allocation
// and fatal errors.

#include "svmdense/svm_common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "svm_model_writer.h"
#include "testutil.h"

namespace {

using testutil::TempDir;

// Owners for the C records.
struct Vec {
    // Vec owns a svm_svector and frees it in the destructor.
    svm_svector* v;
    // The vector gets an empty comment and the given factor.
    explicit Vec(const std::vector<float>& x, double factor = 1.0)
        : v(create_ns_svector(x.data(), static_cast<int32_t>(x.size()), "", factor)) {}
    // This constructor adopts a vector returned by the vector functions, which it will then free.
    explicit Vec(svm_svector* p) : v(p) {}
    ~Vec() { free_svector(v); }
    // values copies the len stored floats. The factor is not applied.
    std::vector<float> values() const { return {v->values, v->values + v->len}; }
};
struct Example {
    svm_example* e;
    // The example holds the given values as its only vector.
    explicit Example(const std::vector<float>& x)
        : e(create_example(-1, 0, 0, 0.0,
                           create_ns_svector(x.data(), static_cast<int32_t>(x.size()), "", 1.0))) {}
    ~Example() { free_example(e, 1); }
};
struct Model {
    // Model takes the record passed in braces and releases it with free_model(m, 1).
    svm_model* m;
    ~Model() { free_model(m, 1); }
};

// The caller passes one more weight than the feature count. For {0.5, -1, 2, 7} there are 3
// features, and the expected score of 0.5*2 - 1*1 + 2*1 - 1 = 1 in the first test shows that the 7
// plays no part.
svm_model* linearModel(const std::vector<double>& weights, double b) {
    svm_model* m = static_cast<svm_model*>(my_malloc(sizeof(svm_model)));
    // zeromodel keeps b, the kernel definition and sig_a/sig_b, so the memset is what clears them.
    // It leaves kernel type 0, the linear kernel.
    std::memset(m, 0, sizeof(svm_model));
    zeromodel(m);
    m->num_features = static_cast<int32_t>(weights.size()) - 1;
    m->num_sv = 1;
    m->b = b;
    m->weights = static_cast<double*>(my_malloc(sizeof(double) * weights.size()));
    for (size_t i = 0; i < weights.size(); ++i) m->weights[i] = weights[i];
    return m;
}

// Runs statement in a child whose standard output goes to standard error, so that
// EXPECT_EXIT sees messages the model code prints on standard output.
#define EXPECT_EXIT_STDOUT(statement, status, regex) \
    EXPECT_EXIT(                                     \
        {                                            \
            dup2(2, 1);                              \
            statement;                               \
        },                                           \
        ::testing::ExitedWithCode(status), regex)

// ---- Scoring ----

TEST(Scoring, LinearModelScoresWeightProductMinusB) {
    Model m{linearModel({0.5, -1, 2, 7}, 1.0)};
    Example x({2, 1, 1});
    // Both the general and the linear scoring paths must give the same value.
    EXPECT_EQ(classify_example(m.m, x.e), 1.0);
    EXPECT_EQ(classify_example_linear(m.m, x.e), 1.0);
}

TEST(Scoring, SubModelSumIncludesEverySubModelAndNoThreshold) {
    Model m{linearModel({0, 0, 0}, 100.0)};
    // With sub-models, the outer weights (all 0) and b = 100 drop out. Each sub-model score s adds
    // 1/(1+exp(sig_a*s + sig_b)).
    m.m->sig_a = -1.5;
    m.m->sig_b = 0.25;
    m.m->num_submodels = 2;
    m.m->submodels = static_cast<svm_model**>(my_malloc(2 * sizeof(svm_model*)));
    m.m->submodels[0] = linearModel({1, 0, 0}, 0.5);
    m.m->submodels[1] = linearModel({0, -2, 0}, -1);
    Example x({3, 1});
    // s0 = 1*3 - 0.5 = 2.5 and s1 = -2*1 - (-1) = -1.
    double s0 = 3 - 0.5, s1 = -2 + 1;
    double expected = 1 / (1 + std::exp(-1.5 * s0 + 0.25)) + 1 / (1 + std::exp(-1.5 * s1 + 0.25));
    EXPECT_DOUBLE_EQ(classify_example(m.m, x.e), expected);
    // One sub-model gives just its own sigmoid term, 1/(1+exp(-3.5)).
    m.m->num_submodels = 1;  // a single sub-model counts too
    EXPECT_DOUBLE_EQ(classify_example(m.m, x.e), 1 / (1 + std::exp(-1.5 * s0 + 0.25)));
    // The record is put back to describe both sub-models it holds before the owner frees it.
    m.m->num_submodels = 2;
}

struct KernelCase {
    const char* name;
    testutil::KernelModelSpec spec;
    std::vector<float> x;
    double expected;
};

TEST(Scoring, KernelModelsWorkedByHand) {
    // The dot product is (1,2)·(3,1) = 5, so 0.5*5 + 1 = 3.5, squared 12.25, times 2 is 24.5,
    // minus b 0.5 is 24.
    testutil::KernelModelSpec poly;  // (0.5 * (1*3 + 2*1) + 1)^2 = 12.25, times 2, minus 0.5
    poly.kernelType = 1;
    poly.degree = 2;
    poly.s = 0.5;
    poly.r = 1;
    poly.supportVectors = {{1, 2}};
    poly.alphas = {2};
    poly.b = 0.5;
    // For x = (0,1), the first support vector gives exp(-0.5*2) = exp(-1) and the second gives
    // exp(0) = 1. So the score is 3*exp(-1) - 1 - 0.
    testutil::KernelModelSpec rbf;  // |(1,0) - (0,1)|^2 = 2: exp(-0.5 * 2)
    rbf.kernelType = 2;
    rbf.gamma = 0.5;
    rbf.supportVectors = {{1, 0}, {0, 1}};
    rbf.alphas = {3, -1};
    rbf.b = 0;
    testutil::KernelModelSpec sig = poly;  // tanh(0.5 * 5 + 1)
    sig.kernelType = 3;
    // The custom kernel counts 1.0 for each vector, so 2*1 - 0.5 = 1.5.
    testutil::KernelModelSpec custom = poly;  // 1.0 per support vector
    custom.kernelType = 4;
    testutil::KernelModelSpec none = poly;  // no support vectors: -b
    none.supportVectors.clear();
    // Without support vectors the feature count must be given, because it would otherwise be 0
    // while x has 2 values.
    none.numFeatures = 2;

    const KernelCase cases[] = {
        {"polynomial", poly, {3, 1}, 24.0},
        {"rbf", rbf, {0, 1}, 3.0 * static_cast<float>(std::exp(-1.0)) - 1.0},
        {"sigmoid", sig, {3, 1}, 2.0 * static_cast<float>(std::tanh(3.5)) - 0.5},
        {"custom", custom, {3, 1}, 1.5},
        {"no_support_vectors", none, {3, 1}, -0.5},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(c.name);
        Model m{testutil::makeKernelModel(c.spec)};
        Example x(c.x);
        // The comparison is exact, with no tolerance.
        EXPECT_EQ(classify_example(m.m, x.e), c.expected);
    }
}

// Slow, obvious reference: float dot product, kernel formula in double rounded to float,
// times alpha in double, summed in double.
double referenceScore(const testutil::KernelModelSpec& k, const std::vector<float>& x) {
    // Only kernel types 1 and 2 are modelled. Any other type falls into the RBF formula.
    double sum = 0;
    for (size_t i = 0; i < k.supportVectors.size(); ++i) {
        const std::vector<float>& sv = k.supportVectors[i];
        float d = 0, nsv = 0, nx = 0;
        for (size_t j = 0; j < sv.size(); ++j) {
            // The float sums run in index order, and the RBF distance is |sv|² + |x|² - 2·d, as
            // the code being checked rounds them.
            d += sv[j] * x[j];
            nsv += sv[j] * sv[j];
            nx += x[j] * x[j];
        }
        double kv = k.kernelType == 1 ? std::pow(k.s * d + k.r, static_cast<double>(k.degree))
                                      : std::exp(-k.gamma * (double(nsv) + double(nx) - 2.0 * d));
        sum += static_cast<double>(static_cast<float>(kv)) * k.alphas[i];
    }
    return sum - k.b;
}

TEST(Scoring, KernelSumMatchesReferenceOnDescriptorSizedVectors) {
    // The fixed seed makes the 3780-value vectors the same on every run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 0.25f);
    auto random = [&](int n) {
        std::vector<float> v(n);
        for (float& f : v) f = u(rng);
        return v;
    };
    // Types 1 (polynomial) and 2 (RBF) are both checked.
    for (int kt : {1, 2}) {
        testutil::KernelModelSpec k;
        k.kernelType = kt;
        k.degree = 3;
        k.s = 0.01;
        k.r = 0.5;
        k.gamma = 0.02;
        k.b = -0.3;
        for (int i = 0; i < 5; ++i) {
            k.supportVectors.push_back(random(3780));
            // The alphas alternate -0.7, 0.3, -0.7, 0.3, -0.7.
            k.alphas.push_back(i % 2 ? 0.3 : -0.7);
        }
        Model m{testutil::makeKernelModel(k)};
        std::vector<float> x = random(3780);
        Example ex(x);
        // The comparison is exact: the score must reproduce each rounding of referenceScore.
        EXPECT_EQ(classify_example(m.m, ex.e), referenceScore(k, x)) << kt;
    }
}

TEST(Scoring, UnknownKernelTypeEndsAtFirstEvaluation) {
    testutil::KernelModelSpec k;
    // Type 5 is outside the types 1 to 4. The record is still built, and only scoring reaches the
    // error.
    k.kernelType = 5;
    k.supportVectors = {{1}};
    k.alphas = {1};
    Model m{testutil::makeKernelModel(k)};
    Example x({1});
    // The message goes to standard output, hence the macro. The process ends with status 1.
    EXPECT_EXIT_STDOUT(classify_example(m.m, x.e), 1, "^Error: Unknown kernel function\n$");
}

TEST(Kernels, PolynomialDegreesAndKernelIds) {
    Vec a({1, 2, 3}), b({4, -5, 6});
    kernel_params k{};
    k.kernel_type = 1;
    k.param_s = 1;
    // With degree 0, (s·d + r)⁰ is 1 whatever the vectors.
    k.param_d = 0;
    EXPECT_EQ(single_kernel(&k, a.v, b.v), 1.0f);
    k.param_d = 1;
    // A value-initialised kernel_params has type 0, the linear kernel, against which degree 1 with
    // s = 1 and r = 0 must agree.
    kernel_params lin{};
    EXPECT_EQ(single_kernel(&k, a.v, b.v), single_kernel(&lin, a.v, b.v));
    // The product is 1*4 + 2*(-5) + 3*6 = 12.
    EXPECT_EQ(single_kernel(&lin, a.v, b.v), 12.0f);

    // Vectors of different kernel ids do not meet.
    Example ea({1, 2, 3}), eb({4, -5, 6});
    ea.e->vectors->kernel_id = 1;
    // With kernel ids 1 and 0, the vectors do not meet and the kernel is 0. Once both ids are 1,
    // it is 12 again.
    EXPECT_EQ(kernel(&lin, ea.e, eb.e), 0.0f);
    eb.e->vectors->kernel_id = 1;
    EXPECT_EQ(kernel(&lin, ea.e, eb.e), 12.0f);
}

// ---- Vector arithmetic ----

TEST(Vectors, ArithmeticEdgeCases) {
    Vec v({2, 4}, 3.0);
    // The values are halved, (2,4) becomes (1,2), and the factor 3 is not folded in but reset to
    // 1. norm_sq is 1 + 4 = 5.
    Vec half(smult_s(v.v, 0.5));
    EXPECT_EQ(half.values(), (std::vector<float>{1, 2}));
    EXPECT_EQ(half.v->norm_sq, 5.0);
    EXPECT_EQ(half.v->factor, 1.0);

    Vec list({1, 1}, 2.0);
    // The list sums the factored vectors: 2·(1,1) + (-1)·(3,0) = (-1,2), with factor 1.
    append_svector_list(list.v, create_ns_svector(std::vector<float>{3, 0}.data(), 2, "", -1.0));
    Vec sum(add_list_ss(list.v));
    EXPECT_EQ(sum.values(), (std::vector<float>{-1, 2}));
    EXPECT_EQ(sum.v->factor, 1.0);
    // An empty list gives a vector of length 0, not null.
    Vec empty(add_list_ss(nullptr));
    EXPECT_EQ(empty.v->len, 0);

    Vec a({1, 2}), b({1, 3});
    EXPECT_EQ(featvec_eq(a.v, a.v), 1);
    EXPECT_EQ(featvec_eq(a.v, b.v), 0);
    // The difference is b - a = (1,3) - (1,2) = (0,1).
    Vec d(sub_ss(b.v, a.v));
    EXPECT_EQ(d.values(), (std::vector<float>{0, 1}));

    double w[5] = {9, 9, 9, 9, 9};
    // The call clears indices 0 to 3, which is four entries for n = 3. Only w[4] keeps 9.
    clear_vector_n(w, 3);
    EXPECT_EQ(std::vector<double>(w, w + 5), (std::vector<double>{0, 0, 0, 0, 9}));
}

TEST(Vectors, ShorterSecondVectorCountsAsZeros) {
    Vec a({1, 2, 3}), b({4});
    // Only the first entries meet: 1*4 = 4. add_ss keeps a's tail (2,3), and vectors of different
    // lengths never count as equal.
    EXPECT_EQ(sprod_ss(a.v, b.v), 4.0);
    Vec s(add_ss(a.v, b.v));
    EXPECT_EQ(s.values(), (std::vector<float>{5, 2, 3}));
    EXPECT_EQ(featvec_eq(a.v, b.v), 0);
}

TEST(Vectors, CopiesResetKernelIdAndCreateSvectorRejectsFeaturesOutside) {
    Vec a({1, 2}, 0.5);
    a.v->kernel_id = 3;
    // The comment is replaced with a malloc'd string, which the Vec destructor frees with the
    // vector.
    std::free(a.v->comment);
    a.v->comment = strdup("note");
    Vec c(copy_svector(a.v));
    // The copy has kernel id 0 but the same values, its own copy of the comment and the same
    // factor.
    EXPECT_EQ(c.v->kernel_id, 0);
    EXPECT_EQ(c.values(), a.values());
    EXPECT_STREQ(c.v->comment, "note");
    EXPECT_EQ(c.v->factor, 0.5);

    // Feature numbers start at 1 and the list ends at num 0. {2, 1.5} fills index 1 of 3.
    feature_pair ok[] = {{2, 1.5f}, {0, 0}};
    Vec sv(create_svector(ok, 3, nullptr, 1.0));
    EXPECT_EQ(sv.values(), (std::vector<float>{0, 1.5f, 0}));
    feature_pair bad[] = {{4, 1.0f}, {0, 0}};
    // Feature 4 of a 3-value vector ends the process with status 1.
    EXPECT_EXIT(create_svector(bad, 3, "", 1.0), ::testing::ExitedWithCode(1),
                "Feature number 4 lies outside the vector of 3 values");
}

// ---- Model records ----

TEST(Models, ZeromodelKeepsThresholdKernelAndSigmoid) {
    svm_model m;
    // Every field starts non-zero, so each field that zeromodel resets is seen to change.
    std::memset(&m, 0x7f, sizeof m);
    m.b = 2.5;
    m.kernel_def.kernel_type = 2;
    m.sig_a = 1;
    m.sig_b = -1;
    zeromodel(&m);
    EXPECT_EQ(m.num_sv, 0);
    EXPECT_EQ(m.sv_examples, nullptr);
    EXPECT_EQ(m.weights, nullptr);
    EXPECT_EQ(m.submodels, nullptr);
    EXPECT_EQ(m.num_submodels, 0);
    EXPECT_EQ(m.b, 2.5);
    EXPECT_EQ(m.kernel_def.kernel_type, 2);
    EXPECT_EQ(m.sig_a, 1);
    EXPECT_EQ(m.sig_b, -1);
}

TEST(Models, CopyModelIsDeepAndIndependent) {
    testutil::KernelModelSpec k;
    k.supportVectors = {{1, 2}, {3, 4}};
    k.alphas = {0.5, -1};
    k.b = 0.25;
    svm_model* orig = testutil::makeKernelModel(k);
    orig->num_submodels = 1;
    orig->submodels = static_cast<svm_model**>(my_malloc(sizeof(svm_model*)));
    orig->submodels[0] = linearModel({1, 2, 0}, 3);
    Model copy{copy_model(orig)};
    Example x({1, 1});
    double before = classify_example(orig, x.e);
    // The original is freed before the copy is scored. Any shared pointer would then be read after
    // being freed.
    free_model(orig, 1);  // the copy shares nothing with it
    EXPECT_EQ(classify_example(copy.m, x.e), before);
    // alpha[0] belongs to the empty first slot, so alpha[2] is the second support vector's -1.
    EXPECT_EQ(copy.m->alpha[2], -1);
    EXPECT_EQ(copy.m->submodels[0]->weights[1], 2);
}

// ---- Text model files ----

TEST(TextModel, WritesExactLinesAndReadsBackFieldForField) {
    TempDir dir;
    testutil::KernelModelSpec k;
    k.kernelType = 1;
    k.degree = 3;
    k.gamma = 0.5;
    k.s = 2;
    k.r = -1.25;
    k.supportVectors = {{0.5f, 0, -2}, {1, 2, 3}};
    k.alphas = {0.1, -0.75};
    k.b = 0.375;
    // Each pass overwrites m.txt. An empty u leaves "# kernel parameter -u" at the start of its
    // line.
    for (const std::string u : {"", "abc def"}) {
        k.u = u;
        Model m{testutil::makeKernelModel(k)};
        m.m->num_train_docs = 12;
        std::string path = dir.file("m.txt");
        write_model(path.c_str(), m.m);
        std::string text = testutil::readFile(path);
        // The comparison stops at "0.10000", where the first support-vector line with alpha 0.1
        // begins.
        EXPECT_EQ(text.substr(0, text.find("0.10000")),
                  "SVM-light Version V6.01\n1 # kernel type\n3 # kernel parameter -d \n"
                  "0.5 # kernel parameter -g \n2 # kernel parameter -s \n"
                  "-1.25 # kernel parameter -r \n" +
                      u +
                      "# kernel parameter -u \n3 # highest feature index \n"
                      "12 # number of training documents \n"
                      "3 # number of support vectors plus 1 \n"
                      "0.375 # threshold b, each following line is a SV (starting with alpha*y)\n");
        // Zero values are written out as well, here "2:0".
        EXPECT_NE(text.find(" 1:0.5 2:0 3:-2 #\n"), std::string::npos);

        Model back{read_model(path.c_str())};
        EXPECT_STREQ(back.m->kernel_def.param_u, u.c_str());
        EXPECT_EQ(back.m->kernel_def.param_r, -1.25);
        EXPECT_EQ(back.m->num_features, 3);
        EXPECT_EQ(back.m->num_train_docs, 12);
        // The count read back is 3: two support vectors plus 1.
        EXPECT_EQ(back.m->num_sv, 3);
        EXPECT_EQ(back.m->b, 0.375);
        EXPECT_EQ(back.m->alpha[1], 0.1);
        EXPECT_EQ(back.m->alpha[2], -0.75);
        // The copy gives a Vec owner for the values. The original vector stays with the model.
        EXPECT_EQ(Vec(copy_svector(back.m->sv_examples[1]->vectors)).values(),
                  (std::vector<float>{0.5f, 0, -2}));
        EXPECT_EQ(back.m->sv_examples[2]->vectors->len, 3);
    }
}

TEST(TextModel, DamagedFilesEndWithAMessage) {
    TempDir dir;
    const std::string head =
        "SVM-light Version V6.01\n2 # kernel type\n1 # kernel parameter -d \n"
        "1 # kernel parameter -g \n1 # kernel parameter -s \n1 # kernel parameter -r \n";
    // A model of the kernel type with g, s and r, 2 features, threshold b and one support vector.
    const auto model = [](const char* kernel, const char* gsr, const char* b, const char* sv) {
        // The text after '#' is free. The short labels still parse, as each case fails only at its
        // intended field. "2 # sv" means one support vector.
        return std::string("SVM-light Version V6.01\n") + kernel + " # kernel type\n1 # d\n" + gsr +
               "# u\n2 # f\n1 # d\n2 # sv\n" + b + " # b\n" + sv + " #\n";
    };
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"version", "SVM-light Version V6.02\n", "Version of model-file does not match"},
        {"long_u", head + std::string(50, 'u') + "# kernel parameter -u \n",
         "custom kernel text of 50 characters exceeds"},
        {"feature_beyond", head + "# u\n2 # f\n1 # d\n2 # sv\n0 # b\n1 1:1 3:1 #\n",
         "feature number 3 in support vector 1 exceeds the highest feature index 2"},
        {"too_many_svs", head + "# u\n2 # f\n1 # d\n1000000 # sv\n0 # b\n",
         "number of support vectors plus 1 1000000 does not match"},
        {"header_cut", head + "# u\n2 # f\n1 # d\n",
         "file ends early before the number of support"},
        {"bad_number", head + "# u\nx # f\n", "cannot read the highest feature index"},
        {"unknown_kernel", "SVM-light Version V6.01\n99 # kernel type\n" + head.substr(40),
         "unknown kernel type 99"},
        // A few hundred bytes may not ask for dense vectors of gigabytes.
        {"dense_beyond_file",
         head + "# u\n99999999 # f\n1 # d\n6 # sv\n0 # b\n" +
             "1 1:1 #\n1 2:1 #\n1 3:1 #\n1 4:1 #\n1 99999999:1 #\n",
         "5 support vectors of 99999999 features need more values than the file's"},
        // Real numbers that enter the scores: NaN and the infinities are refused.
        {"nan_b", model("0", "1\n1\n1\n", "nan", "1 1:1"),
         "the threshold b is nan, not a finite number\n$"},
        {"inf_b", model("2", "1\n1\n1\n", "-inf", "1 1:1"),
         "the threshold b is -inf, not a finite number\n$"},
        {"nan_gamma", model("2", "nan\n1\n1\n", "0", "1 1:1"),
         "the kernel parameter g is nan, not a finite number\n$"},
        {"inf_sigmoid_s", model("3", "1\ninf\n1\n", "0", "1 1:1"),
         "the kernel parameter s is inf, not a finite number\n$"},
        {"nan_polynomial_r", model("1", "1\n1\nnan\n", "0", "1 1:1"),
         "the kernel parameter r is nan, not a finite number\n$"},
        {"inf_coefficient", model("2", "1\n1\n1\n", "0", "inf 1:1"),
         "the coefficient of support vector 1 is inf, not a finite number\n$"},
        {"nan_value", model("2", "1\n1\n1\n", "0", "1 1:1 2:nan"),
         "the value of feature 2 in support vector 1 is nan, not a finite single-precision "
         "number\n$"},
        {"value_beyond_float", model("0", "1\n1\n1\n", "0", "1 1:-1e39"),
         "the value of feature 1 in support vector 1 is -inf, not a finite single-precision "
         "number\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, named after the case.
        std::string path = dir.file(std::string(c.name) + ".txt");
        testutil::writeFile(path, c.text);
        EXPECT_EXIT(
            {
                testutil::capAddressSpace(1ull << 30);
                read_model(path.c_str());
            },
            ::testing::ExitedWithCode(1), "^" + path + ": [^\n]*" + c.message);
    }
    // A directory is refused with the system's text for EISDIR.
    EXPECT_EXIT(read_model(dir.path().c_str()), ::testing::ExitedWithCode(1),
                "^" + dir.path() + ": read error: Is a directory");
}

// ---- Training files ----

TEST(TrainingText, ParseDocumentReadsLabelTokensAndComment) {
    // qid is read, sid defaults to 0 and cost to 1.
    char line[] = "+1 qid:3 1:0.5 4:2 #abc\n";
    feature_pair words[10];
    double label = 0, cost = 0;
    int32_t qid = -1, sid = -1, n = 0;
    char* comment = nullptr;
    ASSERT_EQ(parse_document(line, words, &label, &qid, &sid, &cost, &n, 8, &comment), 1);
    EXPECT_EQ(label, 1.0);
    EXPECT_EQ(qid, 3);
    EXPECT_EQ(sid, 0);
    EXPECT_EQ(cost, 1.0);
    // n counts the ending entry with num 0, so two features give 3.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(words[0].num, 1);
    EXPECT_EQ(words[0].value, 0.5f);
    EXPECT_EQ(words[1].num, 4);
    EXPECT_EQ(words[2].num, 0);
    // The comment is the text after '#', without the '#' and the line end.
    EXPECT_STREQ(comment, "abc");

    char blank[] = "   \n";
    // A blank line, or one that does not start with a number, returns 0 and is not counted as a
    // document.
    EXPECT_EQ(parse_document(blank, words, &label, &qid, &sid, &cost, &n, 8, &comment), 0);
    char word[] = "abc 1:2\n";
    EXPECT_EQ(parse_document(word, words, &label, &qid, &sid, &cost, &n, 8, &comment), 0);
    // The label is the number the line starts with; the rest of its token is skipped.
    char numberFirst[] = "-2.5abc 3:1\n";
    ASSERT_EQ(parse_document(numberFirst, words, &label, &qid, &sid, &cost, &n, 8, &comment), 1);
    EXPECT_EQ(label, -2.5);
    // One feature plus the ending entry gives 2.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(words[0].num, 3);
}

TEST(TrainingText, ParseDocumentErrors) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"1:0.5 2:1", "Line must start with label or 0!!!\nLINE: 1:0.5 2:1"},
        {"1 3:1 2:1", "Features must be in increasing order!!!"},
        {"1 0:1", "Feature numbers must be larger or equal to 1!!!"},
        {"1 sid:0", "Slack-id must be greater or equal to 1!!!"},
        {"1 x:1", "Cannot parse feature/value pair!!!\n'x:1' in LINE: 1 x:1"},
        {"1 qid:5x", "Cannot parse feature/value pair!!!\n'qid:5x' in LINE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A writable copy with its NUL, since parse_document takes char*.
        std::vector<char> line(c.line, c.line + std::strlen(c.line) + 1);
        feature_pair words[10];
        double label, cost;
        int32_t qid, sid, n;
        char* comment;
        EXPECT_EXIT(parse_document(line.data(), words, &label, &qid, &sid, &cost, &n, 8, &comment),
                    ::testing::ExitedWithCode(1), c.message);
    }
}

struct Docs {
    // The Docs owner frees every example and both arrays. With count 0, only the null arrays are
    // passed to free.
    svm_example** docs = nullptr;
    double* labels = nullptr;
    int32_t features = 0, count = 0;
    ~Docs() {
        for (int32_t i = 0; i < count; ++i) free_example(docs[i], 1);
        std::free(docs);
        std::free(labels);
    }
};

TEST(TrainingText, ReadDocumentsGrowsFeaturesAndSkipsCommentLines) {
    TempDir dir;
    std::string path = dir.file("train.txt");
    // The last line, without a line end, is the longest one.
    testutil::writeFile(
        path, "# header\n1 2:1\n-1 cost:2 sid:4 1:1 5:3 #c\n1 1:1 2:2 3:3 4:4 5:5 6:6 #long tail");
    Docs d;
    read_documents(path.c_str(), &d.docs, &d.labels, &d.features, &d.count);
    ASSERT_EQ(d.count, 3);
    // The feature count is the highest feature in the file (6). Each vector is as long as its own
    // highest feature: 2, 5 and 6.
    EXPECT_EQ(d.features, 6);
    EXPECT_EQ(d.labels[1], -1);
    EXPECT_EQ(d.docs[0]->vectors->len, 2);
    EXPECT_EQ(d.docs[1]->vectors->len, 5);
    EXPECT_EQ(d.docs[1]->vectors->values[4], 3.0f);
    EXPECT_EQ(d.docs[1]->cost, 2.0);
    EXPECT_EQ(d.docs[1]->slack_id, 4);
    // The "# header" line is skipped and not counted, so the second line has doc_id 1.
    EXPECT_EQ(d.docs[1]->doc_id, 1);
    EXPECT_STREQ(d.docs[1]->vectors->comment, "c");
    EXPECT_STREQ(d.docs[2]->vectors->comment, "long tail");
    EXPECT_EQ(d.docs[2]->vectors->len, 6);
}

TEST(TrainingText, FilesThatCannotHoldTheirVectorsOrAreNoFilesAreRefused) {
    TempDir dir;
    // 39 bytes asking for three dense vectors of 99999999 values each.
    std::string wide = dir.file("wide.txt");
    // Each line is 13 bytes, so 3 × 13 = 39.
    testutil::writeFile(wide, "1 99999999:1\n1 99999999:1\n1 99999999:1\n");
    Docs d;
    EXPECT_EXIT(
        {
            testutil::capAddressSpace(1ull << 30);
            read_documents(wide.c_str(), &d.docs, &d.labels, &d.features, &d.count);
        },
        ::testing::ExitedWithCode(1),
        "^" + wide + ": dense vectors of up to 99999999 values for 1 documents need more");
    // d was untouched by the death test, which ran in a child process.
    EXPECT_EXIT(read_documents(dir.path().c_str(), &d.docs, &d.labels, &d.features, &d.count),
                ::testing::ExitedWithCode(1), "^" + dir.path() + ": read error: Is a directory");
    long lines, white, longest;
    // nol_ll refuses a directory with the same message.
    EXPECT_EXIT(nol_ll(dir.path().c_str(), &lines, &white, &longest), ::testing::ExitedWithCode(1),
                "^" + dir.path() + ": read error: Is a directory");
}

// Runs read(path) in a child while a second process writes bytes into the FIFO path; the
// reader must open it once and finish within a few seconds, read() returning true, or end with
// status 1 and the given message when one is given.
template <class Read>
void expectReadThroughFifo(const std::string& path, const std::string& bytes, Read read,
                           const std::string& error = "") {
    // The FIFO must not exist yet. Each call needs a new path.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // alarm(10) ends a reader that hangs, for example one that opens the FIFO a second time with
    // no writer left. The exit status then fails the check.
    EXPECT_EXIT(
        {
            alarm(10);
            if (fork() == 0) {
                // The grandchild's open blocks until the reader opens. _exit keeps it out of
                // gtest's exit handlers.
                testutil::writeFile(path, bytes);
                _exit(0);
            }
            exit(read() ? 7 : 8);
        },
        ::testing::ExitedWithCode(error.empty() ? 7 : 1), error);
}

TEST(TextFiles, ModelAndTrainingFilesAreReadOnceSoPipesWork) {
    TempDir dir;
    testutil::KernelModelSpec k;
    k.supportVectors = {{1, 2}};
    k.alphas = {0.5};
    Model m{testutil::makeKernelModel(k)};
    std::string text = dir.file("m.txt");
    write_model(text.c_str(), m.m);
    // The model is written to an ordinary file first, and its bytes are then fed through the FIFO.
    expectReadThroughFifo(dir.file("model.fifo"), testutil::readFile(text), [&] {
        Model back{read_model(dir.file("model.fifo").c_str())};
        // num_sv 2 means one support vector plus 1.
        return back.m->num_sv == 2 && back.m->sv_examples[1]->vectors->values[1] == 2;
    });
    expectReadThroughFifo(dir.file("docs.fifo"), "1 1:1\n-1 2:3 #c\n", [&] {
        Docs d;
        read_documents(dir.file("docs.fifo").c_str(), &d.docs, &d.labels, &d.features, &d.count);
        return d.count == 2 && d.features == 2 && d.labels[1] == -1;
    });
}

struct BinaryTraining {
    std::string bytes;
    // Each value is appended as 4 bytes in host byte order.
    void i32(int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
    void f32(float v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
};

TEST(TrainingBinary, ReadsTheConverterLayouts) {
    TempDir dir;
    BinaryTraining full;  // query id, cost and comment
    // The fourth header word is the record count and the fifth the dimension. Here that is 2
    // records of 3 values.
    for (int32_t v : {0x1001A, 4, 3, 2, 3}) full.i32(v);
    // Each record is a label, the values, a query id, a cost and a NUL-ended comment.
    full.i32(1);
    for (float v : {0.5f, 0.0f, 2.0f}) full.f32(v);
    full.i32(7);
    full.f32(1.5f);
    full.bytes += std::string("first\0", 6);
    full.i32(-1);
    for (float v : {1.0f, 1.0f, 1.0f}) full.f32(v);
    full.i32(8);
    full.f32(0.5f);
    // An empty comment is a single NUL.
    full.bytes += std::string("\0", 1);
    std::string path = dir.file("full.bin");
    testutil::writeFile(path, full.bytes);
    Docs d;
    read_binary_documents(path.c_str(), &d.docs, &d.labels, &d.features, &d.count);
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.features, 3);
    EXPECT_EQ(d.labels[0], 1);
    EXPECT_EQ(d.labels[1], -1);
    EXPECT_EQ(Vec(copy_svector(d.docs[0]->vectors)).values(), (std::vector<float>{0.5f, 0, 2}));
    EXPECT_EQ(d.docs[0]->query_id, 7);
    EXPECT_EQ(d.docs[0]->cost, 1.5);
    EXPECT_STREQ(d.docs[0]->vectors->comment, "first");
    EXPECT_STREQ(d.docs[1]->vectors->comment, "");

    BinaryTraining lean;  // query id only
    // Lean records carry a label, values and a query id. Cost defaults to 1.0 and the comment is
    // empty.
    for (int32_t v : {0x10002, 4, 3, 1, 2}) lean.i32(v);
    lean.i32(1);
    lean.f32(3);
    lean.f32(4);
    lean.i32(9);
    std::string leanPath = dir.file("lean.bin");
    testutil::writeFile(leanPath, lean.bytes);
    Docs e;
    read_binary_documents(leanPath.c_str(), &e.docs, &e.labels, &e.features, &e.count);
    ASSERT_EQ(e.count, 1);
    EXPECT_EQ(e.docs[0]->query_id, 9);
    EXPECT_EQ(e.docs[0]->cost, 1.0);
    EXPECT_STREQ(e.docs[0]->vectors->comment, "");
}

TEST(TrainingBinary, FileShorterThanItsCountEndsAtTheFirstMissingRecord) {
    TempDir dir;
    // Ten records announced, seven there: the eighth (index 7) cannot be read.
    BinaryTraining t;
    // Each record is a label and two values. The count says 10, but only 7 follow.
    for (int32_t v : {0, 4, 3, 10, 2}) t.i32(v);
    for (int i = 0; i < 7; ++i) {
        t.i32(1);
        t.f32(1);
        t.f32(2);
    }
    std::string path = dir.file("short.bin");
    testutil::writeFile(path, t.bytes);
    Docs d;
    EXPECT_EXIT_STDOUT(
        read_binary_documents(path.c_str(), &d.docs, &d.labels, &d.features, &d.count), 1,
        "^Unable to read label\n\nParsing error in vector 7!\n$");
    // A record cut within its values: the values read so far fit the buffer, whatever the
    // dimension the header declares.
    BinaryTraining cut;
    // One record announces 99999999 values but carries only 5.
    for (int32_t v : {0, 4, 3, 1, 99999999}) cut.i32(v);
    cut.i32(1);
    for (int i = 0; i < 5; ++i) cut.f32(1);
    std::string cutPath = dir.file("cut.bin");
    testutil::writeFile(cutPath, cut.bytes);
    EXPECT_EXIT_STDOUT(
        {
            testutil::capAddressSpace(1ull << 30);
            read_binary_documents(cutPath.c_str(), &d.docs, &d.labels, &d.features, &d.count);
        },
        1, "^Unable to read feature vector element\n\nParsing error in vector 0!\n$");
}

TEST(TrainingBinary, HeaderCountsCostNothingBeyondTheData) {
    TempDir dir;
    // Dimension 99999999 and no record: nothing is allocated for the dimension.
    BinaryTraining empty;
    // The header gives dimension 99999999 with 0 records.
    for (int32_t v : {0, 4, 3, 0, 99999999}) empty.i32(v);
    std::string path = dir.file("empty.bin");
    testutil::writeFile(path, empty.bytes);
    EXPECT_EXIT(
        {
            testutil::capAddressSpace(1ull << 30);
            Docs d;
            read_binary_documents(path.c_str(), &d.docs, &d.labels, &d.features, &d.count);
            exit(d.count == 0 && d.features == 99999999 ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
    // Through a pipe the room follows the data that arrive: one record of a count of INT_MAX is
    // read, the second is missing.
    BinaryTraining huge;
    // The count is INT_MAX and the dimension 1. Only one record (label 1, value 2) follows.
    for (int32_t v : {0, 4, 3, INT_MAX, 1}) huge.i32(v);
    huge.i32(1);
    huge.f32(2);
    expectReadThroughFifo(
        dir.file("huge.fifo"), huge.bytes,
        [&] {
            Docs d;
            read_binary_documents(dir.file("huge.fifo").c_str(), &d.docs, &d.labels, &d.features,
                                  &d.count);
            // This line is never reached, since the missing second label ends the reader with
            // status 1.
            return false;
        },
        "Unable to read label");
    BinaryTraining two;
    for (int32_t v : {0, 4, 3, 1, 2}) two.i32(v);
    two.i32(-1);
    two.f32(2);
    two.f32(3);
    expectReadThroughFifo(dir.file("two.fifo"), two.bytes, [&] {
        Docs d;
        read_binary_documents(dir.file("two.fifo").c_str(), &d.docs, &d.labels, &d.features,
                              &d.count);
        // The one record has label -1 and values (2,3), so values[1] is 3.
        return d.count == 1 && d.labels[0] == -1 && d.docs[0]->vectors->values[1] == 3;
    });
}

TEST(SmallFunctions, TypeIdsAlphasAndLineScan) {
    testing::internal::CaptureStdout();
    // The two calls print the messages for 7 and 3 in order.
    typeid_verbose(7);
    typeid_verbose(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Default type-id. Will read double type target values\n"
              "Will read 'int' type target values\n");

    TempDir dir;
    std::string five = dir.file("five.txt");
    testutil::writeFile(five, "1.5 2 -3\n4 5\n");
    // Only the first 3 values are read, even though the file holds 5.
    double* a = read_alphas(five.c_str(), 3);
    EXPECT_EQ(std::vector<double>(a, a + 3), (std::vector<double>{1.5, 2, -3}));
    std::free(a);
    std::string two = dir.file("two.txt");
    testutil::writeFile(two, "1 2");
    // A file with two values for 3 requested ends the process with status 1.
    EXPECT_EXIT(read_alphas(two.c_str(), 3), ::testing::ExitedWithCode(1),
                "Not enough values in alpha file!");

    long lines, white, longest;
    // The file is "1.5 2 -3\n4 5\n". lines is one more than its two line ends, and longest (9) is
    // the first line with its line end.
    nol_ll(five.c_str(), &lines, &white, &longest);
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(white, 3);
    EXPECT_EQ(longest, 9);
}

}  // namespace
