// Hard-example lists read by the descriptor extractor (`sondrel --dumphard 1`). The scratch
// directory, which is the working directory, holds the image "img.png" that inputs may name.

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "commonfast.h"
#include "descpipeline.h"
#include "fuzz_support.h"
#include "ovra/cmdline.h"
#include "sondrel_extract.h"
#include "sondrel_options.h"

namespace {

std::unique_ptr<DescPipeline> pipeline;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::copy_file(OVRA_FUZZ_IMAGE, fuzz::scratchDir() + "/img.png");
    if (chdir(fuzz::scratchDir().c_str()) != 0) std::abort();
    ovra::Cmdline cmdline(false, std::string(), false);
    readPOHistParam(cmdline, descParam);
    sondrel::readWinDescOption(cmdline);
    readCommonMainOption(cmdline);
    const char* argv[] = {"sondrel", "--dumphard", "1", "list", "out.desc"};
    if (cmdline.parse(5, argv) != 0) std::abort();
    pipeline.reset(new DescPipeline(descParam, proc, norm, window, cachesize, 0, std::cout));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeInput(data, size, ".hard");
    try {
        sondrel::writeHardTest(path, fuzz::scratchDir() + "/out.desc", pipeline->windowDescriptor(),
                               pipeline->windowProcessor(), 0);
    } catch (const std::exception&) {
    }
    return 0;
}
