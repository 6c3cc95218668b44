// A small program that declares typed, vector and list options the way the toolkit's programs
// do, for the command-line tests. On success it prints the values it received, one per line.

#include <exception>
#include <iostream>
#include <string>

#include "ovra/cmdline.h"
#include "ovra/typedoption.h"
#include "ovra/vectoropt.h"

using ovra::TinyVecOpt;
using ovra::VectorOpt;

// Every step runs inside the try, so any exception from declaring, parsing or printing ends in a
// "Caught" message and exit status 1 instead of terminating.
int main(int argc, char** argv) {
    try {
        int level = 0;
        float ratio = 0;
        char mode = 'b';
        std::string ext;
        bool flag = true;
        TinyVecOpt<int, 2> window(0, 0);
        TinyVecOpt<float, 2> sigmoid(0, 0);
        TinyVecOpt<float, 3> smooth(0, 0, 0);
        VectorOpt<int> bins;
        VectorOpt<float> clip;
        VectorOpt<std::string> method;
        VectorOpt<TinyVecOpt<int, 2>> cellsize;
        std::string infile, outfile;

        // As the programs' common option reader does before parsing.
        TinyVecOpt<int, 2>::seperator(",x");
        VectorOpt<TinyVecOpt<int, 2>>::seperator(":^");

        ovra::Cmdline cmdline(false, "", false);
        cmdline.commandName("optdemo");
        cmdline.version("0.0.1", "Option demo <nobody@example.org>");
        cmdline.brief("Show how options are declared, parsed, checked and documented");
        cmdline.description(
            "Declares one option of every kind the programs use and prints the values it "
            "received when the command line is accepted.\n");
        // This text is added to the usage output, and it warns that vector and list values must be
        // written without blanks.
        cmdline.appendUsageIssues("Values of vector and list options contain no blanks.");

        // Each option is tied to a local variable and carries a default and optional bounds, for
        // example level defaults to 0 within 0 to 9, mode is a letter from 'a' to 'c', and each
        // list such as bins gets a one-element default.
        cmdline.commonOptions.add_options()(
            "level,l", ovra::option(&level)->defaultValue(0)->minValue(0)->maxValue(9),
            "verbosity level")("ratio", ovra::option(&ratio)->defaultValue(1.05f)->minValue(1),
                               "scale ratio")(
            "mode", ovra::option(&mode)->defaultValue('b')->minValue('a')->maxValue('c'),
            "mode letter")("ext", ovra::option(&ext)->defaultValue(""), "image extension")(
            "flag", ovra::bool_option(&flag), "a flag")(
            "window",
            ovra::option(&window)
                ->defaultValue(TinyVecOpt<int, 2>(64, 128))
                ->minValue(TinyVecOpt<int, 2>(1, 1)),
            "window size")(
            "sigmoid", ovra::option(&sigmoid)->defaultValue(TinyVecOpt<float, 2>(1, 0)),
            "score transfer parameters")("smooth",
                                         ovra::option(&smooth)
                                             ->defaultValue(TinyVecOpt<float, 3>(8, 16, 1.3f))
                                             ->minValue(TinyVecOpt<float, 3>(0, 0, 0)),
                                         "smoothing widths")(
            "bins", ovra::option(&bins)->defaultValue(9)->minValue(1), "orientation bins")(
            "clip", ovra::option(&clip)->defaultValue(0.2f)->minValue(0)->maxValue(1),
            "clipping values")("method", ovra::option(&method)->defaultValue("RGB_Grad"),
                               "preprocessing methods")("cellsize",
                                                        ovra::option(&cellsize)
                                                            ->defaultValue(TinyVecOpt<int, 2>(8, 8))
                                                            ->minValue(TinyVecOpt<int, 2>(1, 1)),
                                                        "cell sizes");
        // The two positional arguments, infile and outfile, are declared with a count of 1 each.
        cmdline.requiredArguments("infile", ovra::option(&infile), "input file", 1)(
            "outfile", ovra::option(&outfile), "output file", 1);

        // A nonzero status is returned at once, so the values are printed only when the command
        // line is accepted.
        int status = cmdline.parse(argc, argv);
        if (status) return status;

        // Each value is printed on its own line after its option name, so the tests can compare
        // the output line by line.
        std::cout << "level " << level << "\n"
                  << "ratio " << ratio << "\n"
                  << "mode " << mode << "\n"
                  << "ext " << ext << "\n"
                  << "flag " << flag << "\n"
                  << "window " << window << "\n"
                  << "sigmoid " << sigmoid << "\n"
                  << "smooth " << smooth << "\n"
                  << "bins " << bins << "\n"
                  << "clip " << clip << "\n"
                  << "method " << method << "\n"
                  << "cellsize " << cellsize << "\n"
                  << "infile " << infile << "\n"
                  << "outfile " << outfile << "\n";
        // Per-descriptor settings are read through at(), which refuses an empty list.
        std::cout << "bins.at(5) " << bins.at(5) << "\n";
    } catch (const std::exception& e) {
        // Messages from standard exceptions are passed on with the "Caught" prefix.
        std::cerr << "Caught " << e.what() << "\n";
        return 1;
    } catch (...) {
        // Exceptions of any other type are also reported, with a fixed message, and also give
        // status 1.
        std::cerr << "Caught unknown exception\n";
        return 1;
    }
    return 0;
}
