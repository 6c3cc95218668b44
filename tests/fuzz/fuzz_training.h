#ifndef OVRA_TESTS_FUZZ_TRAINING_H
#define OVRA_TESTS_FUZZ_TRAINING_H

// The fuzzed bytes read as a training file by one of the model code's readers.

#include <cstdlib>

#include "fuzz_support.h"
#include "svmdense/svm_common.h"

namespace fuzz {

// Writes the bytes as a file and reads it with reader (read_documents or read_binary_documents),
// freeing every document it returns; the model code's exits end the input in order.
template <class Reader>
void readTrainingInput(const uint8_t* data, size_t size, Reader reader) {
    const std::string path = writeInput(data, size);
    runModelCode([&] {
        svm_example** docs = nullptr;
        double* labels = nullptr;
        int32_t features = 0, count = 0;
        reader(path.c_str(), &docs, &labels, &features, &count);
        for (int32_t i = 0; i < count; ++i) free_example(docs[i], 1);
        std::free(docs);
        std::free(labels);
    });
}

}  // namespace fuzz

#endif
