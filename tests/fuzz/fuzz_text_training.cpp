// SVM-light text training files.

#include <cstdlib>

#include "fuzz_support.h"
#include "svmdense/svm_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeInput(data, size);
    fuzz::runModelCode([&] {
        svm_example** docs = nullptr;
        double* labels = nullptr;
        int32_t features = 0, count = 0;
        read_documents(path.c_str(), &docs, &labels, &features, &count);
        for (int32_t i = 0; i < count; ++i) free_example(docs[i], 1);
        std::free(docs);
        std::free(labels);
    });
    return 0;
}
