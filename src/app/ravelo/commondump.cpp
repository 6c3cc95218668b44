// The code of commondump.h: the descriptor converter.

#include "commondump.h"

#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

#include "ovra/exception.h"
#include "ovra/fileidentity.h"
#include "ovra/fileutil.h"
#include "ovra/typedoption.h"
#include "ovra/util.h"
#include "rawdescio.h"

namespace trevane {

std::string outfile;
std::string whichFormat;
std::vector<std::string> posfile, negfile;
std::vector<std::string> plistfile, nlistfile;
std::vector<std::string> pcostfile, ncostfile;
std::vector<std::string> pqueryfile, nqueryfile;
int maxposvec = 0, maxnegvec = 0;
int verbose = 0;

std::string whichNormalizer = "nonorm";
int formatType = 0;
int normType = 0;
ovra::DescNormalizer<float>* normalizer = nullptr;

bool hasCost = false, hasComment = false, hasQuery = false;
int featureLength = 0;
bool featureLengthKnown = false;
blitz::Array<float, 1> feature;

void resetRunState() {
    outfile.clear();
    whichFormat.clear();
    for (auto* list : {&posfile, &negfile, &plistfile, &nlistfile, &pcostfile, &ncostfile,
                       &pqueryfile, &nqueryfile})
        list->clear();
    maxposvec = maxnegvec = 0;
    verbose = 0;
    whichNormalizer = "nonorm";
    formatType = normType = 0;
    normalizer = nullptr;
    hasCost = hasComment = hasQuery = false;
    featureLength = 0;
    featureLengthKnown = false;
    feature.free();
}

// ---------------------------------------------------------------- normaliser keywords

const std::string NormalizerOption::Available[NormalizerOption::AvailableCount] = {
    "NoNorm", "NormL1", "NormL2"};

int NormalizerOption::check(const std::string& name) {
    for (int k = 0; k < AvailableCount; ++k)
        if (ovra::NoCaseComparison(name, Available[k]) == 0) return k;
    throw ovra::Exception(
        "NormalizerOption::check()",
        "Error in normalizer option argument. Method '" + name + "' is unsupported");
}

std::string NormalizerOption::supported() {
    std::string s = "supported normalization methods are:\n";
    for (int k = 0; k < AvailableCount; ++k) s += "       " + Available[k] + "\n";
    return s;
}

std::unique_ptr<ovra::DescNormalizer<float>> makeNormalizer(int code) {
    const float eps = 1e-5f;
    switch (code) {
        case 0:
            return std::make_unique<ovra::DescNormalizer<float>>();
        case 1:
            return std::make_unique<ovra::L1Normalizer<float>>(eps);
        case 2:
            return std::make_unique<ovra::L2Normalizer<float>>(eps);
        default:
            throw ovra::Exception("makeNormalizer()",
                                  "Unknown normalizer code " + std::to_string(code));
    }
}

// ---------------------------------------------------------------- options

void addCommonDumpOption(ovra::Cmdline& cmdline) {
    cmdline.usageIssues(
        "  'posfile'        positive descriptor file, directory, or a list file.\n"
        "  'negfile'        negative descriptor file, directory, or a list file.\n");
    cmdline.appendUsageIssues("  'format'         specifies output file format. " +
                              FileFormat::supported());
    cmdline.commonOptions.add_options()(
        "verbose,v", ovra::option(&verbose)->defaultValue(0)->minValue(0)->maxValue(9),
        "verbose level")("maxpos,P", ovra::option(&maxposvec)->defaultValue(-1)->minValue(-1),
                         "maximum positive vectors, -1 implies no limit")(
        "maxneg,N", ovra::option(&maxnegvec)->defaultValue(-1)->minValue(-1),
        "maximum negative vectors, -1 implies no limit")("posfile,p", ovra::option(&posfile),
                                                         "positive descriptor input file")(
        "negfile,n", ovra::option(&negfile), "negative descriptor input file")(
        "plist", ovra::option(&plistfile), "positive comment list files (default comment=NULL)")(
        "nlist", ovra::option(&nlistfile), "negative comment list files (default comment=NULL)")(
        "pcost", ovra::option(&pcostfile), "positive cost files (default cost=1)")(
        "ncost", ovra::option(&ncostfile), "negative cost files (default cost=1)")(
        "format,f", ovra::option(&whichFormat)->defaultValue(FileFormat::defaultOption()),
        "specify out file format");
}

// ---------------------------------------------------------------- conversion

namespace {

// The cost file and the comment list of one descriptor file, read only as far as its records
// need them: the n-th number and the n-th word go with the n-th record taken, and what follows
// is never read. A side file longer than its descriptor file, a pipe that never ends or a
// device such as /dev/zero, thus costs no more time or memory than the records do.
class CostFile {
public:
    // Opens name (none when empty); throws "Unable to open file: " + name at "readArray" when it
    // cannot be opened or is a directory.
    explicit CostFile(const std::string& name) : name(name), left(!name.empty()) {
        if (left) ovra::detail::openText(in, name, "readArray");
    }
    // The next record's cost: the file's next number, 1 once the file has none left. Text that
    // is not a number is an error (see ovra::detail::extractNumber).
    float next() {
        float v = 1.0f;
        if (left && ovra::detail::extractNumber(in, v, "readArray", name, read)) {
            ++read;
            return v;
        }
        left = false;
        return 1.0f;
    }

private:
    std::ifstream in;
    const std::string name;
    bool left;
    int read = 0;
};

class CommentList {
public:
    static constexpr std::size_t kMaxCommentBytes = std::size_t(1) << 20;

    // Opens name (none when empty); throws "Unable to open the list file " + name at
    // "writeData()" when it cannot be opened or is a directory.
    explicit CommentList(const std::string& name) : name(name), left(!name.empty()) {
        if (!left) return;
        in.open(name.c_str());
        if (!in.is_open() || ovra::detail::isDirectory(name))
            throw ovra::Exception("writeData()", "Unable to open the list file " + name);
    }
    // The next record's comment: the list's next whitespace-delimited word (valid until the next
    // call), null once the list has none left. A NUL byte is no part of a word of text, and no
    // comment is longer than kMaxCommentBytes: such a list (/dev/zero, a binary file, a pipe
    // without white space) throws "Unable to read the list file " + name at "writeData()"
    // instead of being taken as one word that may never end; so does a read error of the file.
    const char* next() {
        if (!left) return nullptr;
        const std::ctype<char>& type = std::use_facet<std::ctype<char>>(in.getloc());
        std::streambuf* buffer = in.rdbuf();
        const auto space = [&type](int c) {
            return type.is(std::ctype_base::space, static_cast<char>(c));
        };
        const auto unreadable = [this]() {
            return ovra::Exception("writeData()", "Unable to read the list file " + name);
        };
        word.clear();
        try {
            // (A file buffer reports a failing read, an I/O error, by throwing.)
            int c = buffer->sgetc();
            while (c != EOF && space(c)) c = buffer->snextc();
            for (; c != EOF && !space(c); c = buffer->snextc()) {
                if (c == 0 || word.size() == kMaxCommentBytes) throw unreadable();
                word.push_back(static_cast<char>(c));
            }
        } catch (const std::ios_base::failure&) {
            throw unreadable();
        }
        if (word.empty()) {
            left = false;
            return nullptr;
        }
        return word.c_str();
    }

private:
    std::ifstream in;
    const std::string name;
    bool left;
    std::string word;
};

}  // namespace

void writeData(FormatOutStream<float, int>* stream, const std::string& descFile,
               const std::string& listFile, const std::string& costFile,
               const std::string& queryFile, int& budget, int label) {
    (void)queryFile;  // query ids are not read: every record gets 0
    RawDescIn reader(descFile, verbose);
    CostFile costs(costFile);
    CommentList comments(listFile);

    // Every file must have the first file's length, 0 included: lengths are never mixed.
    if (featureLengthKnown && reader.featureLength != featureLength)
        throw ovra::Exception("writeData()",
                              "Unequal feature length in file " + descFile +
                                  ". Expected feature length " + std::to_string(featureLength) +
                                  ", found feature length " + std::to_string(reader.featureLength));
    // The record buffer takes its size from the first record read, not from the header.
    if (!featureLengthKnown) {
        featureLength = reader.featureLength;
        featureLengthKnown = true;
    }

    int count = reader.numDescriptors;
    if (budget > 0) {
        count = std::min(budget, count);
        budget -= count;
    }

    for (int n = 0; n < count && reader; ++n) {
        reader.next(feature);
        // The extractor writes finite values only: a NaN or an infinity is a damaged record,
        // which a learner would turn into a model of NaN weights without a complaint.
        for (int i = 0; i < feature.extent(0); ++i) {
            const float v = feature(feature.lbound(0) + i);
            if (!std::isfinite(v)) {
                std::ostringstream what;
                what << "Value " << i + 1 << " of record " << n + 1 << " in file " << descFile
                     << " is " << v << ", not a finite number";
                throw ovra::Exception("writeData()", what.str());
            }
        }
        if (normalizer) (*normalizer)(feature);
        const float cost = hasCost ? costs.next() : 1.0f;
        const int query = 0;
        const char* comment = hasComment ? comments.next() : nullptr;
        stream->write(feature, label, cost, query, comment);
        if (verbose > 5)
            std::cout << "Read descriptor " << std::setw(5) << n << "\n"
                      << "Cost " << cost << " QueryID " << query << " Comment "
                      << (comment ? comment : "None") << "\n";
    }
    if (verbose > 2) {
        std::cout << "Processed descriptors " << std::setw(7) << count;
        if (verbose > 3) std::cout << " from file " << descFile;
        std::cout << "\n";
    }
}

void verifyRunFiles() {
    ovra::RunFiles run;
    for (const std::string& name : posfile) run.input(name, "positive descriptor file");
    for (const std::string& name : negfile) run.input(name, "negative descriptor file");
    for (const std::string& name : plistfile) run.input(name, "positive comment list");
    for (const std::string& name : nlistfile) run.input(name, "negative comment list");
    for (const std::string& name : pcostfile) run.input(name, "positive cost file");
    for (const std::string& name : ncostfile) run.input(name, "negative cost file");
    run.output(outfile, "training file");
    // BiSVMLight's closing line is printed at every level, the file summaries from level 3 on.
    run.printsOnStandardOutput(formatType == 1 || verbose > 2);
    run.verify("compute()");
}

void compute() {
    hasCost = !pcostfile.empty() || !ncostfile.empty();
    hasComment = !plistfile.empty() || !nlistfile.empty();
    hasQuery = !pqueryfile.empty() || !nqueryfile.empty();

    if (!posfile.empty()) {
        plistfile.resize(posfile.size());
        pcostfile.resize(posfile.size());
        pqueryfile.resize(posfile.size());
    }
    if (!negfile.empty()) {
        nlistfile.resize(negfile.size());
        ncostfile.resize(negfile.size());
        nqueryfile.resize(negfile.size());
    }

    verifyRunFiles();
    std::unique_ptr<FormatOutStream<float, int>> stream =
        getOutStream(formatType, outfile, hasCost, hasComment, hasQuery);
    if (verbose > 5) std::cout << "Created formated stream" << std::endl;

    // A budget of 0 takes no record of its class: none of its files is opened.
    for (std::size_t i = 0; i < posfile.size() && maxposvec != 0; ++i) {
        writeData(stream.get(), posfile[i], plistfile[i], pcostfile[i], pqueryfile[i], maxposvec,
                  +1);
        if (maxposvec == 0) break;
    }
    for (std::size_t i = 0; i < negfile.size() && maxnegvec != 0; ++i) {
        writeData(stream.get(), negfile[i], nlistfile[i], ncostfile[i], nqueryfile[i], maxnegvec,
                  -1);
        if (maxnegvec == 0) break;
    }

    stream->finish();
    stream.reset();
    if (verbose > 5) std::cout << "All done " << std::endl;
}

// ---------------------------------------------------------------- file lists

void fillFiles(std::list<std::string>& files, const std::string& name) {
    if (boost::filesystem::is_directory(boost::filesystem::path(name)))
        ovra::dirlist(files, name, "", "");
    else if (RawDescIn::header.verify(name))
        files.push_back(name);
    else
        ovra::dirlist(files, name, "", "");
}

void fillFiles(std::list<std::string>& files, const std::vector<std::string>& names) {
    for (const std::string& name : names) fillFiles(files, name);
}

}  // namespace trevane
