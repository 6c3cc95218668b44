// The code of fileformat.h: training-file output streams of the descriptor converter, one class per
// format, and the keyword table that names the formats.

#include "fileformat.h"

#include "ovra/util.h"

// Names the five output formats and turns a keyword into the stream that writes it. check() gives
// each keyword a code equal to its position plus one, defaultOption() returns the first keyword,
// and getOutStream() builds the stream for a code, so a code from check() always selects one of
// its cases.
const std::string FileFormat::Available[FileFormat::AvailableCount] = {
    "BiSVMLight", "SVMLight", "GMean", "BiGMean", "EisenTabDel"};

int FileFormat::check(std::string keyword) {
    for (int k = 0; k < AvailableCount; ++k)
        if (ovra::NoCaseComparison(keyword, Available[k]) == 0) return k + 1;
    throw ovra::Exception("FileFormat::check()",
                          "Error in file format argument. Format '" + keyword + "' is unsupported");
}

std::string FileFormat::supported() {
    std::string s = "Supported formats are:\n";
    for (int k = 0; k < AvailableCount; ++k) s += "       " + Available[k] + "\n";
    return s;
}

std::string FileFormat::defaultOption() {
    return Available[0];
}

std::unique_ptr<FormatOutStream<float, int>> getOutStream(int formatType,
                                                          const std::string& outfile, bool hasCost,
                                                          bool hasComment, bool hasQuery) {
    switch (formatType) {
        case 1:
            // Only this format takes the cost, comment and query flags; the other formats drop
            // them.
            return std::make_unique<BiSVMLightOutStream<float, int>>(outfile, hasCost, hasComment,
                                                                     hasQuery);
        case 2:
            return std::make_unique<SVMLightOutStream<float, int>>(outfile);
        case 3:
            return std::make_unique<GMeanOutStream<float, int>>(outfile);
        case 4:
            return std::make_unique<BiGMeanOutStream<float, int>>(outfile);
        case 5:
            return std::make_unique<EisenTabDelOutStream<float, int>>(outfile);
        // Reached for code 0, negative codes and codes above 5.
        default:
            throw ovra::Exception("getOutStream()", "Unspecified format specified");
    }
}
