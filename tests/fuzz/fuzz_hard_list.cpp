// Hard-example lists read by the descriptor extractor (`sondrel --dumphard 1`). The scratch
// directory, which is the working directory, holds the image "img.png" that inputs may name.
//
// The list only chooses windows: an input loads the image, rescales it to the scale of each
// entry and describes windows there. So that an input costs a fraction of a millisecond, even
// with many entries, the image is a 16 x 16 crop of a photograph and the window 12 x 12
// pixels (four blocks of 2 x 2 cells of 4 x 4): the largest level an entry can ask for (four
// times enlarged) is then 64 x 64 pixels, and every path of the extraction is still taken.
// An input is cut after its twelfth line: each entry can make the extraction build a level,
// and a longer list only repeats what a shorter one does.

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "commonfast.h"
#include "descpipeline.h"
#include "fuzz_support.h"
#include "ovra/cmdline.h"
#include "ovra/imageio.h"
#include "sondrel_extract.h"
#include "sondrel_options.h"

namespace {

std::unique_ptr<DescPipeline> pipeline;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ovra::IntColorImage photo;
    ovra::ImageIO::read(OVRA_FUZZ_SMALL_IMAGE, photo);
    ovra::IntColorImage crop(16, 16);
    crop = photo(blitz::Range(16, 31), blitz::Range(10, 25));
    ovra::ImageIO::write(fuzz::scratchDir() + "/img.png", crop);
    if (chdir(fuzz::scratchDir().c_str()) != 0) std::abort();
    ovra::Cmdline cmdline(false, std::string(), false);
    readPOHistParam(cmdline, descParam);
    sondrel::readWinDescOption(cmdline);
    readCommonMainOption(cmdline);
    const char* argv[] = {"sondrel", "--dumphard",   "1",   "--window", "12,12",   "--cellsize",
                          "4,4",     "--descstride", "4,4", "list",     "out.desc"};
    if (cmdline.parse(11, argv) != 0) std::abort();
    pipeline.reset(new DescPipeline(descParam, proc, norm, window, cachesize, 0, std::cout));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t used = 0;
    for (int lines = 0; used < size && lines < 12; ++used)
        if (data[used] == '\n') ++lines;
    const std::string path = fuzz::writeInput(data, used, ".hard");
    try {
        sondrel::writeHardTest(path, fuzz::scratchDir() + "/out.desc", pipeline->windowDescriptor(),
                               pipeline->windowProcessor(), 0);
    } catch (const std::exception&) {
    }
    return 0;
}
