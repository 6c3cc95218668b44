#ifndef RAVELO_SONDREL_HARDLIST_H
#define RAVELO_SONDREL_HARDLIST_H

// Reading a hard-example list as the detector writes it: one detected window per line,
// "image x y width height scale score", fields separated by blanks or tabs.

#include <cstddef>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sondrel {

// One usable line of a hard-example list.
struct HardEntry {
    std::string image;
    int x = 0, y = 0, width = 0, height = 0;
    float scale = 1.0f;  // positive and finite
    float score = 0.0f;  // a number (not NaN)
    long long line = 0;  // line number in the list, from 1
};

struct HardList {
    std::vector<HardEntry> entries;  // the usable lines, in list order
    long long lines = 0;             // every line of the list, blank and unusable ones included
};

// The longest line of a hard-example list that is used: far more than an image's path and six
// numbers take. A longer line is not held in memory.
const std::size_t kMaxHardLineBytes = std::size_t(1) << 20;

// Reads the list fileName once, from start to end (a pipe works too). A line that cannot be
// used (other than seven fields, an integer field that is not an int, a scale that is not a
// positive finite number, a score that is not a number, a line longer than kMaxHardLineBytes, or
// a last line cut off before its line end) is reported on warnings as
// "<fileName>:<line>: <what is wrong>" and left out; blank lines are left out silently. Throws
// ovra::Exception at "compute()" with "Unable to open hard test case file " + fileName when it
// cannot be opened or is a directory, and "Unable to read hard test case file " + fileName on a
// read error or at a NUL byte (no list of names holds one).
HardList readHardList(const std::string& fileName, std::ostream& warnings);

// Opens the list fileName into in, with the exception of readHardList when it cannot be opened
// or is a directory.
void openHardList(std::ifstream& in, const std::string& fileName);

// As readHardList(fileName, warnings), from the list fileName opened as in (openHardList), but
// passes each usable entry to `each` as soon as its line is read, keeping none, and returns the
// number of lines read.
long long readHardList(std::istream& in, const std::string& fileName, std::ostream& warnings,
                       const std::function<void(const HardEntry&)>& each);

// The warning line of an unusable entry: "<fileName>:<line>: <what>".
std::string hardListWarning(const std::string& fileName, long long line, const std::string& what);

}  // namespace sondrel

#endif
