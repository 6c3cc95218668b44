// trevane: converts descriptor files of positive and negative examples into one training file.

#include <exception>
#include <iostream>
#include <memory>

#include "commondump.h"
#include "fileformat.h"
#include "ovra/cmdline.h"
#include "ovra/exception.h"
#include "ovra/typedoption.h"
#include "standardstreams.h"

int main(int argc, char** argv) {
    openStandardStreams();
    using namespace trevane;
    std::unique_ptr<ovra::DescNormalizer<float>> ownedNormalizer;
    try {
        ovra::Cmdline cmdline(false, "", false);
        cmdline.commandName("trevane");
        cmdline.version("0.0.1", "Part of the ovra toolkit; report problems to its maintainers.");
        cmdline.brief("Dump descriptor to SVM m/c format");
        cmdline.description("Dump descriptor to SVM m/c format");
        addCommonDumpOption(cmdline);
        cmdline.requiredArguments("outfile", ovra::option(&outfile), "out file", 1);

        const int status = cmdline.parse(argc, argv);
        if (status != 0) return status;

        formatType = FileFormat::check(whichFormat);
        normType = NormalizerOption::check(whichNormalizer);
        ownedNormalizer = makeNormalizer(normType);
        normalizer = ownedNormalizer.get();
        compute();
        normalizer = nullptr;
        // The closing line and the -v messages are part of the run: lost, they make it fail.
        if (!flushStandardOutput())
            throw ovra::Exception("main()", "Unable to write standard output");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Caught " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Caught unknown exception" << std::endl;
    }
    normalizer = nullptr;
    return 1;
}
