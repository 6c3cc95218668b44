// The code of ovra/util.h: text helpers (case-blind comparison, upper case, wrapping).

#include "ovra/util.h"

namespace ovra {

namespace {

// Upper-cases a character as toupper() does in the classic locale, taking it as a signed value.
inline int upperValue(char c) {
    // Through signed char, bytes above 127 come out negative and pass unchanged; only ASCII a to z
    // are shifted.
    int v = static_cast<signed char>(c);
    return (v >= 'a' && v <= 'z') ? v - ('a' - 'A') : v;
}

}  // namespace

// Compares upper-cased values, so "abc" against "ABD" meets C (67) before D (68) and returns -1.
// On a shared prefix the shorter string orders first.
int NoCaseComparison(const std::string& a, const std::string& b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const int ua = upperValue(a[i]), ub = upperValue(b[i]);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string toUpper(const std::string& s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(upperValue(c));
    return r;
}

// Wraps in place so each line fits width unless a single word is longer. For example, "aa bb cc"
// at width 5 turns the blank at 2 into a newline, leaves 5 characters, and returns "aa\nbb cc".
std::string& warptext(std::string& text, unsigned int width) {
    const std::size_t w = width;
    // A width of zero or a text that already fits is returned unchanged.
    if (w == 0 || text.size() <= w) return text;
    std::size_t start = 0;
    std::size_t remaining = text.size();
    while (true) {
        const std::size_t windowEnd = start + (remaining < w ? remaining : w);  // exclusive
        std::size_t lastNewline = std::string::npos, lastBlank = std::string::npos;
        for (std::size_t i = start; i < windowEnd; ++i) {
            if (text[i] == '\n')
                lastNewline = i;
            else if (text[i] == ' ')
                lastBlank = i;
        }
        std::size_t next;
        // A newline already inside the window wins over any blank, so existing line breaks are
        // kept.
        if (lastNewline != std::string::npos) {
            next = lastNewline + 1;
        } else if (lastBlank != std::string::npos) {
            text[lastBlank] = '\n';
            next = lastBlank + 1;
        } else {
            // With no break inside the window, the first blank or newline past it is used, so an
            // overlong word stays whole. With none left, the rest is one word.
            const std::size_t stop = text.find_first_of(" \n", start);
            if (stop == std::string::npos) return text;
            text[stop] = '\n';
            next = stop + 1;
        }
        remaining -= next - start;
        start = next;
        // Stops once the remaining text fits on one line.
        if (remaining <= w) return text;
    }
}

}  // namespace ovra
