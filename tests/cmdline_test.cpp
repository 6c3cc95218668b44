// Tests of ovra/cmdline.h: the command-line object each program creates once.

#include "ovra/cmdline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "parsecaptured.h"
#include "testutil.h"

using ovra::Cmdline;

namespace {

// Appended only to value and bound errors; library errors (see LibraryErrorsEndWithStatus2) come
// without it.
const std::string hint = "\n\tplease check values and bounds of all options";

// The usage line of the demonstration program invoked under a short name.
std::string shortUsage(const std::string& program) {
    // Each argument name is preceded by two blanks, and the line ends with a blank before the
    // newline.
    return "Usage: " + program + " [options]  infile  outfile \n";
}

// The lower part of the help screen of the demonstration program, after its usage line.
std::string demoUsageAndOptions(const std::string& usage = shortUsage("optdemo")) {
    return usage +
           "\n"
           "Options common to config file and command line:\n"
           "  -l [ --level ]  (Default: 0) (Min: 0, Max: 9)      verbosity level\n"
           "  --ratio  (Default: 1.05) (Min: 1)                  scale ratio\n"
           "  --mode  (Default: b) (Min: a, Max: c)              mode letter\n"
           "  --ext                                              image extension\n"
           "  --flag  (Default: 0)                               a flag\n"
           "  --window  (Default: [ 64,128 ]) (Min: [ 1,1 ])     window size\n"
           "  --sigmoid  (Default: [ 1,0 ])                      score transfer parameters\n"
           "  --smooth  (Default: [ 8,16,1.3 ]) (Min: [ 0,0,0 ]) smoothing widths\n"
           "  --bins  (Default: 9) (Min: 1)                      orientation bins\n"
           "  --clip  (Default: 0.2) (Min: 0, Max: 1)            clipping values\n"
           "  --method  (Default: RGB_Grad)                      preprocessing methods\n"
           "  --cellsize  (Default: [ 8,8 ]) (Min: [ 1,1 ])      cell sizes\n"
           "\n"
           "Command line options only:\n"
           "  -h [ --help ]         show help screen\n"
           "  --version             print version number and contact details\n"
           "\n"
           "Required Arguments:\n"
           "  --infile              input file\n"
           "  --outfile             output file\n"
           "\n"
           "Usage Issues:\n"
           "Values of vector and list options contain no blanks.\n";
}

std::string demoHelp(const std::string& usage = shortUsage("optdemo")) {
    // The underline has one '=' per character of the name, 7 here.
    return "optdemo\n"
           "=======\n"
           "\tShow how options are declared, parsed, checked and documented\n"
           "\n"
           "Description: \n"
           "Declares one option of every kind the programs use and prints the values it\n"
           "received when the command line is accepted.\n"
           "\n"
           "\n" +
           demoUsageAndOptions(usage);
}

// Runs the demonstration program under the invocation name "optdemo", so that its usage line
// does not depend on the folder of the build tree.
testutil::RunResult demo(const std::vector<std::string>& args,
                         const std::string& argv0 = "optdemo") {
    // runAs runs the built program with argv0 as its invocation name.
    return testutil::runAs(testutil::programPath("optdemo"), argv0, args);
}

// Value lines the demonstration program prints, with the defaults.
std::string demoValues(const std::string& changes = "") {
    // The last line ends after "bins.at(5) " with no newline; callers append the expected value
    // and "\n".
    std::string lines =
        "level 0\nratio 1.05\nmode b\next \nflag 0\nwindow [ 64,128 ]\nsigmoid [ 1,0 ]\n"
        "smooth [ 8,16,1.3 ]\nbins 9\nclip 0.2\nmethod RGB_Grad\ncellsize [ 8,8 ]\n"
        "infile in\noutfile out\nbins.at(5) ";
    std::istringstream in(changes);
    std::string line;
    // Each change "name value" replaces the line of that name.
    while (std::getline(in, line)) {
        // The trailing blank is part of the name, so "bins " matches the bins line and not
        // "bins.at(5) ".
        std::string name = line.substr(0, line.find(' ') + 1);
        std::size_t at = lines.find(name);
        // Only the text up to the newline is replaced; every change must name an existing line,
        // since a missing one gives npos and replace throws.
        lines.replace(at, lines.find('\n', at) - at, line);
    }
    return lines;
}

using testutil::parseCaptured;
using testutil::Parsed;

std::string usageOf(const Cmdline& cmdline) {
    std::ostringstream os;
    cmdline.printUsage(os);
    return os.str();
}

}  // namespace

// Help exits with status 1, writes the whole screen to standard output and writes nothing to
// standard error.
TEST(CmdlineProgram, HelpScreenOnStandardOutput) {
    for (const char* help : {"--help", "-h"}) {
        testutil::RunResult r = demo({help});
        EXPECT_EQ(r.status, 1) << help;
        EXPECT_EQ(r.out, demoHelp()) << help;
        EXPECT_EQ(r.err, "") << help;
    }
    // Help comes before the required arguments and wins over version.
    testutil::RunResult both = demo({"--version", "-h", "onlyone"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.out, demoHelp());
}

TEST(CmdlineProgram, LongInvocationPathWrapsTheUsageLine) {
    // The usage line is wrapped at 78 columns; a path without blanks stays whole on its line.
    const std::string path =
        "/srv/build/checkouts/a/rather/long/folder/of/the/checkout/build/release/optdemo";
    // The 79-character path alone is already past 78 columns, so the line breaks after "Usage:"
    // and the arguments go to a line of their own.
    const std::string wrapped = "Usage:\n" + path + "\n[options]  infile  outfile \n";
    testutil::RunResult help = demo({"--help"}, path);
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.out, demoHelp(wrapped));
    // The usage text after an error on standard error is wrapped the same way.
    testutil::RunResult error = demo({"in"}, path);
    EXPECT_EQ(error.status, 2);
    EXPECT_EQ(error.err, "Error missing required argument --outfile" + hint + "\n\n" +
                             demoUsageAndOptions(wrapped));
    // A path that leaves room for the first argument on its line.
    const std::string medium = "/srv/build/checkouts/ovra/build/release/optdemo";
    // A 47-character path makes "Usage: <path> [options]  infile" 72 characters, and adding "
    // outfile" would pass 78.
    EXPECT_EQ(demo({"--help"}, medium).out,
              demoHelp("Usage: " + medium + " [options]  infile \noutfile \n"));
}

namespace {

// A symbolic link to the built program `name`, at a path of `length` characters (or the
// shortest path under dir when that is longer), made of folders under dir; `tag` tells the
// links of one program apart.
std::string linkOfLength(const testutil::TempDir& dir, const std::string& name, char tag,
                         size_t length) {
    std::string folder = dir.path() + "/" + name + "-" + tag;
    // room is what remains of length after the first folder, a slash and the program name; it is
    // zero or negative when that path is already long enough.
    long long room = static_cast<long long>(length) -
                     static_cast<long long>(folder.size() + 1 + name.size());
    // One character of room cannot hold a "/" and a name, so the first folder's name is lengthened
    // instead.
    if (room == 1) {
        folder += "d";
        room = 0;
    }
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    while (room > 0) {
        // "/" and up to 60 characters; never leave room for a "/" alone.
        long long part = std::min(room, 61LL);
        // For example, room 62 would leave 1 after a part of 61, so the part becomes 60 and the 2
        // left become a final "/d".
        if (room - part == 1) --part;
        folder += "/" + std::string(static_cast<size_t>(part - 1), 'd');
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
        room -= part;
    }
    const std::string link = folder + "/" + name;
    EXPECT_EQ(::symlink(testutil::programPath(name).c_str(), link.c_str()), 0) << link;
    return link;
}

// The screen with the line ends inside its usage text (from "Usage:" to the empty line after
// it) turned back into blanks, which is all the wrapping to 78 columns changes.
std::string unwrappedUsage(std::string screen) {
    const size_t start = screen.find("\nUsage:");
    const size_t end = screen.find("\n\n", start + 1);
    // The marker text makes the comparison fail visibly when either screen lacks a usage text.
    if (start == std::string::npos || end == std::string::npos) return "(no usage text) " + screen;
    // The loop starts after the newline before "Usage:", so that newline stays.
    for (size_t i = start + 1; i < end; ++i)
        if (screen[i] == '\n') screen[i] = ' ';
    return screen;
}

}  // namespace

// The help screen and a usage error show the program's path in the usage line, wrapped to 78
// columns: whatever the length of the path, the screen is the one of a short name with that
// path in its place.
TEST(CmdlineProgram, EveryProgramThroughLinksOfEveryLength) {
    struct Program {
        const char* name;
        const char* usage;  // its usage text under its own name
    };
    const Program programs[] = {
        {"pelmora", "Usage: pelmora [options]  modelfile  infile  outfile \n"},
        {"sondrel", "Usage: sondrel [options]  infile  outfile \n"},
        {"trevane", "Usage: trevane [options]  outfile \n"},
    };
    const struct {
        std::vector<std::string> args;
        int status;
        bool onStandardError;
    } runs[] = {{{"--help"}, 1, false}, {{"--nosuchoption", "a", "b", "c"}, 2, true}};
    testutil::TempDir dir;
    for (const Program& p : programs) {
        // The shortest path under the scratch folder, then 76 and 230 characters (when the
        // scratch folder itself is longer, its shortest path stands for them).
        std::vector<std::string> links;
        // Each length gets its own tag, so its folders do not collide with the other links of this
        // program.
        char tag = 'a';
        // Length 0 always yields the shortest path, which becomes links[0].
        for (size_t length : {0, 76, 230}) {
            links.push_back(linkOfLength(dir, p.name, tag++, length));
            EXPECT_EQ(links.back().size(), std::max(length, links[0].size()));
        }
        for (const auto& run : runs) {
            // The program run under its own name gives the reference screen that each link's
            // screen is compared to.
            const testutil::RunResult own =
                testutil::runAs(testutil::programPath(p.name), p.name, run.args);
            const std::string ownScreen = run.onStandardError ? own.err : own.out;
            ASSERT_NE(ownScreen.find("\n" + std::string(p.usage) + "\n"), std::string::npos)
                << ownScreen;
            for (const std::string& link : links) {
                const testutil::RunResult r = testutil::run(link, run.args);
                EXPECT_EQ(r.status, run.status) << link;
                // The other stream of each run stays empty.
                EXPECT_EQ(run.onStandardError ? r.out : r.err, "") << link;
                std::string expected = ownScreen;
                const size_t at = expected.find(p.usage);
                // Only "Usage: " and the program name are replaced; the arguments after them stay
                // as they are.
                expected.replace(at, std::strlen("Usage: ") + std::strlen(p.name),
                                 "Usage: " + link);
                // Both sides are unwrapped because the line breaks depend on the path's length.
                EXPECT_EQ(unwrappedUsage(run.onStandardError ? r.err : r.out),
                          unwrappedUsage(expected))
                    << link;
            }
        }
    }
}

TEST(CmdlineProgram, VersionText) {
    testutil::RunResult r = demo({"--version"});
    EXPECT_EQ(r.status, 1);
    // The version goes on the first line and the contact text on the second, with status 1, the
    // same status as help.
    EXPECT_EQ(r.out, "0.0.1\nOption demo <nobody@example.org>\n");
    EXPECT_EQ(r.err, "");
}

TEST(CmdlineProgram, ValueErrorsEndWithStatus2) {
    const std::string lower = demoUsageAndOptions();
    const std::string badCast =
        "bad lexical cast: source type value could not be interpreted as target";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "missing required argument --infile"},
        {{"in"}, "missing required argument --outfile"},
        {{"--outfile", "out"}, "missing required argument --infile"},
        {{"--level", "10", "in", "out"}, "Option --level: value 10 greater than max value 9"},
        {{"--ratio", "0.5", "in", "out"}, "Option --ratio: value 0.5 less than min value 1"},
        {{"--ratio", "0.9999999", "in", "out"},
         "Option --ratio: value 0.9999999 less than min value 1"},
        {{"--mode", "Z", "in", "out"}, "Option --mode: value Z less than min value a"},
        {{"--level", "x", "in", "out"}, "in option 'level': invalid option value 'x'"},
        {{"-l", "1.5", "in", "out"}, "in option 'level': invalid option value '1.5'"},
        // A '%' in the value is quoted like any other character.
        {{"--level", "50%", "in", "out"}, "in option 'level': invalid option value '50%'"},
        {{"--ratio=%value%", "in", "out"}, "in option 'ratio': invalid option value '%value%'"},
        {{"--window", "64%128", "in", "out"},
         "in option 'window': invalid option value '64%128' (" + badCast + ")"},
        {{"--bins", "8,%option%", "in", "out"},
         "in option 'bins': invalid option value '8,%option%'"},
        {{"--ratio", "nan", "in", "out"}, "in option 'ratio': invalid option value 'nan'"},
        // The next word is the value, also when it is the short form of an option.
        {{"-l", "-h", "in", "out"}, "in option 'level': invalid option value '-h'"},
        {{"--level", "-l", "in", "out"}, "in option 'level': invalid option value '-l'"},
        {{"--ratio", "-inf", "in", "out"}, "in option 'ratio': invalid option value '-inf'"},
        {{"--flag", "Maybe", "in", "out"}, "in option 'flag': invalid option value 'Maybe'"},
        {{"--window", "64,128,3", "in", "out"},
         "in option 'window': invalid option value '64,128,3' (TinyVecOpt[2] access out of "
         "range)"},
        {{"--window", "64:128", "in", "out"},
         "in option 'window': invalid option value '64:128' (" + badCast + ")"},
        {{"--window", "x", "in", "out"},
         "in option 'window': invalid option value 'x' (" + badCast + ")"},
        {{"--window", "0,5", "in", "out"},
         "Option --window: value [ 0,5 ] less than min value [ 1,1 ]"},
        {{"--smooth", "1,2,nan", "in", "out"},
         "in option 'smooth': invalid option value '1,2,nan' (" + badCast + ")"},
        {{"--bins", "4,0,2", "in", "out"},
         "Option --bins: VectorOpt<value> 0 less than min value 1"},
        {{"--bins", "9", "--bins", "0", "in", "out"},
         "Option --bins: VectorOpt<value> 0 less than min value 1"},
        {{"--bins", "8, 16", "in", "out"}, "in option 'bins': invalid option value '8, 16'"},
        {{"--clip", "0.5,2,3", "in", "out"},
         "Option --clip: VectorOpt<value> 3 greater than max value 1"},
        {{"--clip", "-1,2", "in", "out"},
         "Option --clip: VectorOpt<value> -1 less than min value 0"},
        {{"--clip", "0.5,1.0000001", "in", "out"},
         "Option --clip: VectorOpt<value> 1.0000001 greater than max value 1"},
        {{"--clip", "0.5,inf", "in", "out"}, "in option 'clip': invalid option value '0.5,inf'"},
        {{"--cellsize", "0,4", "in", "out"},
         "Option --cellsize: VectorOpt<value> [ 0,4 ] less than min value [ 1,1 ]"},
        {{"--cellsize", "3,3:0,9", "in", "out"},
         "Option --cellsize: VectorOpt<value> [ 0,9 ] less than min value [ 1,1 ]"},
        {{"--cellsize", "0,9:3,3", "in", "out"},
         "Option --cellsize: VectorOpt<value> [ 0,9 ] less than min value [ 1,1 ]"},
        {{"--cellsize", "8x8x8", "in", "out"},
         "in option 'cellsize': invalid option value '8x8x8'"},
        // Bound errors are reported before help; the long name that sorts first wins.
        {{"--help", "--level", "99"}, "Option --level: value 99 greater than max value 9"},
        {{"--window", "0,0", "--level", "99", "in", "out"},
         "Option --level: value 99 greater than max value 9"},
    };
    // Each value error exits with status 2, writes nothing to standard output, and writes the
    // message, the hint, an empty line and the usage part to standard error.
    for (const Case& c : cases) {
        testutil::RunResult r = demo(c.args);
        std::string args;
        // The arguments are joined with blanks only to label a failing case.
        for (const std::string& a : c.args) args += a + " ";
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err, "Error " + c.message + hint + "\n\n" + lower) << args;
    }
}

TEST(CmdlineProgram, LibraryErrorsEndWithStatus2) {
    const std::string lower = demoUsageAndOptions();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"in", "out", "extra"},
         "too many positional options have been specified on the command line"},
        {{"--bogus", "1", "in", "out"}, "unrecognised option '--bogus'"},
        {{"--level", "1", "--level", "2", "in", "out"},
         "option '--level' cannot be specified more than once"},
        {{"in", "--infile", "again", "out"},
         "option '--infile' cannot be specified more than once"},
    };
    for (const Case& c : cases) {
        testutil::RunResult r = demo(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        // These messages come from the option library, and no hint follows them.
        EXPECT_EQ(r.err, "Error " + c.message + "\n\n" + lower);
    }
}

TEST(CmdlineProgram, AcceptedValuesReachTheVariables) {
    struct Case {
        std::vector<std::string> args;
        std::string changes;
        const char* binsAt5;  // bins.at(5): the last element serves every later index
    } cases[] = {
        {{"in", "out"}, "", "9"},
        {{"--outfile", "out", "--infile", "in"}, "", "9"},
        {{"-l", "3", "--ratio", "1.5", "--mode", "c", "--ext", ".png", "--flag", "yes", "in",
          "out"},
         "level 3\nratio 1.5\nmode c\next .png\nflag 1",
         "9"},
        {{"--window", "32x16", "--sigmoid", "-2.5", "--smooth", "4,8", "in", "out"},
         "window [ 32,16 ]\nsigmoid [ -2.5,-2.5 ]\nsmooth [ 4,8,8 ]",
         "9"},
        {{"--window", "8", "--window", "64,128", "in", "out"}, "", "9"},  // the last one counts
        // A value may look like an option, even like one that is registered.
        {{"--ext", "-h", "--method", "-l", "--outfile", "-h", "in"},
         "ext -h\nmethod -l\noutfile -h",
         "9"},
        {{"--ext=-h", "--method", "--help", "in", "--", "-l"},
         "ext -h\nmethod --help\noutfile -l",
         "9"},
        {{"--bins", "8", "--bins", "16,32", "--clip", "0:1^0.5", "in", "out"},
         "bins 8,16,32\nclip 0,1,0.5",
         "32"},
        {{"--method", "a b,Lab_Grad", "--cellsize", "8,8:16x16^4", "in", "out"},
         "method a b,Lab_Grad\ncellsize [ 8,8 ]:[ 16,16 ]:[ 4,4 ]",
         "9"},
    };
    for (const Case& c : cases) {
        testutil::RunResult r = demo(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The value for bins.at(5) completes the open last line of demoValues.
        EXPECT_EQ(r.out, demoValues(c.changes) + c.binsAt5 + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(CmdlineProgram, EmptyListIsRefusedNamingTheOption) {
    // Both a lone comma and an empty value give a list with no elements.
    for (const char* value : {",", ""}) {
        testutil::RunResult r = demo({"--bins", value, "in", "out"});
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_EQ(r.err, "Error Option --bins: VectorOpt[] has zero elements" + hint + "\n\n" +
                             demoUsageAndOptions())
            << value;
    }
}

TEST(CmdlineScreen, UpperPartBeforeParsing) {
    Cmdline unnamed;
    // Without a name or description, only three empty lines are printed.
    EXPECT_EQ(usageOf(unnamed), "\n\n\n");
    Cmdline cmdline;
    cmdline.commandName("abcd");
    cmdline.description("What it does.");
    EXPECT_EQ(usageOf(cmdline), "abcd\n====\n\nDescription: \nWhat it does.\n\n");

    std::string brief;
    // word0 to word9 take 6 characters each with their blank and word10 to word13 take 7, so 60 +
    // 28 = 88.
    for (int i = 0; i < 14; ++i) brief += "word" + std::to_string(i) + " ";
    cmdline.brief(brief);                // 88 characters: broken after word11
    cmdline.appendBrief("built today");  // the break stays, the rest fits
    EXPECT_EQ(usageOf(cmdline),
              "abcd\n====\n"
              "\tword0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11\n"
              "word12 word13 built today\n\nDescription: \nWhat it does.\n\n");
}

TEST(CmdlineScreen, UsageLineAndOptionFileParagraph) {
    Cmdline plain;
    // No arguments are declared, so the usage line holds only "[options]".
    plain.constructUsageString("prog");
    // An empty contact text still gives its own, empty line.
    plain.version("1.2", "");
    std::ostringstream os;
    plain.printOptions(os);
    EXPECT_EQ(os.str(), "Usage: prog [options] \n");
    std::ostringstream vs;
    plain.printVersion(vs);
    EXPECT_EQ(vs.str(), "1.2\n\n");

    const std::string paragraph =
        "\nThis command also accepts configuration file. Default configuration file name\n"
        "is 'demo.cfg'.\n"
        "First, all options on command line are read, then all options present in\n"
        "configuration file are read. If there are still some undefined options, the\n"
        "program substitutes their default values.";
    // The first argument adds the configfile option; the file name adds this paragraph; with no
    // file name nothing is printed, whatever the first argument (see noFile).
    Cmdline fileOnly(false, "demo.cfg", false);
    std::ostringstream fo;
    fileOnly.printOptions(fo);
    EXPECT_EQ(fo.str(), paragraph);

    Cmdline withOption(true, "demo.cfg", false);
    std::ostringstream wo;
    withOption.printOptions(wo);
    // The added sentence follows "values." with no blank, exactly as the program prints it.
    EXPECT_EQ(wo.str(),
              "\nThis command also accepts configuration file. Default configuration file name\n"
              "is 'demo.cfg'.\n"
              "First, all options on command line are read, then all options present in\n"
              "configuration file are read. If there are still some undefined options, the\n"
              "program substitutes their default values.You can also specify configuration\n"
              "file name on command line using 'configfile' option.\n");

    Cmdline noFile(true, "", false);
    std::ostringstream nf;
    noFile.printOptions(nf);
    EXPECT_EQ(nf.str(), "");
}

TEST(CmdlineParse, EmptyCommandLineWithUsageIfNoArgs) {
    // The third argument shows the usage on standard output, with status 2, when no argument is
    // given.
    Cmdline cmdline(false, "", true);
    std::string in;
    cmdline.requiredArguments("infile", ovra::option(&in), "input", 1);
    Parsed p = parseCaptured(cmdline, {"prog"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.out,
              "prog\n====\n\nUsage: prog [options]  infile \n\n"
              "Options common to config file and command line:\n\n"
              "Command line options only:\n"
              "  -h [ --help ]         show help screen\n"
              "  --version             print version number and contact details\n\n"
              "Required Arguments:\n"
              "  --infile              input\n");
}

TEST(CmdlineParse, RequiredArgumentWithDefaultIsNeverMissing) {
    Cmdline cmdline;
    std::string in, out;
    // A default on a required argument means it is never reported as missing.
    cmdline.requiredArguments("infile", ovra::option(&in)->defaultValue("x.png"), "input", 1)(
        "outfile", ovra::option(&out), "output", 1);
    Parsed p = parseCaptured(cmdline, {"prog", "--outfile", "o"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(in, "x.png");
    EXPECT_EQ(out, "o");
}

TEST(CmdlineParse, OptionFileValuesComeAfterTheCommandLine) {
    testutil::TempDir dir;
    const std::string file = dir.file("opts.cfg");
    testutil::writeFile(file, "level=3\nname=fromfile\n");
    int level = 0;
    std::string name, other = "untouched";
    auto declare = [&](Cmdline& c) {
        c.commonOptions.add_options()("level", ovra::option(&level)->defaultValue(1), "level")(
            "name", ovra::option(&name)->defaultValue("dflt"), "name")(
            "other", ovra::option(&other), "no default");
    };
    {
        Cmdline c(true, file, false);
        declare(c);
        // The command line's 5 wins over the file's 3; name comes from the file instead of its
        // default; other, with no default and not given anywhere, is not assigned.
        Parsed p = parseCaptured(c, {"prog", "--level", "5"});
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(level, 5);
        EXPECT_EQ(name, "fromfile");
        EXPECT_EQ(other, "untouched");
        EXPECT_EQ(c.configFileName(), file);
        // No throw, because other was not given; with name, the value from the file counts as
        // given, so the two conflict.
        c.conflicting_options("level", "other");                                 // other not given
        EXPECT_THROW(c.conflicting_options("level", "name"), std::logic_error);  // file counts
        // level is present and other is not, so the dependency fails.
        EXPECT_THROW(c.option_dependency("level", "other"), std::logic_error);
        c.option_dependency("name", "level");
    }
    {
        // Another file named on the command line; a missing one is ignored.
        Cmdline c(true, file, false);
        declare(c);
        // A missing file named by configfile is ignored, so the defaults apply again: level goes
        // back from 5 to 1.
        Parsed p = parseCaptured(c, {"prog", "--configfile", dir.file("missing.cfg")});
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(level, 1);
        EXPECT_EQ(name, "dflt");
        try {
            // level holds only its default here, so it counts as missing for the dependency.
            c.option_dependency("configfile", "level");
            FAIL() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Option 'configfile' requires option 'level'.");
        }
    }
    {
        // help is a command-line-only option, so inside the file it is unknown.
        testutil::writeFile(file, "help=1\n");
        Cmdline c(true, file, false);
        declare(c);
        Parsed p = parseCaptured(c, {"prog"});
        EXPECT_EQ(p.status, 2);
        // rfind with position 0 checks that err starts with this text.
        EXPECT_EQ(p.err.rfind("Error unrecognised option 'help'\n\n", 0), 0u) << p.err;
    }
}

TEST(CmdlineParse, StateAfterAnErrorKeepsStoredValues) {
    Cmdline cmdline;
    cmdline.commandName("prog");
    int a = 0, b = 0;
    cmdline.commonOptions.add_options()("alpha", ovra::option(&a)->minValue(0), "a")(
        "beta", ovra::option(&b)->maxValue(1), "b");
    Parsed p = parseCaptured(cmdline, {"prog", "--alpha", "-1", "--beta", "7"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(
        p.err.rfind("Error Option --alpha: value -1 less than min value 0" + hint + "\n\n", 0), 0u);
    // The value is stored before its bound is checked, so a refused value stays in the variable.
    EXPECT_EQ(a, -1);  // stored, then refused
    EXPECT_EQ(b, 0);   // never reached
    // The parsed value is still in the variables map even though it never reached b.
    EXPECT_EQ(cmdline.variables()["beta"].as<int>(), 7);
    // The help screen still shows the bound after the error.
    EXPECT_NE(usageOf(cmdline).find("  --alpha  (Min: 0) "), std::string::npos);
}

TEST(CmdlineParse, ArgumentsHoldingMessagePlaceholdersAreReportedAsWritten) {
    // The option library fills such placeholders of its messages for ever.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"prog", "-Z%canonical_option%"}, "Error unrecognised option '-Z%canonical_option%'\n"},
        {{"prog", "--x%option%", "in"}, "Error unrecognised option '--x%option%'\n"},
        {{"prog", "-%prefix%"}, "Error unrecognised option '-%prefix%'\n"},
    };
    for (const auto& c : cases) {
        // EXPECT_EXIT runs the block in a child process; alarm ends a hung child, which then fails
        // the expected exit code. Only the first error line is printed before exiting with the
        // parse status.
        EXPECT_EXIT(
            {
                alarm(10);
                Cmdline cmdline;
                const Parsed p = parseCaptured(cmdline, c.first);
                std::cerr << p.err.substr(0, p.err.find('\n') + 1);
                exit(p.status);
            },
            ::testing::ExitedWithCode(2), ::testing::HasSubstr(c.second));
    }
}

TEST(CmdlineParse, LaterCallParsesAnotherCommandLineFromNoStoredValues) {
    Cmdline cmdline;
    cmdline.commandName("prog");
    int level = 0;
    std::string name = "start";
    cmdline.commonOptions.add_options()("level", ovra::option(&level)->defaultValue(1), "level")(
        "name", ovra::option(&name), "no default");
    Parsed first = parseCaptured(cmdline, {"prog", "--level", "5", "--name", "x"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(level, 5);
    EXPECT_EQ(name, "x");

    Parsed second = parseCaptured(cmdline, {"prog"});
    ASSERT_EQ(second.status, 0) << second.err;
    // Stored values are cleared before each parse, so level falls back to its default.
    EXPECT_EQ(level, 1);
    EXPECT_TRUE(cmdline.variables()["level"].defaulted());
    // name has no default and was not given, so it is absent from the map and its variable is left
    // as it was.
    EXPECT_EQ(cmdline.variables().count("name"), 0u);
    EXPECT_EQ(name, "x");  // no default: the variable keeps its value

    // The option groups are combined once: each option is found and listed once.
    Parsed third = parseCaptured(cmdline, {"prog", "--level", "7", "--bogus"});
    EXPECT_EQ(third.status, 2);
    EXPECT_EQ(third.err.rfind("Error unrecognised option '--bogus'\n\n", 0), 0u) << third.err;
    const std::string help = usageOf(cmdline);
    // The first and last occurrences coincide, so each option is listed only once after three
    // parses.
    EXPECT_EQ(help.find("--level"), help.rfind("--level")) << help;
    EXPECT_EQ(help.find("--help"), help.rfind("--help")) << help;
}
