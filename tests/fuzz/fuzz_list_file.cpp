// List files of input names, as the image programs expand their input argument and as the
// directory listing reads them. The scratch directory, which is the working directory, holds
// "a.png" (an image), "b.txt" and the directory "sub" that inputs may name. The first byte
// chooses the extension filter.

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <list>
#include <string>

#include "commonfast.h"
#include "fuzz_support.h"
#include "ovra/fileutil.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::copy_file(OVRA_FUZZ_IMAGE, fuzz::scratchDir() + "/a.png");
    fuzz::writeScratch("b.txt", "a.png\n");
    std::filesystem::create_directory(fuzz::scratchDir() + "/sub");
    if (chdir(fuzz::scratchDir().c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const filters[] = {"", ".png", ".txt", "."};
    const std::string ext = filters[data[0] % 4];
    const std::string path = fuzz::writeInput(data + 1, size - 1, ".lst");
    try {
        std::list<std::string> files;
        getImageFilename(files, path, ext);
        ovra::dirlist(files, fuzz::scratchDir(), ext, path);
    } catch (const std::exception&) {
    }
    return 0;
}
