// File identity and the run-wide output check: in the library, and through the three programs,
// where no output may overwrite an input or another output.

#include "ovra/fileidentity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "descfilebytes.h"
#include "ovra/exception.h"
#include "svm_model_writer.h"
#include "testutil.h"

using ovra::FileIdentity;
using ovra::RunFiles;
using testutil::fileExists;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// A failed ASSERT in this helper returns only from the helper, so the calling test goes on and
// reports its own later failures.
void symlinkTo(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
}

}  // namespace

TEST(FileIdentity, NamesOfOneFileAreTheSameAndOthersAreNot) {
    TempDir dir;
    const std::string a = dir.file("a.png"), b = dir.file("b.png");
    writeFile(a, "a");
    writeFile(b, "b");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    symlinkTo(a, dir.file("soft.png"));
    ASSERT_EQ(::link(a.c_str(), dir.file("hard.png").c_str()), 0);
    // alias is a link to the whole temporary directory, so "alias/a.png" reaches a through a
    // linked directory rather than a linked file.
    symlinkTo(dir.path(), dir.file("alias"));

    struct Case {
        std::string x, y;
        bool same;
    };
    // Existing names match through dot segments, soft links, hard links and a linked directory.
    // Names that do not exist yet match when their resolved paths agree, even below a missing
    // folder such as "new/".
    const Case cases[] = {
        {a, a, true},
        {a, dir.path() + "/./sub/../a.png", true},
        {a, dir.file("soft.png"), true},
        {a, dir.file("hard.png"), true},
        {a, dir.file("alias/a.png"), true},
        {a, b, false},
        // Names of files that do not exist yet: compared by their resolved path.
        {dir.file("new.txt"), dir.path() + "/sub/../new.txt", true},
        {dir.file("new.txt"), dir.file("alias/new.txt"), true},
        {dir.file("new.txt"), dir.file("new2.txt"), false},
        {dir.file("new/x.jpg"), dir.file("new/./x.jpg"), true},
        {a, dir.file("a.png.missing"), false},
    };
    // Each pair is checked both ways round, since equality must not depend on which name comes
    // first.
    for (const Case& c : cases) {
        EXPECT_EQ(FileIdentity(c.x) == FileIdentity(c.y), c.same) << c.x << " " << c.y;
        EXPECT_EQ(FileIdentity(c.y) == FileIdentity(c.x), c.same) << c.y << " " << c.x;
        // The ordering must never place two identities before each other. That is what lets
        // identities serve as keys of a sorted container.
        EXPECT_FALSE(FileIdentity(c.x) < FileIdentity(c.y) &&
                     FileIdentity(c.y) < FileIdentity(c.x));
        if (c.same) {
            EXPECT_FALSE(FileIdentity(c.x) < FileIdentity(c.y)) << c.x << " " << c.y;
        }
    }
    // sameFile needs an existing file: a soft link to a counts as a, but two spellings of one
    // missing name do not.
    EXPECT_TRUE(ovra::sameFile(a, dir.file("soft.png")));
    // Two names of one missing file are no existing file.
    EXPECT_FALSE(ovra::sameFile(dir.file("new.txt"), dir.file("new.txt")));
}

TEST(RunFiles, RefusesAnOutputThatIsAnInputOrAnEarlierOutput) {
    TempDir dir;
    const std::string model = dir.file("m.model"), image = dir.file("s.png");
    writeFile(model, "m");
    writeFile(image, "s");
    const std::string fresh = dir.file("det.txt");

    struct Case {
        std::vector<std::string> outputs;  // described as "out0", "out1", ...
        std::string message;               // empty: accepted
    };
    // An output spelled with "./" is reported as it was given, while the input it hits is reported
    // as it was registered. When two outputs collide, the earlier one is named first.
    const Case cases[] = {
        {{fresh, dir.file("locs.txt")}, ""},
        {{fresh, "", dir.file("hist.txt")}, ""},  // empty names are no files
        {{"/dev/null", fresh, "/dev/null"}, ""},  // a device is no file to destroy
        {{image},
         "Output file " + image + " (out0) would overwrite input file " + image + " (image)"},
        {{fresh, dir.path() + "/./m.model"},
         "Output file " + dir.path() + "/./m.model (out1) would overwrite input file " + model +
             " (model)"},
        {{fresh, dir.file("locs.txt"), dir.path() + "//det.txt"},
         "Output files " + fresh + " (out0) and " + dir.path() +
             "//det.txt (out2) are the same "
             "file"},
    };
    for (const Case& c : cases) {
        RunFiles run;
        run.input(model, "model");
        run.input(image, "image");
        // An empty input name is skipped, just as the empty output name is in the second case.
        run.input("", "ignored");
        for (size_t k = 0; k < c.outputs.size(); ++k)
            run.output(c.outputs[k], "out" + std::to_string(k));
        // On refusal, verify throws with the text "Exception: message\t[ in where ]", where
        // "where" is the argument it was given. Otherwise exceptionWhat returns "(no exception)".
        const std::string expect = c.message.empty()
                                       ? "(no exception)"
                                       : "Exception: " + c.message + "\t[ in somewhere() ]";
        EXPECT_EQ(testutil::exceptionWhat([&] { run.verify("somewhere()"); }), expect);
    }
    // The accepted cases name fresh as an output, yet verify never creates it: only names are
    // compared.
    EXPECT_FALSE(fileExists(fresh));
}

// The images of a run are inputs, and so is the list file they came from; a single image is
// one input and a directory is only listed.
TEST(UnseekableOutput, OnlyAnOpenStreamThatCannotMoveIsRefused) {
    // Opening a FIFO for writing blocks until a reader opens it. That is why the reader is started
    // before the loop opens the pipe.
    TempDir dir;
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    testutil::PipeReader reader(pipe);
    const struct {
        std::string name, reason;
    } cases[] = {
        {dir.file("file"), ""},
        {"/dev/null", ""},
        {dir.file("no/such/folder/file"), ""},  // failed to open: its own error
        {pipe, "it must be a regular file that can be written at any place, not a pipe"},
    };
    // A regular file, /dev/null and a stream that failed to open all return an empty reason. Only
    // the pipe is refused.
    for (const auto& c : cases) {
        std::ofstream out(c.name);
        out << "ab";
        // The check is made between the two writes, so any write or seek it made would show up in
        // what the file or pipe ends up holding.
        EXPECT_EQ(ovra::unseekableOutput(c.name, out), c.reason) << c.name;
        out << "c";
        out.close();
        // Nothing written and no place moved: the file holds what was written around the test.
        if (c.name == dir.file("file")) {
            EXPECT_EQ(readFile(c.name), "abc");
        }
    }
    // The pipe also delivers exactly "abc", so the check on the pipe neither wrote nor moved
    // anything.
    EXPECT_EQ(reader.finish(), "abc");
}

// imageInputs registers the given name as "image list" when it is a list file, and each listed
// image as "image". A single image is registered once as itself. A given directory is not an
// input, so an output with the directory's own name is accepted, while its images still count.
TEST(RunFiles, ImageInputsHoldTheImagesAndTheirListFile) {
    TempDir dir;
    const std::string a = dir.file("a.png"), b = dir.file("b.png"), list = dir.file("list.txt");
    writeFile(a, "a");
    writeFile(b, "b");
    writeFile(list, a + "\n" + b + "\n");
    struct Case {
        std::string given, output, message;  // message empty: accepted
    };
    const Case cases[] = {
        {list, list,
         "Output file " + list + " (out) would overwrite input file " + list + " (image list)"},
        {list, b, "Output file " + b + " (out) would overwrite input file " + b + " (image)"},
        {a, a, "Output file " + a + " (out) would overwrite input file " + a + " (image)"},
        {dir.path(), dir.path(), ""},
        {dir.path(), b, "Output file " + b + " (out) would overwrite input file " + b + " (image)"},
    };
    for (const Case& c : cases) {
        RunFiles run;
        // Only when a single image is given does the list of images hold just that image;
        // otherwise both images are passed.
        run.imageInputs(c.given,
                        c.given == a ? std::list<std::string>{a} : std::list<std::string>{a, b});
        run.output(c.output, "out");
        const std::string expect =
            c.message.empty() ? "(no exception)" : "Exception: " + c.message + "\t[ in here() ]";
        EXPECT_EQ(testutil::exceptionWhat([&] { run.verify("here()"); }), expect) << c.given;
    }
}

// ------------------------------------------------------------------ through the programs

namespace {

// One run that must be refused: the program, its arguments, the input it would have destroyed
// (compared byte for byte after the run), the texts the message must hold, and a file the run
// must not have created.
struct Refusal {
    // The program's name, as passed to programPath to find the binary to run.
    std::string program;
    std::vector<std::string> args;
    // The input that must be unchanged byte for byte after the refused run.
    std::string kept;
    // Parts that must each appear somewhere in standard error; they need not be in order or next
    // to each other.
    std::vector<std::string> message;
    // Left empty, no check is made for a created file.
    std::string notCreated = {};
};

// The kept file is read before the run so its bytes can be compared afterwards. A refusal must end
// with status 1, show every message part and leave that file unchanged. If notCreated is set, that
// file must not exist.
void expectRefused(const Refusal& c) {
    const std::string before = readFile(c.kept);
    const testutil::RunResult r = testutil::run(testutil::programPath(c.program), c.args);
    std::string label = c.program;
    for (const std::string& a : c.args) label += " " + a;
    EXPECT_EQ(r.status, 1) << label << "\n" << r.err;
    for (const std::string& part : c.message)
        EXPECT_NE(r.err.find(part), std::string::npos) << label << "\n" << r.err;
    EXPECT_EQ(readFile(c.kept), before) << label;
    if (!c.notCreated.empty()) {
        EXPECT_FALSE(fileExists(c.notCreated)) << label;
    }
}

// The detector's small geometry: 16 x 16 window of 3 x 3 blocks of 36 values.
const std::vector<std::string> kDetector = {
    "--window", "16,16", "--cellsize", "4", "--numcell", "2", "--descstride", "4", "--stride", "8"};

// The geometry options go first, so the caller's arguments can end with the model, image and
// output names the program takes last.
std::vector<std::string> detector(std::vector<std::string> args) {
    args.insert(args.begin(), kDetector.begin(), kDetector.end());
    return args;
}

}  // namespace

TEST(NoOverwrite, DetectorRefusesOutputsThatAreInputsOrCollide) {
    TempDir dir;
    const std::string model = dir.file("m.model"), image = dir.file("s.png");
    // The zero weights hold one value per block value: 9 blocks of 36 gives 324. The window of 16
    // with blocks of 2 cells of 4 (8 pixels) at stride 4 fits 3 blocks per side.
    testutil::writeLinearModelFile(model, std::vector<double>(9 * 36, 0.0), -0.5);
    const std::string png = readFile(testutil::dataPath("chelsea_48x36.png"));
    writeFile(image, png);
    const std::string det = dir.file("det.txt");
    symlinkTo(image, dir.file("soft.png"));
    ASSERT_EQ(::link(image.c_str(), dir.file("hard.png").c_str()), 0);
    const std::string list = dir.file("list.txt");
    // The list file names the image on one line, so the image counts as an input under the list as
    // well.
    writeFile(list, image + "\n");
    // a.png would be marked into the input a.jpg; coffee.gif and coffee.tif both into
    // coffee.jpg (the names alone matter: nothing is read before the refusal).
    const std::string same = dir.file("same"), clash = dir.file("clash");
    ASSERT_EQ(::mkdir(same.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(clash.c_str(), 0755), 0);
    writeFile(same + "/a.png", png);
    writeFile(same + "/a.jpg", png);
    writeFile(clash + "/coffee.gif", png);
    writeFile(clash + "/coffee.tif", png);
    // This directory is never created: the clash case expects its absence after the refusal.
    const std::string out = dir.file("marked");

    // Builds the full refusal text for one output hitting one input, ending with the program's
    // "compute()" location.
    const auto over = [](const std::string& output, const std::string& what,
                         const std::string& input, const std::string& inWhat) {
        return "Output file " + output + " (" + what + ") would overwrite input file " + input +
               " (" + inWhat + ")\t[ in compute() ]";
    };
    // Every kind of output is tried against the image or the model: plain names, a soft-link
    // output and a hard-link input. Marked and aligned images are derived from the input names.
    // For same/ and clash/, which input is scanned first decides the file name in the message, so
    // it is matched only up to "a." or "coffee." and from the closing parenthesis on.
    const Refusal cases[] = {
        {"pelmora",
         detector({model, image, image}),
         image,
         {over(image, "detection list", image, "image")}},
        {"pelmora",
         detector({"--testlocs", image, model, image, det}),
         image,
         {over(image, "tested locations", image, "image")},
         det},
        {"pelmora",
         detector({"--falsetxt", image, "--label", "N", model, image, det}),
         image,
         {over(image, "hard example list", image, "image")},
         det},
        {"pelmora",
         detector({"--outhist", image, model, image, det}),
         image,
         {over(image, "score histogram", image, "image")},
         det},
        {"pelmora",
         detector({model, image, model}),
         model,
         {over(model, "detection list", model, "model")}},
        {"pelmora",
         detector({model, image, dir.file("soft.png")}),
         image,
         {over(dir.file("soft.png"), "detection list", image, "image")}},
        {"pelmora",
         detector({model, dir.file("hard.png"), image}),
         image,
         {over(image, "detection list", dir.file("hard.png"), "image")}},
        {"pelmora",
         detector({model, list, list}),
         list,
         {over(list, "detection list", list, "image list")}},
        {"pelmora",
         detector({"-i", image, model, image, det}),
         image,
         {over(image, "marked image of " + image, image, "image")},
         det},
        {"pelmora",
         detector({"-i", same, model, same, det}),
         same + "/a.jpg",
         {"Output file " + same + "/a.jpg (marked image of " + same + "/a.",
          ") would overwrite input file " + same + "/a.jpg (image)\t[ in compute() ]"},
         det},
        {"pelmora",
         detector({"-i", same, "--alignin", "1", model, same, det}),
         same + "/a.png",
         {"Output file " + same + "/a.png (aligned image of " + same + "/a.",
          ") would overwrite input file " + same + "/a.png (image)\t[ in compute() ]"},
         det},
        {"pelmora",
         detector({"-i", out, model, clash, det}),
         clash + "/coffee.gif",
         {"Output files " + out + "/coffee.jpg (marked image of " + clash + "/coffee.",
          "and " + out + "/coffee.jpg (marked image of " + clash + "/coffee.",
          ") are the same file\t[ in compute() ]"},
         out},
        // One input: an output image that is a directory or has no saver, before the scan.
        {"pelmora",
         detector({"-i", same, model, image, det}),
         image,
         {"Output image " + same + " is a directory\t[ in MarkImage::verifyOutputTarget() ]"},
         det},
        {"pelmora",
         detector({"-i", dir.file("marked.xyz"), model, image, det}),
         image,
         {"No image saver for the format of output image " + dir.file("marked.xyz") +
          "\t[ in MarkImage::verifyOutputTarget() ]"},
         det},
    };
    // Each case is a separate process run, so one failed case does not hide the ones that follow.
    for (const Refusal& c : cases) expectRefused(c);
}

TEST(NoOverwrite, ExtractorAndConverterRefuseOutputsThatAreInputs) {
    TempDir dir;
    const std::string image = dir.file("s.png");
    writeFile(image, readFile(testutil::dataPath("chelsea_48x36.png")));
    const std::string same = dir.file("same.desc"), hard = dir.file("hard.txt");
    writeFile(hard, image + " 0 0 16 16 1 2\n");
    // The extraction skips an unusable line and goes on to the image after it.
    const std::string hardAfterBad = dir.file("hard2.txt");
    // The first line names no usable image. The refusal in the fifth case shows the image on the
    // next line is still registered as an input.
    writeFile(hardAfterBad, "bad name 0 0 16 16 1 2\n" + image + " 0 0 16 16 1 2\n");
    const std::string desc = dir.file("base.desc"), costs = dir.file("c.txt");
    const std::string comments = dir.file("l.txt");
    // A small descriptor file with two vectors of three values, used as the converter's positive
    // and negative input.
    writeFile(desc, testutil::descFile({{0.5f, -1, 2}, {0, 0.25f, 3}}).bytes());
    writeFile(costs, "2\n3\n");
    writeFile(comments, "first\nsecond\n");
    symlinkTo(desc, dir.file("alias.desc"));
    const std::vector<std::string> geometry = {"--window", "16,16", "--cellsize", "4"};
    const auto extractor = [&](std::vector<std::string> args) {
        args.insert(args.begin(), geometry.begin(), geometry.end());
        return args;
    };
    const auto over = [](const std::string& output, const std::string& what,
                         const std::string& input, const std::string& inWhat) {
        return "Output file " + output + " (" + what + ") would overwrite input file " + input +
               " (" + inWhat + ")\t[ in compute() ]";
    };

    // For the extractor, the images named inside a hard example list are inputs alongside the list
    // itself. For the converter, each input kind has its own label: cost file, descriptor file and
    // comment list. A soft link to the descriptor file is caught even though the same file is
    // given as both -p and -n.
    const Refusal cases[] = {
        {"sondrel",
         extractor({image, image}),
         image,
         {over(image, "descriptor file", image, "image")}},
        {"sondrel",
         extractor({"--samples", "3", "--testlocs", same, image, same}),
         image,
         {"Output files " + same + " (descriptor file) and " + same +
          " (tested locations) are the same file\t[ in compute() ]"},
         same},
        {"sondrel",
         extractor({"--dumphard", "1", hard, hard}),
         hard,
         {over(hard, "descriptor file", hard, "hard example list")}},
        {"sondrel",
         extractor({"--dumphard", "1", hard, image}),
         image,
         {over(image, "descriptor file", image, "image")}},
        {"sondrel",
         extractor({"--dumphard", "1", hardAfterBad, image}),
         image,
         {over(image, "descriptor file", image, "image")}},
        {"trevane",
         {"--pcost", costs, "-p", desc, costs},
         costs,
         {over(costs, "training file", costs, "positive cost file")}},
        {"trevane",
         {"-p", desc, desc},
         desc,
         {over(desc, "training file", desc, "positive descriptor file")}},
        {"trevane",
         {"-p", desc, "-n", desc, dir.file("alias.desc")},
         desc,
         {over(dir.file("alias.desc"), "training file", desc, "positive descriptor file")}},
        {"trevane",
         {"--nlist", comments, "-n", desc, comments},
         comments,
         {over(comments, "training file", comments, "negative comment list")}},
    };
    for (const Refusal& c : cases) expectRefused(c);
}

namespace {

// Runs program with args and its standard output redirected to the file `out` (truncated
// first, as a shell's '>' does).
testutil::RunResult runIntoFile(const std::string& program, const std::vector<std::string>& args,
                                const std::string& out) {
    // The script takes $1 as the output name and shifts it away. It then execs the program with
    // the remaining arguments, its standard output truncated into that file. The "sh" argument
    // fills $0.
    std::vector<std::string> sh = {"-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh", out,
                                   testutil::programPath(program)};
    sh.insert(sh.end(), args.begin(), args.end());
    return testutil::run("/bin/sh", sh);
}

}  // namespace

TEST(NoOverwrite, OutputThatIsTheRedirectedStandardOutputIsRefusedWhereTheRunPrints) {
    // Standard output writes at its own place in the file: the BiSVMLight closing line went
    // over the training file's header, with exit status 0.
    TempDir dir;
    const std::string image = dir.file("s.png");
    writeFile(image, readFile(testutil::dataPath("chelsea_48x36.png")));
    const std::string desc = dir.file("base.desc"), hard = dir.file("hard.txt");
    writeFile(desc, testutil::descFile({{0.5f, -1, 2}, {0, 0.25f, 3}}).bytes());
    writeFile(hard, image + " 0 0 16 16 1 2\n");
    const std::string out = dir.file("out.bin");
    const std::string model = dir.file("m.model");
    testutil::writeLinearModelFile(model, std::vector<double>(9 * 36, 0.01), -0.5);
    const std::vector<std::string> geometry = {"--window", "16,16", "--cellsize", "4"};
    const auto extractor = [&](std::vector<std::string> args) {
        args.insert(args.begin(), geometry.begin(), geometry.end());
        return args;
    };
    // The refusal text expected when an output is the file that standard output goes to.
    const auto refusal = [&](const std::string& name, const std::string& what) {
        return "Output file " + name + " (" + what +
               ") is the file standard output is redirected to, where the run prints its "
               "messages\t[ in compute() ]";
    };
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string message;  // empty: the run goes on
    };
    // The output is refused whether it is named /dev/stdout or by the redirect target's own name,
    // but only in runs that print to standard output, such as a raised verbosity or certain
    // default messages. Runs that print nothing there are accepted.
    const Case cases[] = {
        {"trevane", {"-p", desc, "/dev/stdout"}, refusal("/dev/stdout", "training file")},
        {"trevane", {"-p", desc, out}, refusal(out, "training file")},
        {"trevane",
         {"-f", "SVMLight", "-v", "3", "-p", desc, "/dev/stdout"},
         refusal("/dev/stdout", "training file")},
        {"trevane", {"-f", "SVMLight", "-p", desc, "/dev/stdout"}, ""},
        {"trevane", {"-f", "GMean", "-v", "2", "-p", desc, "/dev/stdout"}, ""},
        {"sondrel", extractor({"-v", "3", "--dumphard", "1", hard, "/dev/stdout"}),
         refusal("/dev/stdout", "descriptor file")},
        {"sondrel", extractor({"--pyramid", "1", image, "/dev/stdout"}),
         refusal("/dev/stdout", "descriptor file")},
        {"sondrel", extractor({"-v", "3", image, "/dev/stdout"}),
         refusal("/dev/stdout", "descriptor file")},
        {"sondrel", extractor({"-v", "3", "--testlocs", "/dev/stdout", image, dir.file("d.desc")}),
         refusal("/dev/stdout", "tested locations")},
        {"sondrel", extractor({"--samples", "3", image, "/dev/stdout"}), ""},
        {"pelmora", detector({"-v", "1", model, image, "/dev/stdout"}),
         refusal("/dev/stdout", "detection list")},
        {"pelmora", detector({"--endscale", "2", model, image, "/dev/stdout"}),
         refusal("/dev/stdout", "detection list")},
        {"pelmora",
         detector({"--testlocs", "/dev/stdout", "-v", "1", model, image, dir.file("det.txt")}),
         refusal("/dev/stdout", "tested locations")},
        {"pelmora", detector({"-t", "-1", model, image, "/dev/stdout"}), ""},
        {"sondrel", extractor({"--dumphard", "1", "--samples", "0", hard, "/dev/stdout"}), ""},
    };
    for (const Case& c : cases) {
        std::string label = c.program;
        for (const std::string& a : c.args) label += " " + a;
        const testutil::RunResult r = runIntoFile(c.program, c.args, out);
        if (!c.message.empty()) {
            EXPECT_EQ(r.status, 1) << label << "\n" << r.err;
            // The message must be all of standard error, followed by a single newline.
            EXPECT_EQ(r.err, "Caught Exception: " + c.message + "\n") << label;
            continue;
        }
        // A run that prints nothing there writes what it writes to the file by name.
        EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
        // The accepted run is repeated with the output given by a plain file name. What reached
        // the redirected standard output must equal what the named file receives.
        std::vector<std::string> named = c.args;
        named.back() = dir.file("named.out");
        const testutil::RunResult n = testutil::run(testutil::programPath(c.program), named);
        ASSERT_EQ(n.status, 0) << label << "\n" << n.err;
        EXPECT_EQ(readFile(out), readFile(named.back())) << label;
    }
}
