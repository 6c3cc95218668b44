// Binary training files (the converter's default output format).

#include "fuzz_training.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::readTrainingInput(data, size, read_binary_documents);
    return 0;
}
