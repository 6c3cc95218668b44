// Coefficient (alpha) files. The first byte is the number of coefficients asked for, the rest
// is the file.

#include <cstdlib>

#include "fuzz_support.h"
#include "svmdense/svm_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const long count = data[0];
    const std::string path = fuzz::writeInput(data + 1, size - 1);
    fuzz::runModelCode([&] { std::free(read_alphas(path.c_str(), count)); });
    return 0;
}
