// Cost files and comment lists of the converter: the text array readers (whole file, and into
// an array of a given length, strict or not) and the word-list reader. The first byte sets the
// preset length and the strict flag.

#include <blitz/array.h>

#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rawdescio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int preset = 1 + (data[0] & 0x3f);
    const bool strict = (data[0] & 0x40) != 0;
    const std::string path = fuzz::writeInput(data + 1, size - 1);
    try {
        blitz::Array<float, 1> costs;
        ovra::readArray(path, costs, false, true);
    } catch (const std::exception&) {
    }
    try {
        blitz::Array<int, 1> ids;
        ovra::readArray(path, ids, true, strict);
    } catch (const std::exception&) {
    }
    try {
        blitz::Array<float, 1> some(preset);
        some = 0;
        ovra::readArray(path, some, false, strict);
    } catch (const std::exception&) {
    }
    try {
        blitz::Array<int, 1> some(preset);
        some = 0;
        ovra::readAllocatedArray(path, some, strict);
    } catch (const std::exception&) {
    }
    std::ifstream list(path.c_str());
    std::vector<std::string> words;
    ovra::operator>>(list, words);
    return 0;
}
