// trevane: converts descriptor files of positive and negative examples into one training file.

#include <memory>

#include "commondump.h"
#include "fileformat.h"
#include "ovra/cmdline.h"
#include "ovra/typedoption.h"
#include "standardstreams.h"

int main(int argc, char** argv) {
    openStandardStreams();
    using namespace trevane;
    // Declared outside the lambda so the normalizer outlives the run; the global normalizer
    // pointer set below only borrows it.
    std::unique_ptr<ovra::DescNormalizer<float>> ownedNormalizer;
    const int status = runGuarded([&]() {
        ovra::Cmdline cmdline(false, "", false);
        cmdline.commandName("trevane");
        cmdline.version("0.0.1", "Part of the ovra toolkit; report problems to its maintainers.");
        cmdline.brief("Dump descriptor to SVM m/c format");
        cmdline.description("Dump descriptor to SVM m/c format");
        addCommonDumpOption(cmdline);
        cmdline.requiredArguments("outfile", ovra::option(&outfile), "out file", 1);

        // A nonzero parse result is returned as the exit status, and nothing is converted.
        const int parsed = cmdline.parse(argc, argv);
        if (parsed != 0) return parsed;

        formatType = FileFormat::check(whichFormat);
        normType = NormalizerOption::check(whichNormalizer);
        // The formats are checked and the normalizer is built and published before compute() runs.
        ownedNormalizer = makeNormalizer(normType);
        normalizer = ownedNormalizer.get();
        compute();
        return 0;
    });
    // The global pointer is cleared before ownedNormalizer is destroyed on return, so it never
    // points at a released normalizer.
    normalizer = nullptr;
    return status;
}
