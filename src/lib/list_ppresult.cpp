// The code of ovra/list_ppresult.h: the detection list writer.

#include "ovra/list_ppresult.h"

#include <iomanip>

#include "ovra/exception.h"

namespace ovra {

// Opens the file with truncation, so any earlier content is discarded; a file that cannot be
// opened throws at once.
List_PPResult::List_PPResult(const std::string& file, int tag)
    : fileName(file), out(file.c_str(), std::ios::out | std::ios::trunc), tag(tag) {
    if (!out) throw Exception("List_PPResult::constructor()", "Unable to open output file " + file);
}

List_PPResult::~List_PPResult() = default;

void List_PPResult::write(std::list<DetectInfo>::const_iterator first,
                          std::list<DetectInfo>::const_iterator last, std::string) {
    // A header line of seven zero fields, each six wide and separated by spaces, comes before the
    // detections on every call.
    out << std::setw(6) << 0;
    for (int i = 0; i < 6; ++i) out << ' ' << std::setw(6) << 0;
    out << '\n';
    // Each detection is followed by the constructor's tag in a field of width 4.
    for (; first != last; ++first) out << *first << std::setw(4) << tag << '\n';
    // The stream is checked once, after all lines, so any failed insertion throws here.
    if (!out) throw Exception("List_PPResult::write()", "Unable to write output file " + fileName);
}

std::string List_PPResult::toString() {
    return "List Post Process Result";
}

void List_PPResult::finish() {
    // A second call finds the stream closed and returns without throwing.
    if (!out.is_open()) return;
    out.close();
    if (out.fail())
        throw Exception("List_PPResult::finish()", "Unable to write output file " + fileName);
}

}  // namespace ovra
