// SVM-light text model files: the reader, then writing the model back and reading it again.

#include "fuzz_support.h"
#include "svmdense/svm_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeInput(data, size);
    fuzz::runModelCode([&] {
        svm_model* model = read_model(path.c_str());
        // Written out, every value takes a token: only small models go round again.
        if (static_cast<long long>(model->num_sv) * model->num_features > 4096) {
            free_model(model, 1);
            return;
        }
        const std::string out = fuzz::scratchDir() + "/written.txt";
        write_model(out.c_str(), model);
        free_model(model, 1);
        free_model(read_model(out.c_str()), 1);
    });
    return 0;
}
