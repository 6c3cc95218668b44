// Binary SVM model files: the reader, the detector's classifier built on it, scoring one
// descriptor, and writing the model back and reading it again.

#include <blitz/array.h>

#include <exception>

#include "fuzz_support.h"
#include "pelmora_Tarvo.h"
#include "svmdense/binary_format.h"
#include "svmdense/svm_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeInput(data, size);
    fuzz::runModelCode([&] {
        Pelmora classifier(path, 0);
        const int n = classifier.featureLength();
        if (n > (1 << 16)) return;
        blitz::Array<float, 1> x(n);
        for (int i = 0; i < n; ++i) x(i) = static_cast<float>(i % 7) - 3.0f;
        (void)classifier(x);
        blitz::Array<double, 1> xd(n);
        xd = blitz::cast<double>(x);
        (void)classifier(xd);
        svm_model* copy = copy_model(classifier.svmModel());
        const std::string out = fuzz::scratchDir() + "/written.bin";
        write_binary_model(out.c_str(), copy);
        free_model(copy, 1);
        free_model(read_binary_model(out.c_str()), 1);
    });
    return 0;
}
