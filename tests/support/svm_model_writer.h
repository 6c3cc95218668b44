#ifndef OVRA_TESTS_SVM_MODEL_WRITER_H
#define OVRA_TESTS_SVM_MODEL_WRITER_H

// Hand-made binary SVM model files for tests, written by the model code's own writer.
//
//   testutil::writeLinearModelFile(path, {0.5, -1, 2}, 1.0);   // scores x as w.x - 1
//   testutil::KernelModelSpec k;  k.kernelType = 2;  k.gamma = 0.5;
//   k.supportVectors = {{1, 0}, {0, 1}};  k.alphas = {1.0, -2.0};  k.b = 0.25;
//   testutil::writeKernelModelFile(path, k);
//
// Header-only: include it from a test and link the ravelo library.

#include <cstring>
#include <string>
#include <vector>

#include "svmdense/binary_format.h"
#include "svmdense/svm_common.h"

namespace testutil {

// Writes a linear model of weights.size() features; the file's extra last weight is 0.
// numSV is stored as the model's support-vector count plus 1 (it takes no part in scoring).
inline void writeLinearModelFile(const std::string& path, const std::vector<double>& weights,
                                 double b, int numSV = 1) {
    svm_model* m = static_cast<svm_model*>(my_malloc(sizeof(svm_model)));
    std::memset(m, 0, sizeof(svm_model));
    zeromodel(m);
    m->kernel_def.kernel_type = 0;
    m->num_features = static_cast<int32_t>(weights.size());
    m->num_sv = numSV;
    m->b = b;
    m->weights = static_cast<double*>(my_malloc(sizeof(double) * (weights.size() + 1)));
    for (size_t i = 0; i < weights.size(); ++i) m->weights[i] = weights[i];
    m->weights[weights.size()] = 0.0;
    write_binary_model(path.c_str(), m);
    free_model(m, 1);
}

struct KernelModelSpec {
    int kernelType = 2;                              // 1 polynomial, 2 RBF, 3 sigmoid, 4 custom
    int degree = 3;                                  // param_d
    double gamma = 1.0;                              // param_g
    double s = 1.0;                                  // param_s
    double r = 0.0;                                  // param_r
    std::string u;                                   // param_u (at most 49 characters)
    std::vector<std::vector<float>> supportVectors;  // all of the same length
    std::vector<double> alphas;                      // one per support vector
    double b = 0.0;
    int numFeatures = -1;  // -1: the support vectors' length (0 without any)
};

// Builds the model record that k describes (release with free_model(m, 1)).
inline svm_model* makeKernelModel(const KernelModelSpec& k) {
    svm_model* m = static_cast<svm_model*>(my_malloc(sizeof(svm_model)));
    std::memset(m, 0, sizeof(svm_model));
    zeromodel(m);
    m->kernel_def.kernel_type = k.kernelType;
    m->kernel_def.param_d = k.degree;
    m->kernel_def.param_g = k.gamma;
    m->kernel_def.param_s = k.s;
    m->kernel_def.param_r = k.r;
    std::strncpy(m->kernel_def.param_u, k.u.c_str(), SVM_PARAM_U_SIZE - 1);
    int nf = k.numFeatures;
    if (nf < 0) nf = k.supportVectors.empty() ? 0 : static_cast<int>(k.supportVectors[0].size());
    m->num_features = nf;
    m->b = k.b;
    m->num_sv = static_cast<int32_t>(k.supportVectors.size()) + 1;
    m->sv_examples = static_cast<svm_example**>(my_malloc(sizeof(svm_example*) * m->num_sv));
    m->alpha = static_cast<double*>(my_malloc(sizeof(double) * m->num_sv));
    m->sv_examples[0] = nullptr;
    m->alpha[0] = 0;
    for (size_t i = 0; i < k.supportVectors.size(); ++i) {
        const std::vector<float>& v = k.supportVectors[i];
        m->alpha[i + 1] = k.alphas.at(i);
        m->sv_examples[i + 1] = create_example(
            -1, 0, 0, 0.0, create_ns_svector(v.data(), static_cast<int32_t>(v.size()), "", 1.0));
    }
    return m;
}

inline void writeKernelModelFile(const std::string& path, const KernelModelSpec& k) {
    svm_model* m = makeKernelModel(k);
    write_binary_model(path.c_str(), m);
    free_model(m, 1);
}

}  // namespace testutil

#endif
