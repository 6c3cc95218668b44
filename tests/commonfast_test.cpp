// Tests of src/app/ravelo/commonfast.h: options, descriptor parameters and keyword tables shared by
// the detector and the dense descriptor extractor.

#include "commonfast.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <filesystem>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "ovra/exception.h"
#include "ovra/imageio.h"
#include "testutil.h"

using testutil::TempDir;
using testutil::writeFile;

namespace {

// Parses args (after the program name) with the descriptor and common options declared;
// returns the parser's result.
int parseCommon(std::vector<std::string> args, std::string* help = nullptr) {
    // Each call builds a fresh parser, and parsing writes into the shared globals (descParam,
    // proc, norm, window, stride and the rest). A later parse therefore replaces what an earlier
    // test left there.
    ovra::Cmdline cmdline(false, std::string(), false);
    cmdline.commandName("commonfast_test");
    cmdline.brief("brief");
    // The descriptor options are declared before the common ones; the help test relies on that
    // order when it checks where --cellsize and --maxvalue appear on the screen.
    readPOHistParam(cmdline, descParam);
    // This date string is the one the help screen shows after "Release date".
    readCommonMainOption(cmdline, "Jan  1 2000");
    std::vector<char*> argv;
    std::string prog = "commonfast_test";
    // The parser takes char*, so the program name and each argument are passed as pointers into
    // strings. args is taken by value, so those buffers stay alive until parse returns.
    argv.push_back(&prog[0]);
    for (std::string& a : args) argv.push_back(&a[0]);
    if (help) {
        std::ostringstream os;
        // The help text is taken by streaming the parser before it parses, so it shows the
        // declared options whatever the arguments are.
        os << cmdline;
        *help = os.str();
    }
    // The status is 0 when the arguments are accepted, 1 after --help and 2 when a value is out of
    // bounds, as the tests below expect.
    return cmdline.parse(static_cast<int>(argv.size()), argv.data());
}

// A 4x3 image of one colour is enough for getImageFilename to see a readable image file.
void writeSmallPng(const std::string& file) {
    ovra::IntColorImage img(4, 3);
    img = ovra::IntColor(10, 20, 30);
    ovra::ImageIO::write(file, img);
}

}  // namespace

// A keyword must match a whole method name, though case does not matter. A prefix ("RGB_Sqrt"), a
// trailing blank ("RGB_Grad ") or an empty string is rejected with an exception.
TEST(KeywordTables, CodesAreMatchedInFullIgnoringCase) {
    struct Case {
        const char* name;
        int code;  // -1: rejected
    };
    // Preprocessor codes follow the order of the supported list, 0 to 5.
    const Case pre[] = {{"RGB_Sqrt_Grad", 0}, {"rgb_grad", 1},   {"LAB_GRAD", 2},
                        {"RGB_Sqrt_Bar", 3},  {"rgb_BAR", 4},    {"lab_bar", 5},
                        {"RGB_Sqrt", -1},     {"RGB_Grad ", -1}, {"", -1}};
    for (const Case& c : pre) {
        if (c.code >= 0) {
            EXPECT_EQ(PreprocessorOption::check(c.name), c.code) << c.name;
        } else {
            // A rejected name must throw ovra::Exception whose text quotes the name and ends with
            // a tab and the throwing function.
            try {
                PreprocessorOption::check(c.name);
                ADD_FAILURE() << c.name << " accepted";
            } catch (const ovra::Exception& e) {
                EXPECT_EQ(
                    std::string(e.what()),
                    std::string("Exception: Error in preprocessor option argument. Method '") +
                        c.name + "' is unsupported\t[ in PreprocessorOption::check() ]");
            }
        }
    }
    // Normalizer codes are not contiguous: NoNorm is 6 in every spelling of case, while the three
    // methods before it are 0, 1 and 2. "NormL1" and "NormL2Hy" are shortened names and are
    // refused.
    const Case nrm[] = {{"NormL1Sqrt", 0}, {"norml2hys", 1}, {"NORML2", 2},
                        {"NoNorm", 6},     {"nonorm", 6},    {"NONORM", 6},
                        {"nOnOrM", 6},     {"NormL1", -1},   {"NormL2Hy", -1}};
    for (const Case& c : nrm) {
        if (c.code >= 0) {
            EXPECT_EQ(NormalizerOption::check(c.name), c.code) << c.name;
        } else {
            try {
                NormalizerOption::check(c.name);
                ADD_FAILURE() << c.name << " accepted";
            } catch (const ovra::Exception& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("Exception: Error in normalizer option argument. Method '") +
                              c.name + "' is unsupported\t[ in NormalizerOption::check() ]");
            }
        }
    }
}

// Each supported name is on its own line, indented by seven blanks, in the order of its code. The
// defaults are the names with code 0.
TEST(KeywordTables, SupportedListsAndDefaults) {
    EXPECT_EQ(PreprocessorOption::supported(),
              "supported preprocessor methods are:\n"
              "       RGB_Sqrt_Grad\n       RGB_Grad\n       Lab_Grad\n"
              "       RGB_Sqrt_Bar\n       RGB_Bar\n       Lab_Bar\n");
    EXPECT_EQ(NormalizerOption::supported(),
              "supported normalization methods are:\n"
              "       NormL1Sqrt\n       NormL2Hys\n       NormL2\n       NoNorm\n");
    EXPECT_EQ(PreprocessorOption::defaultOption(), "RGB_Sqrt_Grad");
    EXPECT_EQ(NormalizerOption::defaultOption(), "NormL1Sqrt");
}

// size() is the length of the longest per-descriptor list, not the length of any one list. Empty
// lists give 0, one cellsize gives 1, three edgeth values give 3, and five maxvalue values give 5.
TEST(POHistParamSize, IsTheLongestList) {
    POHistParam p;
    EXPECT_EQ(p.size(), 0u);
    p.cellsize.push_back(ovra::TinyVecOpt<int, 2>(8, 8));
    EXPECT_EQ(p.size(), 1u);
    p.edgeth.push_back(1.0f);
    p.edgeth.push_back(2.0f);
    p.edgeth.push_back(3.0f);
    EXPECT_EQ(p.size(), 3u);
    p.maxvalue.assign(5, 0.2f);
    EXPECT_EQ(p.size(), 5u);
}

// With only the two positional arguments, every list holds one default entry. The window is
// 64x128, the stride is 8x8, and the scales go from 1.0 by a ratio of 1.2, with endscale 0.
TEST(CommonOptions, DefaultsAfterParsing) {
    ASSERT_EQ(parseCommon({"in", "out"}), 0);
    EXPECT_EQ(descParam.size(), 1u);
    EXPECT_EQ(descParam.cellsize.at(0)[0], 8);
    EXPECT_EQ(descParam.numcell.at(0)[1], 2);
    EXPECT_EQ(descParam.descstride.at(0)[0], 8);
    EXPECT_EQ(descParam.orientbin.at(0), 9);
    EXPECT_FLOAT_EQ(descParam.wtscale.at(0), 2.0f);
    EXPECT_FALSE(descParam.fullcirc);
    EXPECT_FLOAT_EQ(descParam.gscale.at(0), 0.0f);
    EXPECT_FLOAT_EQ(descParam.epsilon.at(0), 8.0f);
    EXPECT_FLOAT_EQ(descParam.maxvalue.at(0), 0.2f);
    EXPECT_FLOAT_EQ(descParam.edgeth.at(0), 0.0f);
    EXPECT_EQ(proc.size(), 1u);
    EXPECT_EQ(proc.at(0), "RGB_Sqrt_Grad");
    EXPECT_EQ(norm.at(0), "NormL1Sqrt");
    EXPECT_EQ(window[0], 64);
    EXPECT_EQ(window[1], 128);
    EXPECT_EQ(stride[0], 8);
    EXPECT_EQ(stride[1], 8);
    EXPECT_FLOAT_EQ(scaleratio, 1.2f);
    EXPECT_FLOAT_EQ(endscale, 0.0f);
    EXPECT_FLOAT_EQ(startscale, 1.0f);
    EXPECT_EQ(cachesize, 16);
    EXPECT_EQ(testlocs, "");
    EXPECT_EQ(imageext, "");
    EXPECT_EQ(verbose, 0);
    EXPECT_EQ(infile, "in");
    EXPECT_EQ(outfile, "out");
}

// Within a pair, 'x' and ',' both separate the two numbers. In a list, ':' separates the entries
// of cellsize and ',' separates the names of proc.
TEST(CommonOptions, PairsAndListsUseTheProgramSeparators) {
    ASSERT_EQ(parseCommon({"--window", "48x96", "--cellsize", "6,6:8x8", "--numcell", "3", "--proc",
                           "RGB_Grad,Lab_Grad", "in", "out"}),
              0);
    // "48x96" is read as width 48 and height 96.
    EXPECT_EQ(window[0], 48);
    EXPECT_EQ(window[1], 96);
    // "6,6:8x8" yields two cells, so the descriptor count becomes 2.
    ASSERT_EQ(descParam.cellsize.size(), 2u);
    EXPECT_EQ(descParam.cellsize.at(0)[0], 6);
    EXPECT_EQ(descParam.cellsize.at(1)[1], 8);
    // A single number given for a pair fills both of its components.
    EXPECT_EQ(descParam.numcell.at(1)[0], 3);
    EXPECT_EQ(descParam.numcell.at(1)[1], 3);
    EXPECT_EQ(descParam.size(), 2u);
    ASSERT_EQ(proc.size(), 2u);
    EXPECT_EQ(proc.at(1), "Lab_Grad");

    // A second parse replaces the lists rather than appending to them: cellsize is back to one
    // entry.
    ASSERT_EQ(parseCommon({"--window", "64,128", "--cellsize", "8x8", "in", "out"}), 0);
    EXPECT_EQ(window[0], 64);
    EXPECT_EQ(window[1], 128);
    EXPECT_EQ(descParam.cellsize.size(), 1u);
    EXPECT_EQ(descParam.cellsize.at(0)[1], 8);
}

TEST(CommonOptions, BoundsAreCheckedByTheParser) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The cases sit on both sides of the limits. maxvalue accepts 1 but not 1.5, edgeth accepts
    // 255 but not 256, and scaleratio accepts 1 but not 0.9. Small values of window, cachesize,
    // orientbin and startscale, and a verbose of 10, are refused with status 2.
    const Case cases[] = {
        {{"--window", "2,200"}, 2},   {{"--maxvalue", "1.5"}, 2},   {{"--maxvalue", "1"}, 0},
        {{"--edgeth", "255"}, 0},     {{"--edgeth", "256"}, 2},     {{"--scaleratio", "1"}, 0},
        {{"--scaleratio", "0.9"}, 2}, {{"--cachesize", "3"}, 2},    {{"--verbose", "10"}, 2},
        {{"--orientbin", "0"}, 2},    {{"--startscale", "0.5"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("in");
        args.push_back("out");
        // Stderr is captured only to keep the parser's complaints out of the test log; the text is
        // discarded.
        testing::internal::CaptureStderr();
        EXPECT_EQ(parseCommon(args), c.status) << c.args[0] << " " << c.args[1];
        testing::internal::GetCapturedStderr();
    }
}

// --help makes parse return 1 and prints to stdout, not into the string filled before parsing. The
// screen must show the brief line with the date, a "Usage Issues:" section and the keyword tables.
TEST(CommonOptions, HelpScreenShowsDateAndUsageIssues) {
    std::string help;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parseCommon({"--help"}, &help), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("brief (Release date Jan  1 2000)"), std::string::npos) << out;
    EXPECT_NE(out.find("Usage Issues:"), std::string::npos);
    EXPECT_NE(out.find("RGB_Sqrt_Bar"), std::string::npos);
    EXPECT_NE(out.find("NoNorm"), std::string::npos);
    // Descriptor options come before the common ones, the positional arguments last.
    EXPECT_LT(out.find("--cellsize"), out.find("--proc"));
    // Descriptor options come before the common ones, and the common ones come before the
    // positional arguments.
    EXPECT_LT(out.find("--maxvalue"), out.find("--window"));
    EXPECT_LT(out.find("--verbose"), out.find("--infile"));
    EXPECT_NE(out.find("infile  outfile"), std::string::npos);
}

// A dot is prepended unless the extension already starts with one. "tar.gz" becomes ".tar.gz", and
// an empty extension stays empty.
TEST(ImageExt, GetsALeadingDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"png", ".png"}, {".png", ".png"}, {"", ""}, {"tar.gz", ".tar.gz"}};
    for (const auto& c : cases) {
        std::string ext = c.first;
        normalizeImageExt(ext);
        EXPECT_EQ(ext, c.second);
    }
}

// Each line is the name followed by four fields, each a blank plus ten right-aligned characters.
// The names are not padded.
TEST(TestedLocation, FieldsAreRightAlignedInTenCharacters) {
    std::ostringstream os;
    writeTestedLocation(os, "dir/a b.png", 8, 16, 64, 128);
    // Numbers show up to four significant digits in general notation. For example
    // 9.6000003814697266 prints as 9.6 and 12290 prints as 1.229e+04, while 1229 stays 1229 and
    // 0.00002 prints as 2e-05.
    writeTestedLocation(os, "x", 9.6000003814697266, 19.200000762939453, 76.800003051757812,
                        153.60000610351562);
    writeTestedLocation(os, "y", 1229.0, 12290.0, 0.00002, -3.5);
    EXPECT_EQ(os.str(),
              "dir/a b.png          8         16         64        128\n"
              "x        9.6       19.2       76.8      153.6\n"
              "y       1229  1.229e+04      2e-05       -3.5\n");
    // The caller's stream settings survive.
    os << 1.5;
    // A plain write after the calls must append exactly "1.5".
    EXPECT_TRUE(os.str().size() > 0 && os.str().substr(os.str().size() - 3) == "1.5");
}

// In a directory, only regular files whose names end with the extension are listed. The test
// matches that ending case-sensitively, so c.JPG is left out. The directory sub.jpg and the file
// a.jpg.png are also left out.
TEST(GetImageFilename, DirectoryListsMatchingFilesOnly) {
    TempDir dir;
    writeSmallPng(dir.file("a.jpg.png"));
    writeFile(dir.file("b.jpg"), "x");
    writeFile(dir.file("c.JPG"), "x");
    std::filesystem::create_directory(dir.file("sub.jpg"));
    std::list<std::string> files;
    getImageFilename(files, dir.path(), ".jpg");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front(), dir.file("b.jpg"));

    files.clear();
    // With an empty extension, every regular file counts: the three written files but not the
    // subdirectory.
    getImageFilename(files, dir.path(), "");
    EXPECT_EQ(files.size(), 3u);
}

// A path naming a readable image is returned as given, even when its extension differs from the
// one asked for.
TEST(GetImageFilename, ImageIsTakenWhateverItsExtension) {
    TempDir dir;
    writeSmallPng(dir.file("pic.png"));
    std::list<std::string> files;
    getImageFilename(files, dir.file("pic.png"), ".jpg");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front(), dir.file("pic.png"));
}

// A list file may separate names by newlines or blanks. Names that do not exist are reported on
// stderr and skipped, and the rest keep their order.
TEST(GetImageFilename, ListFileKeepsExistingNames) {
    TempDir dir;
    writeSmallPng(dir.file("a.png"));
    writeSmallPng(dir.file("b.png"));
    writeFile(dir.file("list.txt"),
              dir.file("a.png") + "\n" + dir.file("missing.png") + "  " + dir.file("b.png"));
    std::list<std::string> files;
    testing::internal::CaptureStderr();
    getImageFilename(files, dir.file("list.txt"), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(files, (std::list<std::string>{dir.file("a.png"), dir.file("b.png")}));
    EXPECT_NE(err.find("No such file or directory: " + dir.file("missing.png")), std::string::npos);
}

// When no file results, files stays empty and a "WARNING:: " line on stderr names the input. The
// wording differs for a list and for a directory, and mentions the extension only when one was
// given.
TEST(GetImageFilename, InputsThatYieldNoImageAreReported) {
    TempDir dir;
    writeFile(dir.file("empty.txt"), "");
    writeFile(dir.file("none.txt"), dir.file("missing.png") + "\n");
    std::filesystem::create_directory(dir.file("nothing"));
    const struct {
        std::string input, ext, message;
    } cases[] = {
        {dir.file("empty.txt"), "", "No image file listed in " + dir.file("empty.txt")},
        {dir.file("none.txt"), ".png",
         "No image file with extension .png listed in " + dir.file("none.txt")},
        {dir.file("nothing"), ".png",
         "No image file with extension .png in directory " + dir.file("nothing")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::list<std::string> files;
        testing::internal::CaptureStderr();
        getImageFilename(files, c.input, c.ext);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(files.empty());
        EXPECT_NE(err.find("WARNING:: " + c.message + "\n"), std::string::npos) << err;
    }
}

TEST(GetImageFilename, BinaryFilesAndPipesAreTakenAsImages) {
    // Not loadable, but not a list of names either: each is kept as an image, whose reading
    // then fails. A named pipe without a writer is not opened (it would wait for one).
    TempDir dir;
    // The blob holds sixteen bytes, some of them zero, so its length is passed explicitly.
    writeFile(dir.file("blob.bin"), std::string("\x89PNG\0\0\0\x01garbage", 16));
    // The pipe has no writer of its own; opening it for reading would block.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // This helper writes to the pipe only if it is opened. finish() returning nonzero is taken to
    // mean getImageFilename opened the pipe.
    testutil::PipeWriterOnDemand writer(dir.file("pipe"));
    for (const std::string& input : {dir.file("blob.bin"), dir.file("pipe")}) {
        std::list<std::string> files;
        getImageFilename(files, input, ".jpg");
        EXPECT_EQ(files, std::list<std::string>{input});
    }
    EXPECT_EQ(writer.finish(), 0) << "a pipe was opened and waited for a writer";
}

TEST(GetImageFilename, CutAndEmptyImagesAreImagesNotLists) {
    // A file holding only the start of an image signature, an empty file named as an image, and
    // a text named as a PNM image that starts with a PNM magic number without its blank (a
    // damaged header) are images whose reading fails, not lists of no names; so is any file
    // named as an image (a web page saved under a photograph's name). An empty file of another
    // name, and text (UTF-8 names too, and names that start like a signature of letters and
    // digits: a camera's "P1000001.JPG" and "P7010001.JPG", "BMX_001.png", "GIF89a_cat.png"),
    // stay lists.
    TempDir dir;
    writeSmallPng(dir.file("a.png"));
    const std::string utf8Name = dir.file("\xc3\xa9t\xc3\xa9.png");  // "été.png"
    writeSmallPng(utf8Name);
    const struct {
        const char* name;
        std::string bytes;
        bool image;
        // For the list cases, listed is the number of existing names the list yields; it defaults
        // to 0.
        std::size_t listed = 0;  // names a list yields
    } cases[] = {
        {"png1", "\x89", true},
        {"png4", "\x89PNG", true},
        {"png7", std::string("\x89PNG\r\n\x1a", 7), true},
        {"jpeg1", "\xff", true},
        {"jpeg2", "\xff\xd8", true},
        {"gif3", "GIF", true},
        {"gif5", "GIF89", true},
        {"tiff3", "II*", true},
        {"tiff3mm", std::string("MM\0", 3), true},
        {"bmp1", "B", true},
        {"pnm2", "P6", true},
        {"empty.png", "", true},
        {"empty.JPG", "", true},
        {"empty.tiff", "", true},
        {"empty.pgm", "", true},
        {"damaged.ppm", "P310 2 255\n1 2 3 4 5 6\n", true},
        {"damaged.PGM", "P2x\n2 1 255\n0 1\n", true},
        {"list.txt", "", false},
        {"noext", "", false},
        {"utf8.txt", utf8Name + "\n", false, 1},
        {"plain.txt", dir.file("a.png") + "\n", false, 1},
        {"camera", "P1000001.JPG\n", false, 0},
        {"bmlist", "BMX_001.png\nBMX_002.png\n", false, 0},
        {"giflist", "GIF89a_cat.png\n", false, 0},
        {"olympus", "P7010001.JPG\n", false, 0},
        {"formlist", "FORM2024.png\n", false, 0},
        {"damaged.bmp", "BMX_001.png\n", true},
        {"page.jpg", "<!DOCTYPE html>\n<html><body>Not Found</body></html>\n", true},
        {"names.PNG", dir.file("a.png") + "\n", true},
    };
    // Each case is written under its own name in one directory, and getImageFilename is called
    // with no extension, so only the file's name and content decide between image and list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir.file(c.name);
        writeFile(input, c.bytes);
        std::list<std::string> files;
        testing::internal::CaptureStderr();
        getImageFilename(files, input, "");
        const std::string err = testing::internal::GetCapturedStderr();
        // A file taken as an image yields exactly itself, with no warning, and reading it then
        // fails with ovra::Exception naming the file.
        if (c.image) {
            EXPECT_EQ(files, std::list<std::string>{input});
            EXPECT_EQ(err, "");
            ovra::ColorImage image;
            try {
                ovra::ImageIO::read(input, image);
                ADD_FAILURE() << "read";
            } catch (const ovra::Exception& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Exception: Unable to read image: " + input + "\t[ in ImageOp::read ]");
            }
        } else {
            // For a list, an empty file gives exactly the one "no image listed" warning. A list
            // whose names do not exist gives that warning among others, such as missing-file
            // messages. A list that yields names gives no stderr output at all.
            EXPECT_EQ(files.size(), c.listed);
            const std::string none = "WARNING:: No image file listed in " + input + "\n";
            if (c.listed > 0)
                EXPECT_EQ(err, "");
            else if (c.bytes.empty())
                EXPECT_EQ(err, none);
            else
                EXPECT_NE(err.find(none), std::string::npos) << err;
        }
    }
}

// A path naming nothing, even one below a missing directory, throws
// boost::filesystem::filesystem_error from is_directory, carrying the input as path1. files is
// left empty.
TEST(GetImageFilename, MissingInputIsTheDirectoryTestsError) {
    // A path naming nothing is refused by the directory test, before anything is listed.
    TempDir dir;
    for (const std::string& input : {dir.file("nothing"), dir.file("nothing/below")}) {
        std::list<std::string> files;
        try {
            getImageFilename(files, input, "");
            ADD_FAILURE() << input;
        } catch (const boost::filesystem::filesystem_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("boost::filesystem::is_directory: ", 0), 0u)
                << e.what();
            EXPECT_EQ(e.path1().string(), input);
        }
        EXPECT_TRUE(files.empty());
    }
}
