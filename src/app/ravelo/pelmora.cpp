// pelmora: slides a detection window over every level of a scale pyramid of each input image,
// scores each window with a linear or kernel SVM model and writes the detections.

#include "commonfast.h"
#include "heapretention.h"
#include "ovra/cmdline.h"
#include "pelmora_compute.h"
#include "standardstreams.h"

int main(int argc, char** argv) {
    openStandardStreams();
    // The scan's threads each allocate a band's buffers per job: one heap for all.
    retainFreedMemory(true);
    // The command line is built under the handler too: an allocation that fails there is
    // reported like any other error.
    return runGuarded([&]() {
        ovra::Cmdline cmdline(false, std::string(), false);
        cmdline.commandName("pelmora.Tarvo");
        cmdline.version("0.0.1", "Maintained by the ovra toolkit developers");
        cmdline.brief("Compute HOG features and classify objects in image(s)");
        cmdline.description(
            "For all windows at all scales in the image, compute HOG features and classify each "
            "window as positive or negative class");
        readPOHistParam(cmdline, descParam);
        readImageSliderOption(cmdline);
        readCommonMainOption(cmdline);
        const int status = cmdline.parse(argc, argv);
        if (status != 0) return status;
        normalizeImageExt(imageext);
        compute();
        return 0;
    });
}
