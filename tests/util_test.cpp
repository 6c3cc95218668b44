// Tests of ovra/util.h: text helpers (case-blind comparison, upper case, wrapping).

#include "ovra/util.h"

#include <gtest/gtest.h>

#include <string>

// NoCaseComparison returns exactly -1, 0 or 1 in these cases, not just a sign. A string that is a
// prefix of the other, ignoring case, sorts first: "ab" against "ABC" gives -1.
TEST(NoCaseComparison, OrdersIgnoringCaseWithPrefixFirst) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"", "", 0},           {"", "a", -1},     {"B", "a", 1},
        {"Lab", "LAB", 0},     {"abc", "ab", 1},  {"ab", "ABC", -1},
        {"l2hys", "L2Hys", 0}, {"\xE4", "a", -1},  // bytes from 128 up count as negative
        {"[", "a", 1},                             // '[' (91) > 'A' (65): only a-z are folded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ovra::NoCaseComparison(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(ToUpper, FoldsOnlyLetters) {
    EXPECT_EQ(ovra::toUpper("l2Hys-3"), "L2HYS-3");
    EXPECT_EQ(ovra::toUpper(""), "");
    // Byte 0xE4 passes through unchanged and only the 'z' becomes 'Z'.
    EXPECT_EQ(ovra::toUpper("\xE4z"), "\xE4Z");
}

TEST(Warptext, WrapsLikeTheReferenceExamples) {
    struct Case {
        std::string text;
        unsigned width;
        std::string expected;
    };
    // In these cases a line that would exactly fill the width still breaks: "aaa bbb" is 7
    // characters at width 7, yet it becomes "aaa". A word longer than the width stays whole on its
    // own line. A newline already in the text starts a new count, and width 0 leaves the text
    // alone.
    const Case cases[] = {
        {"one two three four five", 10, "one two\nthree\nfour five"},
        {"abcde fgh", 5, "abcde\nfgh"},
        {"abcdefghij kl", 5, "abcdefghij\nkl"},
        {"aaa bbb ccc", 7, "aaa\nbbb ccc"},
        {"any text at all", 0, "any text at all"},
        {"exact", 5, "exact"},
        {"a b", 2, "a\nb"},
        {"ab\ncd ef gh", 6, "ab\ncd ef\ngh"},
        {"ab cde fgh", 6, "ab\ncde\nfgh"},
        {"abcdefgh", 3, "abcdefgh"},
        {"abcdef ", 5, "abcdef\n"},
        {" abcdef", 3, "\nabcdef"},
        {"abcdefgh\nij kl mn", 4, "abcdefgh\nij\nkl\nmn"},
        {"a  b  c  d", 3, "a \nb \nc \nd"},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        std::string& r = ovra::warptext(t, c.width);
        // warptext edits its argument in place and returns it. Each break swaps a space for '\n',
        // which is why the length never changes.
        EXPECT_EQ(&r, &t);
        EXPECT_EQ(t, c.expected) << "text '" << c.text << "' width " << c.width;
        EXPECT_EQ(t.size(), c.text.size());
    }
}

TEST(Warptext, NoLineExceedsWidthUnlessAWordDoes) {
    std::string t =
        "Computes descriptors of windows over a scale pyramid and writes them to a file for "
        "training; every window is described with the same geometry and normalisation.";
    ovra::warptext(t, 78);
    std::size_t start = 0;
    // The `<=` also checks the segment after the last newline, which is the last line.
    while (start <= t.size()) {
        std::size_t end = t.find('\n', start);
        if (end == std::string::npos) end = t.size();
        EXPECT_LE(end - start, 78u);
        start = end + 1;
    }
}
