#ifndef OVRA_UTIL_H
#define OVRA_UTIL_H

// Text helpers (case-blind comparison, upper case, wrapping).

#include <string>

namespace ovra {

// Three-way comparison of a and b ignoring the case of the letters a-z (classic locale):
// -1 when a sorts first, 1 when b sorts first, 0 for equal texts. A proper prefix sorts first.
int NoCaseComparison(const std::string& a, const std::string& b);

// Copy of s with the letters a-z upper-cased; every other character unchanged.
std::string toUpper(const std::string& s);

// Word-wraps text in place for lines of `width` characters by turning chosen blanks into line
// ends; never inserts or removes characters, keeps existing line ends and never splits a word
// longer than the width. Width 0, or a text of at most `width` characters, is left unchanged.
// Returns text.
std::string& warptext(std::string& text, unsigned int width);

}  // namespace ovra

#endif
