// The code of commonfast.h: options, descriptor parameters and keyword tables shared by the
// detector and the dense descriptor extractor.

#include "commonfast.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>
#include <iomanip>

#include "ovra/exception.h"
#include "ovra/fileutil.h"
#include "ovra/imageio.h"
#include "ovra/imageload.h"
#include "ovra/util.h"

POHistParam descParam;

ovra::VectorOpt<std::string> proc;
ovra::VectorOpt<std::string> norm;
ovra::TinyVecOpt<int, 2> window(0, 0);
ovra::TinyVecOpt<int, 2> stride(0, 0);
float scaleratio = 1.2f;
float endscale = 0.0f;
float startscale = 1.0f;
int cachesize = 0;
std::string testlocs;
std::string imageext;
int verbose = 0;
std::string infile;
std::string outfile;

unsigned POHistParam::size() const {
    const size_t counts[] = {cellsize.size(),  numcell.size(),  descstride.size(),
                             orientbin.size(), wtscale.size(),  gscale.size(),
                             epsilon.size(),   maxvalue.size(), edgeth.size()};
    return static_cast<unsigned>(*std::max_element(std::begin(counts), std::end(counts)));
}

// ---------------------------------------------------------------- keyword tables

const std::string PreprocessorOption::Available[PreprocessorOption::AvailableCount] = {
    "RGB_Sqrt_Grad", "RGB_Grad", "Lab_Grad", "RGB_Sqrt_Bar", "RGB_Bar", "Lab_Bar"};

const std::string NormalizerOption::Available[NormalizerOption::AvailableCount] = {
    "NormL1Sqrt", "NormL2Hys", "NormL2", "NoNorm"};

namespace {

// Position of the keyword equal to name ignoring case, or -1.
int findKeyword(const std::string* table, int count, const std::string& name) {
    for (int k = 0; k < count; ++k)
        if (ovra::NoCaseComparison(name, table[k]) == 0) return k;
    return -1;
}

std::string keywordList(const char* heading, const std::string* table, int count) {
    std::string s = heading;
    for (int k = 0; k < count; ++k) s += "       " + table[k] + "\n";
    return s;
}

}  // namespace

int PreprocessorOption::check(const std::string& name) {
    const int k = findKeyword(Available, AvailableCount, name);
    if (k < 0)
        throw ovra::Exception(
            "PreprocessorOption::check()",
            "Error in preprocessor option argument. Method '" + name + "' is unsupported");
    return k;
}

std::string PreprocessorOption::supported() {
    return keywordList("supported preprocessor methods are:\n", Available, AvailableCount);
}

std::string PreprocessorOption::defaultOption() {
    return Available[0];
}

int NormalizerOption::check(const std::string& name) {
    const int k = findKeyword(Available, AvailableCount, name);
    if (k < 0)
        throw ovra::Exception(
            "NormalizerOption::check()",
            "Error in normalizer option argument. Method '" + name + "' is unsupported");
    // The first three keywords are coded by position, the last one ("NoNorm") as 6.
    return k < 3 ? k : 6;
}

std::string NormalizerOption::supported() {
    return keywordList("supported normalization methods are:\n", Available, AvailableCount);
}

std::string NormalizerOption::defaultOption() {
    return Available[0];
}

// ---------------------------------------------------------------- option readers

void readPOHistParam(ovra::Cmdline& cmdline, POHistParam& param) {
    using IntPair = ovra::TinyVecOpt<int, 2>;
    cmdline.commonOptions.add_options()(
        "cellsize,C",
        ovra::option(&param.cellsize)->defaultValue(IntPair(8, 8))->minValue(IntPair(1, 1)),
        "cell size, position invariance tolerance in each cell")(
        "numcell,N",
        ovra::option(&param.numcell)->defaultValue(IntPair(2, 2))->minValue(IntPair(1, 1)),
        "number of cells in each block")(
        "descstride,G",
        ovra::option(&param.descstride)->defaultValue(IntPair(8, 8))->minValue(IntPair(1, 1)),
        "descriptor stride in window")("orientbin,B",
                                       ovra::option(&param.orientbin)->defaultValue(9)->minValue(1),
                                       "number of orientation bin")(
        "wtscale", ovra::option(&param.wtscale)->defaultValue(2.0f)->minValue(0.0f),
        "magnitude weighting scale")("fullcirc,O", ovra::bool_option(&param.fullcirc),
                                     "take orientations in range (0-360)")(
        "gscale,S", ovra::option(&param.gscale)->defaultValue(0.0f)->minValue(0.0f),
        "gradient computation scale")(
        "edgeth,T",
        ovra::option(&param.edgeth)->defaultValue(0.0f)->minValue(0.0f)->maxValue(255.0f),
        "create binary images if gradient > edgeth")(
        "epsilon", ovra::option(&param.epsilon)->defaultValue(8.0f)->minValue(0.0f),
        "epsilon to add while normalizing")(
        "maxvalue",
        ovra::option(&param.maxvalue)->defaultValue(0.2f)->minValue(0.0f)->maxValue(1.0f),
        "chop feature vector values > maxvalue after normalizing\n"
        "  Used iff normalizing method == NormL2Hys");
}

void readCommonMainOption(ovra::Cmdline& cmdline, const char* buildDate) {
    ovra::TinyVecOpt<int, 2>::seperator(",x");
    ovra::VectorOpt<ovra::TinyVecOpt<int, 2>>::seperator(":^");

    cmdline.appendBrief(std::string(" (Release date ") + buildDate + ")");
    cmdline.appendUsageIssues(
        "  'infile'         can be an image file, a directory, or a list file.\n"
        "  'imageext'       empty string implies all listed files, otherwise images with given "
        "extension are selected\n"
        "  'proc'           preprocessor to use, " +
        PreprocessorOption::supported() + "  'norm'           normalizer to use, " +
        NormalizerOption::supported());

    using IntPair = ovra::TinyVecOpt<int, 2>;
    cmdline.commonOptions.add_options()(
        "proc", ovra::option(&proc)->defaultValue(PreprocessorOption::defaultOption()),
        "image preprocessing method to use")(
        "norm", ovra::option(&norm)->defaultValue(NormalizerOption::defaultOption()),
        "descriptor normalizer to use")(
        "window,W", ovra::option(&window)->defaultValue(IntPair(64, 128))->minValue(IntPair(3, 3)),
        "window width,height")("stride", ovra::option(&stride)->defaultValue(IntPair(8, 8)),
                               "stride along x-y")(
        "scaleratio", ovra::option(&scaleratio)->defaultValue(1.2f)->minValue(1.0f), "scale ratio")(
        "endscale", ovra::option(&endscale),
        "scale-space pyramid end scale\n"
        "  (Default: till image size >= window size)")(
        "startscale", ovra::option(&startscale)->defaultValue(1.0f)->minValue(1.0f), "start scale")(
        "cachesize", ovra::option(&cachesize)->defaultValue(16)->minValue(4),
        "descriptor cache size (im MB) to use\n"
        "  NOTE: small cache size can drastically reduce speed")(
        "testlocs", ovra::option(&testlocs)->defaultValue(std::string()),
        "filename where to write all test or feature dump locations\n"
        "  (Format: imagename X Y Width Height)")(
        "imageext,x", ovra::option(&imageext)->defaultValue(std::string()),
        "image extension (valid only if 'infile' = dir or list)")(
        "verbose,v", ovra::option(&verbose)->defaultValue(0)->minValue(0)->maxValue(9),
        "verbose level");

    cmdline.requiredArguments("infile", ovra::option(&infile), "input image file/dir/list", 1)(
        "outfile", ovra::option(&outfile), "out file", 1);
}

void normalizeImageExt(std::string& ext) {
    if (!ext.empty() && ext[0] != '.') ext.insert(ext.begin(), '.');
}

// ---------------------------------------------------------------- input expansion

namespace {

// False when the file holds a byte that no text list of names holds (ovra::isTextByte). A file
// that cannot be opened counts as text (the listing reports it).
bool holdsOnlyText(const std::string& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    if (!in.is_open()) return true;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        const std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i)
            if (!ovra::isTextByte(static_cast<unsigned char>(buf[i]))) return false;
        if (!in) break;
    }
    return true;
}

}  // namespace

void getImageFilename(std::list<std::string>& files, const std::string& input,
                      const std::string& ext) {
    namespace fs = boost::filesystem;
    const fs::path inputPath(input);
    // One look at what input names (links followed). A path that names nothing ends the run
    // with the directory test's error, not with the listing's error for a list file; a path
    // that cannot be examined with the file-system library's own.
    const fs::file_type type = ovra::detail::fileTypeOf(inputPath);
    if (type == fs::directory_file) {
        if (ovra::dirlist(files, input, ext, std::string()) == 0)
            std::cerr << "WARNING:: No image file" << (ext.empty() ? "" : " with extension " + ext)
                      << " in directory " << input << std::endl;
        return;
    }
    const bool regular = type == fs::regular_file;
    // Input is an image, whose reading reports why it cannot be read where it cannot:
    // - a regular file named as an image, whatever it holds (empty, a web page saved under a
    //   photograph's name, a damaged header);
    // - what is not a regular file (a named pipe, a device: opening one may wait for a writer,
    //   and its bytes could be read only once);
    // - by its first bytes: of a format read (its signature cut short too), or of a kind that is
    //   refused when read (an XPM image, a compressed file, ...). A text whose first bytes are
    //   only a signature's letters and digits (a PNM magic number without its blank, "BM",
    //   "GIF89a", "P7": a list whose first name starts so, such as a camera's "P1000001.JPG")
    //   has no kind;
    // - a file that holds bytes no text holds (a damaged or truncated image).
    // Only text is read as a list of names.
    if (!regular || ovra::hasImageExtension(input) || !ovra::inspectImageFile(input).kind.empty() ||
        !holdsOnlyText(input)) {
        files.push_back(input);
        return;
    }
    if (ovra::dirlist(files, input, ext, std::string()) == 0)
        std::cerr << "WARNING:: No image file" << (ext.empty() ? "" : " with extension " + ext)
                  << " listed in " << input << std::endl;
}

// ---------------------------------------------------------------- tested locations

namespace {

template <class T>
void writeLocationLine(std::ostream& os, const std::string& name, T x, T y, T w, T h) {
    const std::ios::fmtflags flags = os.flags();
    const std::streamsize precision = os.precision();
    os.unsetf(std::ios::floatfield);
    os.setf(std::ios::right, std::ios::adjustfield);
    os.precision(4);
    os << name;
    for (T v : {x, y, w, h}) os << ' ' << std::setw(10) << v;
    os << '\n';
    os.flags(flags);
    os.precision(precision);
}

}  // namespace

int scaledWindowEdge(int p, int e, float scale) {
    const float w = static_cast<float>(e) * scale;
    const float c = scale * static_cast<float>(p + e / 2);
    return static_cast<int>(std::ceil(c - 0.5f * w));
}

void writeTestedLocation(std::ostream& os, const std::string& name, int x, int y, int width,
                         int height) {
    writeLocationLine(os, name, x, y, width, height);
}

void writeTestedLocation(std::ostream& os, const std::string& name, double x, double y,
                         double width, double height) {
    writeLocationLine(os, name, x, y, width, height);
}

LocationsFile::LocationsFile(const std::string& fileName) : name(fileName) {
    if (name.empty()) return;
    file.reset(new std::ofstream(name.c_str(), std::ios::out | std::ios::trunc));
    if (!file->is_open()) {
        std::cerr << "Could not open file to write tested/dumped locations " << name
                  << ". Ignoring ..." << std::endl;
        file.reset();
    }
}

void LocationsFile::close() {
    if (!file) return;
    file->close();
    const bool failed = file->fail();
    file.reset();
    if (failed) throw ovra::Exception("compute()", "Unable to write tested locations file " + name);
}
