#ifndef RAVELO_COMMONDUMP_H
#define RAVELO_COMMONDUMP_H

// The descriptor converter: its options, its normaliser keyword table and the conversion of
// positive and negative descriptor files into one training file.
//
// Everything lives in namespace trevane, apart from the detector's and the extractor's
// option variables and keyword tables of the same names.

#include <blitz/array.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "fileformat.h"
#include "ovra/cmdline.h"
#include "ovra/descnormalizer.h"

namespace trevane {

// Option variables, filled by ovra::Cmdline::parse after addCommonDumpOption.
extern std::string outfile;
extern std::string whichFormat;
extern std::vector<std::string> posfile, negfile;
extern std::vector<std::string> plistfile, nlistfile;
extern std::vector<std::string> pcostfile, ncostfile;
// Query-id file lists: no option fills them, so every record's query id is 0.
extern std::vector<std::string> pqueryfile, nqueryfile;
extern int maxposvec, maxnegvec;
extern int verbose;

// Normaliser keyword ("nonorm"; no option sets it), format and normaliser codes, and the
// normaliser every record passes through (owned by main; null means none).
extern std::string whichNormalizer;
extern int formatType;
extern int normType;
extern ovra::DescNormalizer<float>* normalizer;

// Run state of compute(): the optional-field flags, the feature length fixed by the first
// descriptor file (0 before; featureLengthKnown tells a fixed 0 from none), and the record
// buffer.
extern bool hasCost, hasComment, hasQuery;
extern int featureLength;
extern bool featureLengthKnown;
extern blitz::Array<float, 1> feature;

// Restores every variable above to its program-start value.
void resetRunState();

// Keyword table of the converter's block normalisers: "NoNorm" 0 (identity), "NormL1" 1,
// "NormL2" 2.
class NormalizerOption {
public:
    static const int AvailableCount = 3;
    static const std::string Available[AvailableCount];

    // Code of name, matched case-insensitively and in full. Throws ovra::Exception at
    // "NormalizerOption::check()" with "Error in normalizer option argument. Method '" + name +
    // "' is unsupported" for any other text.
    static int check(const std::string& name);
    // "supported normalization methods are:\n" and one line per keyword, indented by seven
    // blanks.
    static std::string supported();
};

// The normaliser of a NormalizerOption code (L1 and L2 with epsilon 1e-5). Throws
// ovra::Exception at "makeNormalizer()" for another code.
std::unique_ptr<ovra::DescNormalizer<float>> makeNormalizer(int code);

// Replaces the usage issues of cmdline with the converter's paragraphs and declares its options
// (verbose, maxpos, maxneg, posfile, negfile, plist, nlist, pcost, ncost, format) in
// commonOptions. The positional outfile is added by the caller.
void addCommonDumpOption(ovra::Cmdline& cmdline);

// The run-wide file check, before the output is opened: the descriptor, comment list and cost
// files are inputs, outfile the output. Throws ovra::Exception at "compute()" when outfile is
// one of the inputs, or is the regular file standard output is redirected to while the run
// prints there (format BiSVMLight, or verbose above 2) (ovra::RunFiles::verify).
void verifyRunFiles();

// Converts posfile (label +1) and then negfile (label -1) into outfile in the format
// formatType, with the per-class record budgets maxposvec and maxnegvec (-1: no limit; 0: no
// record of that class, none of its files opened), and completes the file, after
// verifyRunFiles. Every descriptor file must have the first file's feature length, 0 included.
// Throws ovra::Exception for every error (unreadable or malformed descriptor, cost or comment
// file, unequal feature lengths, output that cannot be created or written); the output then
// keeps the placeholders of its header counts.
void compute();

// Converts one descriptor file with its comment list and cost file (empty names: none) into
// stream, with the given label; budget > 0 limits the records taken and is decreased by them.
// The side files are read in step with the records, never past the last record taken.
// Throws ovra::Exception naming the file for an unreadable or malformed descriptor file, cost
// file or comment list (a directory included) and for a feature length other than the first
// file's.
void writeData(FormatOutStream<float, int>* stream, const std::string& descFile,
               const std::string& listFile, const std::string& costFile,
               const std::string& queryFile, int& budget, int label);

// Appends descriptor file names: a directory's files, a name that starts with the descriptor
// file tag, or the names listed in any other file. Errors of the directory listing pass through.
void fillFiles(std::list<std::string>& files, const std::string& name);
void fillFiles(std::list<std::string>& files, const std::vector<std::string>& names);

}  // namespace trevane

#endif
