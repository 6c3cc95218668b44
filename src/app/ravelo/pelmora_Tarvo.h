#ifndef RAVELO_PELMORA_TARVO_H
#define RAVELO_PELMORA_TARVO_H

// The window classifier.

#include <blitz/array.h>

#include <string>

struct svm_model;

// The window classifier: the SVM model read from a binary model file, scoring one window
// descriptor at a time. Linear models are scored with a copy of the weight vector; kernel
// models over their support vectors. Not copyable.
class Pelmora {
public:
    // Reads the binary model file; verbose 5 or more reports the reading on standard output.
    // A missing or damaged file ends the process (message on standard error, exit 1).
    Pelmora(const std::string& modelfile, int verbose);
    ~Pelmora();
    Pelmora(const Pelmora&) = delete;
    Pelmora& operator=(const Pelmora&) = delete;

    // Number of values a descriptor must hold (the model's feature count).
    int featureLength() const;

    // Score of the descriptor x, which must hold featureLength() values: for a linear model
    // sum of x(i) * w(i) in double, minus b, rounded to float; for a kernel model the
    // support-vector sum. Throws ovra::Exception when the length differs.
    float operator()(const blitz::Array<float, 1>& x) const;
    // The same score, not rounded to float.
    double operator()(const blitz::Array<double, 1>& x) const;

    // True for a linear model (kernel type 0).
    bool isLinear() const { return linear; }
    // Linear models: the weights w(0) .. w(featureLength() - 1) and the threshold b that
    // score x as sum of x(i) * w(i) - b. Empty and 0 for kernel models.
    const blitz::Array<double, 1>& weights() const { return w; }
    double bias() const { return b; }
    // The model record as read.
    const svm_model* svmModel() const { return model; }

private:
    void checkLength(int n) const;

    svm_model* model;
    bool linear;
    double b;
    blitz::Array<double, 1> w;
};

#endif
