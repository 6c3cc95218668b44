// Descriptor files: the header, every record with its extra fields, and each record split into
// its block descriptors.

#include <blitz/array.h>

#include <exception>

#include "fuzz_support.h"
#include "rawdescio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeInput(data, size);
    try {
        RawDescIn in(path, 0);
        blitz::Array<float, 1> feature;
        for (int records = 0; in && records < 64; ++records) {
            in.next(feature);
            for (int i = 0; i < in.numBlocks && i < 16; ++i) (void)in.next_split(feature, i);
        }
    } catch (const std::exception&) {
        // A refused file is an orderly result.
    }
    return 0;
}
