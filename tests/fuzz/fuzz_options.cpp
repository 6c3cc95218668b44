// The option parser of one program (OVRA_FUZZ_PROGRAM: 1 pelmora, 2 sondrel, 3 trevane) on a
// fuzzed command line: the input's lines are the arguments after the program name. The parsed
// values then go through the program's own keyword and value checks, as its main does before
// any file is touched.
//
// The options are declared once, on one command-line object that parses every input: the
// declarations do not depend on the input, and building them anew took most of the time of an
// input. The option variables are set back to their values at program start after each input,
// so no input sees what an earlier one stored.

#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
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

// Copies of variables taken at construction; restore() puts them back, releasing what the
// variables allocated since (so an input that fills a string frees it again).
template <class... T>
class SavedVariables {
public:
    explicit SavedVariables(T&... variables) : refs(variables...), values(variables...) {}

    void restore() { restoreEach(std::index_sequence_for<T...>()); }

private:
    template <std::size_t... I>
    void restoreEach(std::index_sequence<I...>) {
        (restoreOne(std::get<I>(refs), std::get<I>(values)), ...);
    }
    template <class V>
    static void restoreOne(V& variable, const V& value) {
        V copy(value);
        using std::swap;
        swap(variable, copy);
    }

    std::tuple<T&...> refs;
    std::tuple<T...> values;
};

template <class... T>
std::unique_ptr<SavedVariables<T...>> saveVariables(T&... variables) {
    return std::make_unique<SavedVariables<T...>>(variables...);
}

#if OVRA_FUZZ_PROGRAM != 3
// The program's option variables at program start (trevane::resetRunState restores those of
// trevane).
auto startValues() {
    auto common = std::tie(descParam, proc, norm, window, stride, scaleratio, endscale, startscale,
                           cachesize, testlocs, imageext, verbose, infile, outfile);
#if OVRA_FUZZ_PROGRAM == 1
    auto own = std::tie(svmthreshold, threshold, no_nonmax, avsize, margin, topleft, nopyramid,
                        softmax, score2prob, nonmaxsigma, outimage, alignin, alignmargin, outhist,
                        label, falsetxt, modelfile);
#else
    auto own = std::tie(sondrel::samples, sondrel::random, sondrel::dumphard, sondrel::hardscore,
                        sondrel::poscases, sondrel::negcases, sondrel::memorylimit, sondrel::label,
                        sondrel::topleft, sondrel::pyramid);
#endif
    return std::apply([](auto&... v) { return saveVariables(v...); }, std::tuple_cat(common, own));
}
#endif

std::unique_ptr<ovra::Cmdline> cmdline;

void declareOptions(ovra::Cmdline& c) {
#if OVRA_FUZZ_PROGRAM == 1
    readPOHistParam(c, descParam);
    readImageSliderOption(c);
    readCommonMainOption(c);
#elif OVRA_FUZZ_PROGRAM == 2
    readPOHistParam(c, descParam);
    sondrel::readWinDescOption(c);
    readCommonMainOption(c);
#else
    trevane::addCommonDumpOption(c);
    c.requiredArguments("outfile", ovra::option(&trevane::outfile), "out file", 1);
#endif
}

void restoreStartValues() {
#if OVRA_FUZZ_PROGRAM == 3
    trevane::resetRunState();
#else
    static const auto saved = startValues();
    saved->restore();
#endif
}

int parse(const std::vector<const char*>& argv) {
    const int status = cmdline->parse(static_cast<int>(argv.size()), argv.data());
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    restoreStartValues();  // takes the copies before any parse
    cmdline = std::make_unique<ovra::Cmdline>(false, std::string(), false);
    declareOptions(*cmdline);
    return 0;
}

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
    restoreStartValues();
    // The stored values too are released within the input (the next parse would release them
    // first): an input that allocates more than it frees makes libFuzzer run it again.
    const_cast<boost::program_options::variables_map&>(cmdline->variables()).clear();
    return 0;
}
