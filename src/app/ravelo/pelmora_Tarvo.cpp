// The code of pelmora_Tarvo.h: the window classifier.

#include "pelmora_Tarvo.h"

#include <iostream>
#include <vector>

#include "ovra/exception.h"
#include "svmdense/binary_format.h"
#include "svmdense/svm_common.h"

namespace {

// Kernel score of n floats through the model code's example records.
double kernelScore(const svm_model* model, const float* values, int n) {
    // Builds an example record from the n floats and a one-byte comment string, classifies it,
    // then frees the record and the string, so nothing outlives the call.
    char* comment = static_cast<char*>(my_malloc(1));
    comment[0] = '\0';
    svm_svector* v = create_ns_svector(values, n, comment, 1.0);
    svm_example* ex = create_example(-1, 0, 0, 0.0, v);
    double score = classify_example(model, ex);
    free_example(ex, 1);
    free(comment);
    return score;
}

}  // namespace

// A model whose kernel_type is 0 is scored as linear: only then are its weights copied into w and
// its b read. For any other model, w stays empty and every score goes through kernelScore.
Pelmora::Pelmora(const std::string& modelfile, int verbose) : model(nullptr), linear(false), b(0) {
    if (verbose >= 5) std::cout << "Reading model file...\n" << modelfile << std::endl;
    model = read_binary_model(modelfile.c_str());
    if (verbose >= 5) std::cout << "Done" << std::endl;
    linear = model->kernel_def.kernel_type == 0;
    if (linear) {
        w.resize(model->num_features);
        for (int i = 0; i < model->num_features; ++i) w(i) = model->weights[i];
        b = model->b;
    }
}

Pelmora::~Pelmora() {
    free_model(model, 1);
    w.free();
}

int Pelmora::featureLength() const {
    return model->num_features;
}

// Runs before any score, so the linear loops never read past the end of w.
void Pelmora::checkLength(int n) const {
    if (n != model->num_features)
        throw ovra::Exception("Pelmora::operator()",
                              "Descriptor length " + std::to_string(n) +
                                  " differs from the model's feature length " +
                                  std::to_string(model->num_features));
}

// Linear: the products are summed in double in index order, then b is subtracted. For example, x =
// (1, 2), w = (0.5, 0.25) and b = 1 give 0.5 + 0.5 − 1 = 0.
float Pelmora::operator()(const blitz::Array<float, 1>& x) const {
    const int n = x.extent(0);
    checkLength(n);
    const float* p = x.data();
    const blitz::diffType stride = x.stride(0);
    if (linear) {
        const double* wp = w.data();
        double s = 0;
        if (stride == 1) {
            for (int i = 0; i < n; ++i) s += static_cast<double>(p[i]) * wp[i];
        } else {
            for (int i = 0; i < n; ++i) s += static_cast<double>(p[i * stride]) * wp[i];
        }
        return static_cast<float>(s - b);
    }
    // kernelScore takes a plain pointer, so a strided x is first copied into contiguous floats.
    if (stride == 1) return static_cast<float>(kernelScore(model, p, n));
    std::vector<float> tmp(n);
    for (int i = 0; i < n; ++i) tmp[i] = p[i * stride];
    return static_cast<float>(kernelScore(model, tmp.data(), n));
}

// The kernel path takes floats, so each double is narrowed to float before scoring.
double Pelmora::operator()(const blitz::Array<double, 1>& x) const {
    const int n = x.extent(0);
    checkLength(n);
    const double* p = x.data();
    const blitz::diffType stride = x.stride(0);
    if (linear) {
        const double* wp = w.data();
        double s = 0;
        for (int i = 0; i < n; ++i) s += p[i * stride] * wp[i];
        return s - b;
    }
    std::vector<float> tmp(n);
    for (int i = 0; i < n; ++i) tmp[i] = static_cast<float>(p[i * stride]);
    return kernelScore(model, tmp.data(), n);
}
