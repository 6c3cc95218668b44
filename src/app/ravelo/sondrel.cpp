// sondrel: computes the HOG descriptors of chosen windows of images (centred, at a corner, at
// random positions, over a scale pyramid, or listed in a hard-example file) and writes them
// into one descriptor file for training.

#include "commonfast.h"
#include "heapretention.h"
#include "ovra/cmdline.h"
#include "sondrel_extract.h"
#include "sondrel_options.h"
#include "standardstreams.h"

int main(int argc, char** argv) {
    openStandardStreams();
    retainFreedMemory();
    // The command line is built under the handler too: an allocation that fails there is
    // reported like any other error.
    return runGuarded([&]() {
        ovra::Cmdline cmdline(false, std::string(), false);
        cmdline.commandName("sondrel");
        cmdline.version("0.0.1", "Maintained by the ovra toolkit developers");
        cmdline.brief("Densly compute HOG features over images");
        cmdline.description(
            "Compute HOG fetures using image gradient strength over image window. The whole "
            "algorithm is:\n"
            "1) divide image window into uniformly spaced dense points with point spacing given by "
            "'descstride'\n"
            "2) for each point, compute 3-dimensional position-orientation gradient histogram\n"
            "3) finally create a big feature vector containing descriptor vector from each point "
            "in "
            "the window\n");
        readPOHistParam(cmdline, descParam);
        sondrel::readWinDescOption(cmdline);
        readCommonMainOption(cmdline);
        const int status = cmdline.parse(argc, argv);
        if (status != 0) return status;
        normalizeImageExt(imageext);
        sondrel::compute();
        return 0;
    });
}
