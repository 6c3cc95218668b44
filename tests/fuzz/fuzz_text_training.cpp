// SVM-light text training files.

#include "fuzz_training.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::readTrainingInput(data, size, read_documents);
    return 0;
}
