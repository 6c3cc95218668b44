// Tests of ovra/vectoropt.h: composite option values.

#include "ovra/vectoropt.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using ovra::TinyVecOpt;
using ovra::VectorOpt;
using IntPair = TinyVecOpt<int, 2>;
using PairList = VectorOpt<IntPair>;

namespace {

// Restores every separator set the tests touch, so each test starts from the start-up sets.
class SeparatorTest : public ::testing::Test {
protected:
    // Each template instantiation keeps its own static token_seperator. Without this reset, a set
    // changed in one test would carry into later tests in the same binary.
    void TearDown() override {
        IntPair::token_seperator = ",";
        TinyVecOpt<float, 2>::token_seperator = ",";
        TinyVecOpt<float, 3>::token_seperator = ",";
        VectorOpt<int>::token_seperator = ",:^";
        VectorOpt<float>::token_seperator = ",:^";
        VectorOpt<std::string>::token_seperator = ",:^";
        PairList::token_seperator = ",:^";
    }
    // The sets the programs use when they parse.
    static void programSets() {
        // With ',' and 'x' both in the pair set, "64x128" reads like "64,128". Pair lists split
        // only at ':' and '^', so a ',' stays inside one pair.
        IntPair::seperator(",x");
        PairList::seperator(":^");
    }
};

template <class V>
std::string written(const V& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

// The message of the InvalidOptionValue that one occurrence of an option raises, or "" when the
// text was accepted (then store holds the value).
template <class V>
std::string refusal(boost::any& store, const std::string& text) {
    try {
        // The one-element vector stands for a single occurrence of the option, and the null V*
        // only picks the validate overload for V.
        ovra::validate(store, std::vector<std::string>{text}, static_cast<V*>(nullptr), 0);
    } catch (const ovra::InvalidOptionValue& e) {
        return e.what();
    }
    return "";
}

// The message for a refused text: the text quoted alone, then the reason in parentheses.
std::string invalid(const std::string& text, const std::string& reason = "") {
    // For example, invalid("64:128", badCast) gives "invalid option value '64:128' (bad lexical
    // cast: ...)". With no reason there are no parentheses, which is what the list refusals
    // expect.
    return "invalid option value '" + text + "'" + (reason.empty() ? "" : " (" + reason + ")");
}

// boost::lexical_cast reports a failed conversion with this message.
const std::string badCast =
    "bad lexical cast: source type value could not be interpreted as target";

}  // namespace

TEST_F(SeparatorTest, PairTextsWithProgramSeparators) {
    programSets();
    struct Case {
        const char* text;
        int x, y;
    } cases[] = {{"64,128", 64, 128}, {"64x128", 64, 128}, {"8", 8, 8},
                 {"8x", 8, 8},        {"x8", 8, 8},        {",64,,128,", 64, 128},
                 {"-1,-1", -1, -1},   {"+5,007", 5, 7},    {"0x10", 0, 10}};
    // Empty tokens are skipped (",64,,128," gives 64,128), and one value fills both components
    // ("8", "8x", "x8"). "0x10" is not read as hex: 'x' separates it into 0 and 10.
    for (const Case& c : cases) {
        IntPair v(0, 0);
        v.fromString(c.text);
        EXPECT_EQ(v[0], c.x) << c.text;
        EXPECT_EQ(v[1], c.y) << c.text;
    }
}

TEST_F(SeparatorTest, FloatVectorRepeatsLastGivenComponent) {
    struct Case {
        const char* text;
        float a, b, c;
    } cases[] = {{"0.5", 0.5f, 0.5f, 0.5f}, {"1,2", 1, 2, 2}, {"1e-3,2,3", 0.001f, 2, 3}};
    for (const Case& c : cases) {
        TinyVecOpt<float, 3> v(0, 0, 0);
        v.fromString(c.text);
        EXPECT_EQ(v[0], c.a) << c.text;
        EXPECT_EQ(v[1], c.b) << c.text;
        EXPECT_EQ(v[2], c.c) << c.text;
    }
}

TEST_F(SeparatorTest, RefusedVectorTextsQuoteTheTextThenTheReason) {
    programSets();
    struct Case {
        const char* text;
        std::string reason;
    } pairCases[] = {
        {"1,2,3", "TinyVecOpt[2] access out of range"},
        {"64:128", badCast},
        {"64,12a", badCast},
        {"64, 128", badCast},  // white space anywhere
        {" 64,128", badCast},
        {"64,128 ", badCast},
        {"", badCast},
        {"x", badCast},  // separators only: never a vector with unset components
        {",", badCast},
    };
    // "1,2,3" has one value too many for two components, so the range error becomes the reason.
    // ':' is not a pair separator, so "64:128" is one token that fails to cast. Any space also
    // fails the cast.
    for (const Case& c : pairCases) {
        boost::any store;
        EXPECT_EQ(refusal<IntPair>(store, c.text), invalid(c.text, c.reason))
            << "'" << c.text << "'";
        // A refused pair text leaves the store empty.
        EXPECT_TRUE(store.empty()) << c.text;
    }
    // nan and inf spellings are refused, and so is 1e39, which is beyond the largest float (about
    // 3.4e38).
    Case floatCases[] = {{"1,2,3,4", "TinyVecOpt[3] access out of range"},
                         {"1,x,3", badCast},
                         {"nan", badCast},
                         {"1,inf,2", badCast},
                         {"-infinity", badCast},
                         {"1e39", badCast}};
    for (const Case& c : floatCases) {
        boost::any store;
        // The extra parentheses stop the comma in the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((refusal<TinyVecOpt<float, 3>>(store, c.text)), invalid(c.text, c.reason))
            << c.text;
    }
}

TEST_F(SeparatorTest, PairWithStartupSeparatorRefusesX) {
    boost::any store;
    // Without programSets the pair set is only ",", so the 'x' breaks the cast.
    EXPECT_EQ(refusal<IntPair>(store, "64x128"), invalid("64x128", badCast));
}

TEST_F(SeparatorTest, LaterOccurrenceOfVectorReplacesEarlier) {
    boost::any store;
    // Each pair occurrence replaces the stored value, so "8" overwrites 64,128 with 8,8.
    EXPECT_EQ(refusal<IntPair>(store, "64,128"), "");
    EXPECT_EQ(refusal<IntPair>(store, "8"), "");
    IntPair v = boost::any_cast<IntPair>(store);
    EXPECT_EQ(v[0], 8);
    EXPECT_EQ(v[1], 8);
    // A refused occurrence keeps what the store held.
    EXPECT_NE(refusal<IntPair>(store, "1,2,3"), "");
    EXPECT_EQ(boost::any_cast<IntPair>(store)[0], 8);
}

TEST_F(SeparatorTest, VectorsAreWrittenInBracketsWithFirstSeparator) {
    // Only the first character of the set joins components. 2/3 appears as 0.666667 because of the
    // stream's default six significant digits.
    EXPECT_EQ(written(IntPair(64, 128)), "[ 64,128 ]");
    EXPECT_EQ(written(TinyVecOpt<float, 2>(1, 0)), "[ 1,0 ]");
    EXPECT_EQ(written(TinyVecOpt<float, 3>(12, 24, 1.2f)), "[ 12,24,1.2 ]");
    EXPECT_EQ(written(TinyVecOpt<float, 3>(2.0f / 3, 0.2f, 1)), "[ 0.666667,0.2,1 ]");
    programSets();
    EXPECT_EQ(written(IntPair(64, 128)), "[ 64,128 ]");
    // Putting 'x' first makes it the joining character.
    IntPair::seperator("x,");
    EXPECT_EQ(written(IntPair(64, 128)), "[ 64x128 ]");
}

TEST_F(SeparatorTest, EmptySeparatorSetIsIgnored) {
    IntPair::seperator(",x");
    IntPair::seperator("");
    EXPECT_EQ(IntPair::token_seperator, ",x");
    VectorOpt<int>::seperator("");
    EXPECT_EQ(VectorOpt<int>::token_seperator, ",:^");
}

// A pair is "less" if any component is less and "greater" if any is greater. So (1,5) against
// (2,3) is both.
TEST(TinyVecOptCompare, AnyComponentDecides) {
    struct Case {
        IntPair a, b;
        bool less, greater;
    } cases[] = {{IntPair(1, 5), IntPair(2, 3), true, true},
                 {IntPair(2, 3), IntPair(2, 3), false, false},
                 {IntPair(2, 3), IntPair(2, 4), true, false},
                 {IntPair(3, 4), IntPair(2, 4), false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less) << c.a << " < " << c.b;
        EXPECT_EQ(c.a > c.b, c.greater) << c.a << " > " << c.b;
    }
}

// The empty text and separators alone both give an empty list.
TEST_F(SeparatorTest, ListTextsSplitAtEverySeparator) {
    struct Case {
        const char* text;
        std::vector<int> values;
    } cases[] = {{"8,,16", {8, 16}}, {",8,", {8}}, {"8:16^32", {8, 16, 32}},
                 {"", {}},           {",,,", {}},  {"-3", {-3}}};
    for (const Case& c : cases) {
        VectorOpt<int> list;
        list.fromString(c.text);
        EXPECT_EQ(std::vector<int>(list), c.values) << "'" << c.text << "'";
    }
    VectorOpt<float> floats;
    floats.fromString("0.5,1e-3");
    EXPECT_EQ(std::vector<float>(floats), (std::vector<float>{0.5f, 0.001f}));
    VectorOpt<std::string> words;
    // A space is not a separator, so "a b" stays one string.
    words.fromString("a b,c");
    EXPECT_EQ(std::vector<std::string>(words), (std::vector<std::string>{"a b", "c"}));
}

TEST_F(SeparatorTest, ListOccurrencesAddUpAndBadTextsAreRefusedWhole) {
    boost::any store;
    // List occurrences append: "8" and then "16,32" give {8, 16, 32}.
    EXPECT_EQ(refusal<VectorOpt<int>>(store, "8"), "");
    EXPECT_EQ(refusal<VectorOpt<int>>(store, "16,32"), "");
    EXPECT_EQ(std::vector<int>(boost::any_cast<VectorOpt<int>>(store)),
              (std::vector<int>{8, 16, 32}));
    // 99999999999 is out of range for a 32-bit int. Each bad text adds no element, even where
    // earlier tokens would parse, and list refusals carry no reason.
    for (const char* text : {"8, 16", "8,1x", "7.5", "4,99999999999"}) {
        EXPECT_EQ(refusal<VectorOpt<int>>(store, text), invalid(text));
        EXPECT_EQ(boost::any_cast<VectorOpt<int>>(store).size(), 3u)
            << "nothing appended: " << text;
    }
    boost::any floats;
    for (const char* text : {"1,nan", "inf", "0.5,-infinity"})
        EXPECT_EQ(refusal<VectorOpt<float>>(floats, text), invalid(text));
}

TEST(VectorOptAt, ServesLastElementPastTheEnd) {
    // at past the end returns the last element by reference, so at(5) = 20 overwrites element 1.
    // An empty list throws std::out_of_range instead.
    VectorOpt<int> list{8, 16};
    EXPECT_EQ(list.at(0), 8);
    EXPECT_EQ(list.at(1), 16);
    EXPECT_EQ(list.at(2), 16);
    EXPECT_EQ(list.at(1000), 16);
    list.at(5) = 20;
    EXPECT_EQ(list[1], 20);

    VectorOpt<int> empty;
    try {
        empty.at(0);
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "VectorOpt[] has zero elements");
    }
    const VectorOpt<float> one(0.2f, 1);
    EXPECT_EQ(one.at(3), 0.2f);
}

TEST_F(SeparatorTest, ListsAreWrittenWithFirstSeparator) {
    // Lists have no brackets; only the pairs inside a pair list are bracketed.
    EXPECT_EQ(written(VectorOpt<int>()), "");
    EXPECT_EQ(written(VectorOpt<int>{8}), "8");
    EXPECT_EQ(written(VectorOpt<int>{8, 16, 32}), "8,16,32");
    EXPECT_EQ(written(VectorOpt<float>{0.2f}), "0.2");
    EXPECT_EQ(written(PairList{IntPair(8, 8), IntPair(16, 16)}), "[ 8,8 ],[ 16,16 ]");
}

TEST_F(SeparatorTest, PairListsWithProgramSeparators) {
    programSets();
    boost::any store;
    // This yields three pairs: 8,8 split at ',', 16x16 split at 'x', and 4 repeated as 4,4. They
    // are written joined by ':', the first character of ":^".
    EXPECT_EQ(refusal<PairList>(store, "8,8:16x16^4"), "");
    const PairList& list = boost::any_cast<const PairList&>(store);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(written(list), "[ 8,8 ]:[ 16,16 ]:[ 4,4 ]");
    // Other list types still split at ','.
    VectorOpt<int> ints;
    ints.fromString("1,2");
    EXPECT_EQ(ints.size(), 2u);

    boost::any refused;
    // "8x8x8" is three values for one pair, and "x" and "," are separator-only pair tokens. After
    // a refusal the store still holds a PairList, but an empty one.
    for (const char* text : {"8x8x8", "8,8:x", "8,8:,"}) {
        EXPECT_EQ(refusal<PairList>(refused, text), invalid(text));
        EXPECT_TRUE(boost::any_cast<const PairList&>(refused).empty()) << text;
    }
}

TEST_F(SeparatorTest, SeparatorSetsAreIndependentPerType) {
    // The list set is separate from the pair set. Once ',' is back in the list set, "8,8" splits
    // into two tokens "8", each of which becomes [ 8,8 ].
    PairList::seperator(":");
    EXPECT_EQ(IntPair::token_seperator, ",");
    EXPECT_EQ(VectorOpt<int>::token_seperator, ",:^");
    // With the start-up sets a single pair text is two pairs.
    PairList::seperator(",:^");
    PairList list;
    list.fromString("8,8");
    EXPECT_EQ(written(list), "[ 8,8 ],[ 8,8 ]");
}
