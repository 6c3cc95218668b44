#ifndef RAVELO_COMMONFAST_H
#define RAVELO_COMMONFAST_H

// Options, descriptor parameters and keyword tables shared by the detector and the dense
// descriptor extractor, the expansion of the input argument into image files and the line
// format of the tested-locations file.

#include <exception>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "ovra/cmdline.h"
#include "ovra/typedoption.h"
#include "ovra/vectoropt.h"

// Default of the `label` option: ignore the label.
constexpr char DefaultLabel = 'O';

// The descriptor parameters read from the command line: one list per parameter (descriptor i
// uses element at(i) of every list), except `fullcirc`, one flag for all descriptors.
struct POHistParam {
    ovra::VectorOpt<ovra::TinyVecOpt<int, 2>> cellsize;
    ovra::VectorOpt<ovra::TinyVecOpt<int, 2>> numcell;
    ovra::VectorOpt<ovra::TinyVecOpt<int, 2>> descstride;
    ovra::VectorOpt<int> orientbin;
    ovra::VectorOpt<float> wtscale;
    bool fullcirc = false;
    ovra::VectorOpt<float> gscale;
    ovra::VectorOpt<float> epsilon;
    ovra::VectorOpt<float> maxvalue;
    ovra::VectorOpt<float> edgeth;

    // Number of descriptors: the element count of the longest of the nine lists (0 when all
    // are empty).
    unsigned size() const;
};

// The program's descriptor parameters, bound by readPOHistParam in main.
extern POHistParam descParam;

// Common option variables (bound by readCommonMainOption).
extern ovra::VectorOpt<std::string> proc;
extern ovra::VectorOpt<std::string> norm;
extern ovra::TinyVecOpt<int, 2> window;
extern ovra::TinyVecOpt<int, 2> stride;
extern float scaleratio;
extern float endscale;
extern float startscale;
extern int cachesize;
extern std::string testlocs;
extern std::string imageext;
extern int verbose;
extern std::string infile;
extern std::string outfile;

// Keyword table of the preprocessors: the code of a keyword is its position (0 to 5).
class PreprocessorOption {
public:
    static const int AvailableCount = 6;
    static const std::string Available[AvailableCount];

    // Code of `name`, matched case-insensitively and in full. Throws ovra::Exception at
    // "PreprocessorOption::check()" for a name that is no keyword.
    static int check(const std::string& name);
    // Heading and one indented line per keyword, for the help text.
    static std::string supported();
    // The first keyword, "RGB_Sqrt_Grad".
    static std::string defaultOption();
};

// Keyword table of the block normalisers: codes 0, 1, 2 for the first three keywords and 6
// for "NoNorm".
class NormalizerOption {
public:
    static const int AvailableCount = 4;
    static const std::string Available[AvailableCount];

    // Code of `name`, matched case-insensitively and in full. Throws ovra::Exception at
    // "NormalizerOption::check()" for a name that is no keyword.
    static int check(const std::string& name);
    // Heading and one indented line per keyword, for the help text.
    static std::string supported();
    // The first keyword, "NormL1Sqrt".
    static std::string defaultOption();
};

// Declares the ten descriptor options on cmdline's commonOptions, bound to the fields of param.
void readPOHistParam(ovra::Cmdline& cmdline, POHistParam& param);

// Sets the separators of integer pairs (",x") and of pair lists (":^"), appends the build date
// to the brief and the usage issues, declares the common options and then the positional
// arguments infile and outfile. buildDate defaults to the caller's compile date ("Mar 29 2006").
void readCommonMainOption(ovra::Cmdline& cmdline, const char* buildDate = __DATE__);

// Puts a "." in front of a non-empty extension that lacks one ("png" -> ".png").
void normalizeImageExt(std::string& ext);

// Appends to files the image files named by input: the non-directory entries of a directory
// (with extension ext when ext is not empty); input itself when its first bytes are an image's
// (see ovra::inspectImage; a text whose first bytes are only a signature's letters and digits,
// "P1000001.JPG" or "BMX_001.png", is a list), when it is a regular file named as an image
// (ovra::hasImageExtension) whatever it holds, when it holds bytes that no text holds, or when
// it is not a regular file (each a damaged or unreadable image, which fails when it is
// read); otherwise the existing names listed in input read as a text list file. A
// directory or list file that yields no image (an empty list file, for one) is said so on
// standard error; the run then has nothing to do. Throws the listing's errors for a list that
// cannot be opened, and the file-system library's errors for a path that cannot be examined or
// names nothing (the directory test's boost::filesystem::filesystem_error).
void getImageFilename(std::list<std::string>& files, const std::string& input,
                      const std::string& ext);

// Left (or top) edge in the input image of the window of extent e whose corner lies at p on a
// level of scale `scale`: the window's centre mapped to the image, minus half the scaled extent,
// rounded up. Single-precision arithmetic. The detector's records take their x and y from it; the
// extractor maps the listed x and y of a hard example back with it.
int scaledWindowEdge(int p, int e, float scale);

// One line of the tested-locations file: name, then four fields of one blank and the value
// right-aligned in 10 characters, then a line end. Integers are written as such, reals in
// general notation with 4 significant digits (9.6, 1229, 1.229e+04).
void writeTestedLocation(std::ostream& os, const std::string& name, int x, int y, int width,
                         int height);
void writeTestedLocation(std::ostream& os, const std::string& name, double x, double y,
                         double width, double height);

// The tested-locations file of a run: none when its name is empty or it cannot be created (a
// warning on standard error: "Could not open file to write tested/dumped locations " + name +
// ". Ignoring ...").
class LocationsFile {
public:
    explicit LocationsFile(const std::string& fileName);
    // The open file, or null.
    std::ostream* stream() { return file.get(); }
    // Closes the file; throws ovra::Exception at "compute()" with "Unable to write tested
    // locations file " + name when not every line reached it. Nothing for no file.
    void close();

private:
    std::string name;
    std::unique_ptr<std::ofstream> file;
};

#endif
