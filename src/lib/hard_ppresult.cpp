// The code of ovra/hard_ppresult.h: the hard-example list writer.

#include "ovra/hard_ppresult.h"

#include "ovra/exception.h"

namespace ovra {

// Any existing file is truncated, and a failed open throws right away, so an object only exists
// with a usable output stream.
Hard_PPResult::Hard_PPResult(const std::string& file)
    : fileName(file), out(file.c_str(), std::ios::out | std::ios::trunc) {
    if (!out) throw Exception("Hard_PPResult::constructor()", "Unable to open output file " + file);
}

Hard_PPResult::~Hard_PPResult() = default;

void Hard_PPResult::write(std::list<DetectInfo>::const_iterator first,
                          std::list<DetectInfo>::const_iterator last, std::string image) {
    for (; first != last; ++first) {
        // Each detection becomes one line: the image name, a tab, then the DetectInfo's own text.
        // std::endl flushes every line, so a failed write throws at that entry.
        out << image << '\t' << *first << std::endl;
        if (!out)
            throw Exception("Hard_PPResult::write()", "Unable to write output file " + fileName);
    }
}

std::string Hard_PPResult::toString() {
    return "Neg Hard List Post Process Result";
}

void Hard_PPResult::finish() {
    // A second call returns here because the stream is already closed; a failure in close
    // (unwritten buffered data) throws.
    if (!out.is_open()) return;
    out.close();
    if (out.fail())
        throw Exception("Hard_PPResult::finish()", "Unable to write output file " + fileName);
}

}  // namespace ovra
