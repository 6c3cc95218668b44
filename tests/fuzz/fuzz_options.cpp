// The option parser of one program (OVRA_FUZZ_PROGRAM: 1 pelmora, 2 sondrel, 3 trevane) on a
// fuzzed command line: the input's lines are the arguments after the program name. The parsed
// values then go through the program's own keyword and value checks, as its main does before
// any file is touched.

#include <exception>
#include <string>
#include <vector>

#include "commonfast.h"
#include "fuzz_support.h"
#include "ovra/cmdline.h"

#if OVRA_FUZZ_PROGRAM == 1
#include "pelmora_compute.h"
#elif OVRA_FUZZ_PROGRAM == 2
#include "sondrel_options.h"
#else
#include "commondump.h"
#include "fileformat.h"
#endif

namespace {

int parse(const std::vector<const char*>& argv) {
    ovra::Cmdline cmdline(false, std::string(), false);
#if OVRA_FUZZ_PROGRAM == 1
    readPOHistParam(cmdline, descParam);
    readImageSliderOption(cmdline);
    readCommonMainOption(cmdline);
#elif OVRA_FUZZ_PROGRAM == 2
    readPOHistParam(cmdline, descParam);
    sondrel::readWinDescOption(cmdline);
    readCommonMainOption(cmdline);
#else
    trevane::resetRunState();
    trevane::addCommonDumpOption(cmdline);
    cmdline.requiredArguments("outfile", ovra::option(&trevane::outfile), "out file", 1);
#endif
    const int status = cmdline.parse(static_cast<int>(argv.size()), argv.data());
    if (status != 0) return status;
#if OVRA_FUZZ_PROGRAM == 3
    trevane::formatType = FileFormat::check(trevane::whichFormat);
    trevane::normType = trevane::NormalizerOption::check(trevane::whichNormalizer);
    (void)trevane::makeNormalizer(trevane::normType);
#else
    normalizeImageExt(imageext);
#endif
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string arg;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    if (!arg.empty()) args.push_back(arg);
    if (args.size() > 64) return 0;
    std::vector<const char*> argv{"program"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
        parse(argv);
    } catch (const std::exception&) {
        // The programs' top-level handler reports these ("Caught ..."): an orderly end.
    }
    return 0;
}
