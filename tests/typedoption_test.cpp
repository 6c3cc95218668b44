// Tests of ovra/typedoption.h: typed option values.

#include "ovra/typedoption.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using ovra::TinyVecOpt;
using ovra::TypedOption;
using ovra::VectorOpt;
using IntPair = TinyVecOpt<int, 2>;
using PairList = VectorOpt<IntPair>;

namespace {

// Runs the option's store-and-check step on value; returns the error text, "" when accepted.
template <class T>
std::string check(const TypedOption<T>& opt, const T& value) {
    // notify stores the value in the bound variable and then checks it. A refusal is a
    // validation_error, whose text is returned.
    try {
        opt.notify(boost::any(value));
    } catch (const boost::program_options::validation_error& e) {
        return e.what();
    }
    return "";
}

// Runs the option's conversion of one value text; returns the error text, "" when accepted.
template <class T>
std::string convert(const TypedOption<T>& opt, const std::string& text, boost::any& store) {
    try {
        // xparse turns the single text into a value in store. Any program_options error, such as
        // an invalid value, comes back as its text.
        opt.xparse(store, std::vector<std::string>{text});
    } catch (const boost::program_options::error& e) {
        return e.what();
    }
    return "";
}

// Sets the separator sets the programs use, and restores the start-up sets afterwards.
class ProgramSeparators : public ::testing::Test {
protected:
    void SetUp() override {
        // The separator sets are static and shared by every option of the type. So this change
        // reaches all options, and TearDown must restore "," and ",:^", or later tests would split
        // their texts differently.
        IntPair::seperator(",x");
        PairList::seperator(":^");
    }
    void TearDown() override {
        IntPair::token_seperator = ",";
        PairList::token_seperator = ",:^";
    }
};

}  // namespace

TEST(TypedOptionName, ShowsDefaultThenBounds) {
    // Takes ownership of the option object returned by the builder. Each chained call hands back
    // that same pointer, so each object is deleted once.
    auto own = [](auto* opt) { return std::unique_ptr<std::remove_pointer_t<decltype(opt)>>(opt); };
    int i = 0;
    std::string s;
    // With no default and no bound the suffix is empty.
    EXPECT_EQ(own(ovra::option(&i))->name(), "");
    EXPECT_EQ(own(ovra::option(&i)->defaultValue(8)->minValue(1))->name(),
              " (Default: 8) (Min: 1)");
    EXPECT_EQ(own(ovra::option(&i)->minValue(1)->maxValue(10))->name(), " (Min: 1, Max: 10)");
    EXPECT_EQ(own(ovra::option(&i)->maxValue(-1))->name(), " (Max: -1)");
    // Bounds are shown as given even when min exceeds max, and the default comes first whatever
    // the call order.
    EXPECT_EQ(own(ovra::option(&i)->maxValue(3)->defaultValue(2)->minValue(5))->name(),
              " (Default: 2) (Min: 5, Max: 3)");
    EXPECT_EQ(own(ovra::option(&i)->defaultValue(3)->defaultValue(5))->name(), " (Default: 5)");
    // An empty default string shows nothing, but an empty minimum still shows "(Min: )".
    EXPECT_EQ(own(ovra::option(&s)->defaultValue(""))->name(), "");
    EXPECT_EQ(own(ovra::option(&s)->minValue(""))->name(), " (Min: )");
    EXPECT_EQ(own(ovra::bool_option())->name(), " (Default: 0)");
}

TEST(TypedOptionName, DisplayTextsAreMadeWhenSet) {
    float f = 0;
    char c = 0;
    struct Case {
        float value;
        const char* text;
    } floats[] = {{0.2f, "0.2"},   {1.05f, "1.05"},         {0.00001f, "1e-05"},
                  {1e7f, "1e+07"}, {2.0f / 3, "0.6666667"}, {-1, "-1"}};
    // A scalar float default shows up to 7 significant digits, so 2/3 prints as 0.6666667. Very
    // small or large values switch to exponent form, as in 1e-05 and 1e+07.
    for (const Case& k : floats) {
        std::unique_ptr<TypedOption<float>> opt(ovra::option(&f)->defaultValue(k.value));
        EXPECT_EQ(opt->name(), std::string(" (Default: ") + k.text + ")");
    }
    std::unique_ptr<TypedOption<char>> ch(ovra::option(&c)->defaultValue('x'));
    EXPECT_EQ(ch->name(), " (Default: x)");

    IntPair pair;
    std::unique_ptr<TypedOption<IntPair>> win(ovra::option(&pair)->defaultValue(IntPair(64, 128)));
    // Frozen: a later separator change does not alter the text.
    IntPair::seperator("x");
    EXPECT_EQ(win->name(), " (Default: [ 64,128 ])");
    IntPair::token_seperator = ",";
    TinyVecOpt<float, 3> v;
    std::unique_ptr<TypedOption<TinyVecOpt<float, 3>>> tri(
        ovra::option(&v)->defaultValue(TinyVecOpt<float, 3>(2.0f / 3, 1.05f, 1)));
    // Vector components use 6 digits, so 2/3 shows as 0.666667 here, unlike the scalar.
    EXPECT_EQ(tri->name(), " (Default: [ 0.666667,1.05,1 ])");
}

TEST(TypedOptionDefault, LibraryDefaultIsTheLastOne) {
    int i = 0;
    std::unique_ptr<TypedOption<int>> opt(ovra::option(&i)->defaultValue(3)->defaultValue(5));
    boost::any store;
    // Of two defaults the later one, 5, is the value apply_default stores.
    ASSERT_TRUE(opt->apply_default(store));
    EXPECT_EQ(boost::any_cast<int>(store), 5);

    bool flag = true;
    std::unique_ptr<TypedOption<bool>> f(ovra::bool_option(&flag));
    boost::any fstore;
    ASSERT_TRUE(f->apply_default(fstore));
    // The bool option's default false overwrites the flag, which started true, once notified. The
    // option takes exactly one token, so its value is always written after it.
    f->notify(fstore);
    EXPECT_FALSE(flag);
    EXPECT_EQ(f->min_tokens(), 1u);
    EXPECT_EQ(f->max_tokens(), 1u);

    std::unique_ptr<TypedOption<int>> none(ovra::option(&i));
    boost::any nstore;
    // Without a default nothing is stored, and apply_default returns false.
    EXPECT_FALSE(none->apply_default(nstore));
}

TEST(TypedOptionCheck, ScalarBounds) {
    int i = 0;
    std::unique_ptr<TypedOption<int>> intMin(ovra::option(&i)->minValue(1));
    std::unique_ptr<TypedOption<int>> intMax(ovra::option(&i)->maxValue(10));
    std::unique_ptr<TypedOption<int>> crossed(ovra::option(&i)->minValue(5)->maxValue(3));
    EXPECT_EQ(check(*intMin, 0), "value 0 less than min value 1");
    EXPECT_EQ(check(*intMin, 1), "");
    EXPECT_EQ(check(*intMin, 1000000), "");
    EXPECT_EQ(check(*intMax, 11), "value 11 greater than max value 10");
    EXPECT_EQ(check(*intMax, 10), "");
    EXPECT_EQ(check(*intMax, -50), "");
    // The minimum is checked first, so 4 fails it. 5 passes the minimum but fails max 3, so
    // crossed bounds accept no value.
    EXPECT_EQ(check(*crossed, 4), "value 4 less than min value 5");
    EXPECT_EQ(check(*crossed, 5), "value 5 greater than max value 3");

    float f = 0;
    std::unique_ptr<TypedOption<float>> fmin(ovra::option(&f)->minValue(0.5f));
    std::unique_ptr<TypedOption<float>> fmax(ovra::option(&f)->maxValue(1000000));
    std::unique_ptr<TypedOption<float>> fine(ovra::option(&f)->minValue(0.1234567f));
    EXPECT_EQ(check(*fmin, 0.25f), "value 0.25 less than min value 0.5");
    // The message writes floats with 6 significant digits, so 2000000 becomes 2e+06.
    EXPECT_EQ(check(*fmax, 2000000.0f), "value 2e+06 greater than max value 1e+06");
    // The message writes the bound with 6 digits; the help line shows 7.
    EXPECT_EQ(check(*fine, 0.1f), "value 0.1 less than min value 0.123457");
    EXPECT_EQ(fine->name(), " (Min: 0.1234567)");
    // A value that differs from its bound only past 6 digits gets as many more as tell them
    // apart, never "value 1 greater than max value 1".
    std::unique_ptr<TypedOption<float>> unit(ovra::option(&f)->minValue(1)->maxValue(1000000));
    EXPECT_EQ(check(*unit, 1.0000001f), "");
    EXPECT_EQ(check(*unit, 0.9999999f), "value 0.9999999 less than min value 1");
    // The nearest float to 1000000.06 is 1000000.0625, since floats step by 0.0625 there. At 6 or
    // 7 digits both it and the bound would print as 1000000, so 8 digits give 1000000.1.
    EXPECT_EQ(check(*unit, 1000000.06f), "value 1000000.1 greater than max value 1000000");
    EXPECT_EQ(check(*fine, 0.12345669f), "value 0.12345669 less than min value 0.1234567");

    char c = 0;
    std::unique_ptr<TypedOption<char>> cmin(ovra::option(&c)->minValue('a')->maxValue('z'));
    EXPECT_EQ(check(*cmin, 'Z'), "value Z less than min value a");
    EXPECT_EQ(check(*cmin, '\xe9'), "value \xe9 less than min value a");  // signed codes
    EXPECT_EQ(check(*cmin, 'm'), "");

    std::string s;
    std::unique_ptr<TypedOption<std::string>> smin(ovra::option(&s)->minValue("abc"));
    // Strings compare character by character. "abd" and "abcd" are not below "abc", but "ab" is,
    // and so is "abC", because 'C' sorts before 'c'.
    for (const char* ok : {"abd", "abcd", "abc"}) EXPECT_EQ(check(*smin, std::string(ok)), "");
    EXPECT_EQ(check(*smin, std::string("ab")), "value ab less than min value abc");
    EXPECT_EQ(check(*smin, std::string("abC")), "value abC less than min value abc");

    bool b = true;
    std::unique_ptr<TypedOption<bool>> bmin(ovra::option(&b)->minValue(true));
    // bool values print as 0 and 1.
    EXPECT_EQ(check(*bmin, false), "value 0 less than min value 1");
}

TEST(TypedOptionCheck, VectorBoundsFailOnAnyComponent) {
    IntPair v(0, 0);
    std::unique_ptr<TypedOption<IntPair>> lo(ovra::option(&v)->minValue(IntPair(8, 8)));
    std::unique_ptr<TypedOption<IntPair>> both(
        ovra::option(&v)->minValue(IntPair(8, 8))->maxValue(IntPair(100, 100)));
    // A vector value is refused when any component breaks the bound: 64 passes the minimum 8, but
    // 4 does not.
    EXPECT_EQ(check(*lo, IntPair(64, 4)), "value [ 64,4 ] less than min value [ 8,8 ]");
    // The minimum is tested first, so (4,200) is reported as too small although 200 is also too
    // big. (8,100) shows that both bounds are inclusive.
    EXPECT_EQ(check(*both, IntPair(4, 200)), "value [ 4,200 ] less than min value [ 8,8 ]");
    EXPECT_EQ(check(*both, IntPair(50, 200)),
              "value [ 50,200 ] greater than max value [ 100,100 ]");
    EXPECT_EQ(check(*both, IntPair(8, 100)), "");

    TinyVecOpt<float, 3> w(0, 0, 0);
    std::unique_ptr<TypedOption<TinyVecOpt<float, 3>>> fw(
        ovra::option(&w)->minValue(TinyVecOpt<float, 3>(0, 0, 0)));
    EXPECT_EQ(check(*fw, TinyVecOpt<float, 3>(8, -0.5f, 1.3f)),
              "value [ 8,-0.5,1.3 ] less than min value [ 0,0,0 ]");
    std::unique_ptr<TypedOption<TinyVecOpt<float, 3>>> fmax(
        ovra::option(&w)->maxValue(TinyVecOpt<float, 3>(2, 2, 2)));
    // Only the middle component, 2.0000002, exceeds 2, and it prints with the 8 digits that set it
    // apart from the bound.
    EXPECT_EQ(check(*fmax, TinyVecOpt<float, 3>(0.5f, 2.0000002f, 2)),
              "value [ 0.5,2.0000002,2 ] greater than max value [ 2,2,2 ]");
}

TEST(TypedOptionCheck, ValueIsStoredBeforeItIsChecked) {
    int i = 7;
    std::unique_ptr<TypedOption<int>> opt(ovra::option(&i)->minValue(1));
    EXPECT_NE(check(*opt, 0), "");
    // The refused 0 has already been written into i.
    EXPECT_EQ(i, 0);
    // An option without a variable checks all the same.
    std::unique_ptr<TypedOption<bool>> anon(ovra::bool_option()->minValue(true));
    EXPECT_EQ(check(*anon, false), "value 0 less than min value 1");
}

TEST(TypedOptionConvert, RefusedTextsAreInvalidValues) {
    int i = 0;
    float f = 0;
    bool b = false;
    struct IntCase {
        const char* text;
        bool ok;
    };
    std::unique_ptr<TypedOption<int>> iopt(ovra::option(&i));
    // An int is accepted only when the whole text is a number that fits in int. A fraction, a
    // leading space and 99999999999 are each refused.
    for (IntCase c : {IntCase{"12", true},
                      {"-3", true},
                      {"x", false},
                      {"1.5", false},
                      {" 1", false},
                      {"99999999999", false}}) {
        boost::any store;
        std::string err = convert(*iopt, c.text, store);
        EXPECT_EQ(err, c.ok ? "" : std::string("invalid option value '") + c.text + "'") << c.text;
    }
    std::unique_ptr<TypedOption<float>> fopt(ovra::option(&f));
    // NaN and infinities in any spelling are refused, as is 1e39, which is beyond float's range of
    // about 3.4e38. The store stays empty.
    for (const char* text : {"nan", "NaN", "inf", "-inf", "infinity", "1e39"}) {
        boost::any store;
        EXPECT_EQ(convert(*fopt, text, store), std::string("invalid option value '") + text + "'");
        EXPECT_TRUE(store.empty()) << text;
    }
    boost::any fstore;
    EXPECT_EQ(convert(*fopt, "1e-3", fstore), "");
    EXPECT_EQ(boost::any_cast<float>(fstore), 0.001f);

    std::unique_ptr<TypedOption<bool>> bopt(ovra::bool_option(&b));
    // Each of these texts converts to true. "Maybe" is not one of the accepted words.
    for (const char* yes : {"1", "true", "yes", "on"}) {
        boost::any store;
        EXPECT_EQ(convert(*bopt, yes, store), "");
        EXPECT_TRUE(boost::any_cast<bool>(store)) << yes;
    }
    boost::any bstore;
    EXPECT_EQ(convert(*bopt, "Maybe", bstore), "invalid option value 'Maybe'");
}

TEST(TypedListOption, ElementDefaultAndBounds) {
    VectorOpt<int> bins{1, 2, 3};
    // On a list option the default and the bounds each take one element. The default 9 becomes the
    // list {9}, and every element must be at least 1.
    std::unique_ptr<TypedOption<VectorOpt<int>>> opt(
        ovra::option(&bins)->defaultValue(9)->minValue(1));
    EXPECT_EQ(opt->name(), " (Default: 9) (Min: 1)");
    boost::any store;
    ASSERT_TRUE(opt->apply_default(store));
    // Checking the default list also stores it, so {1, 2, 3} in bins is replaced.
    EXPECT_EQ(check(*opt, boost::any_cast<VectorOpt<int>>(store)), "");
    EXPECT_EQ(std::vector<int>(bins), std::vector<int>{9});
    EXPECT_EQ(check(*opt, VectorOpt<int>{8, 16}), "");
    // The refusal names the offending element, not the whole list, after the "VectorOpt<value>"
    // prefix.
    EXPECT_EQ(check(*opt, VectorOpt<int>{4, 0, 2}), "VectorOpt<value> 0 less than min value 1");
    EXPECT_EQ(std::vector<int>(bins), (std::vector<int>{4, 0, 2}));  // stored before the check

    VectorOpt<float> clip;
    std::unique_ptr<TypedOption<VectorOpt<float>>> fl(
        ovra::option(&clip)->defaultValue(0.2f)->minValue(0)->maxValue(1));
    EXPECT_EQ(fl->name(), " (Default: 0.2) (Min: 0, Max: 1)");
    // Both 2 and 3 exceed 1; the message names 3.
    EXPECT_EQ(check(*fl, VectorOpt<float>{0.5f, 2, 3}),
              "VectorOpt<value> 3 greater than max value 1");
    EXPECT_EQ(check(*fl, VectorOpt<float>{-1, 2}), "VectorOpt<value> -1 less than min value 0");
    EXPECT_EQ(check(*fl, VectorOpt<float>{1}), "");
    EXPECT_EQ(check(*fl, VectorOpt<float>{0.5f, 1.0000001f}),
              "VectorOpt<value> 1.0000001 greater than max value 1");
    EXPECT_EQ(check(*fl, VectorOpt<float>{2.0f / 3}), "");

    VectorOpt<std::string> words;
    std::unique_ptr<TypedOption<VectorOpt<std::string>>> kw(
        ovra::option(&words)->defaultValue("RGB_Grad"));
    EXPECT_EQ(kw->name(), " (Default: RGB_Grad)");
    EXPECT_EQ(check(*kw, VectorOpt<std::string>{"z", "a"}), "");
    std::unique_ptr<TypedOption<VectorOpt<std::string>>> kmin(
        ovra::option(&words)->minValue("b")->defaultValue(""));
    // The empty string default shows nothing, as it does for scalar strings.
    EXPECT_EQ(kmin->name(), " (Min: b)");
    EXPECT_EQ(check(*kmin, VectorOpt<std::string>{"a", "c"}),
              "VectorOpt<value> a less than min value b");
}

// An empty list (an empty value or separators only) is refused whether or not bounds are set:
// no reader could take an element of it. It is stored first, like every refused value.
TEST(TypedListOption, EmptyListIsRefused) {
    VectorOpt<int> bins{5};
    std::unique_ptr<TypedOption<VectorOpt<int>>> opt(ovra::option(&bins)->minValue(1)->maxValue(3));
    EXPECT_EQ(check(*opt, VectorOpt<int>()), "VectorOpt[] has zero elements");
    EXPECT_TRUE(bins.empty());
    std::unique_ptr<TypedOption<VectorOpt<int>>> plain(ovra::option(&bins));
    EXPECT_EQ(check(*plain, VectorOpt<int>()), "VectorOpt[] has zero elements");
}

// Once the command line has named the option, each refusal starts with its name.
TEST(TypedOption, NamedRefusalsStartWithTheOption) {
    int level = 0;
    VectorOpt<int> bins;
    std::unique_ptr<TypedOption<int>> one(ovra::option(&level)->minValue(1)->maxValue(9));
    std::unique_ptr<TypedOption<VectorOpt<int>>> list(ovra::option(&bins)->minValue(1));
    // refusalName sets the text put before each refusal. It applies to scalar and list messages
    // alike; accepted values still return "".
    one->refusalName("--level");
    list->refusalName("--bins");
    EXPECT_EQ(check(*one, 0), "Option --level: value 0 less than min value 1");
    EXPECT_EQ(check(*one, 10), "Option --level: value 10 greater than max value 9");
    EXPECT_EQ(check(*one, 5), "");
    EXPECT_EQ(check(*list, VectorOpt<int>{4, 0}),
              "Option --bins: VectorOpt<value> 0 less than min value 1");
    EXPECT_EQ(check(*list, VectorOpt<int>()), "Option --bins: VectorOpt[] has zero elements");
}

TEST_F(ProgramSeparators, PairListEveryElementMeetsTheBounds) {
    PairList cells;
    std::unique_ptr<TypedOption<PairList>> opt(
        ovra::option(&cells)->defaultValue(IntPair(8, 8))->minValue(IntPair(1, 1)));
    // The pair default and bound print with a comma.
    EXPECT_EQ(opt->name(), " (Default: [ 8,8 ]) (Min: [ 1,1 ])");
    const std::string zeroNine = "VectorOpt<value> [ 0,9 ] less than min value [ 1,1 ]";
    EXPECT_EQ(check(*opt, PairList{IntPair(0, 4)}),
              "VectorOpt<value> [ 0,4 ] less than min value [ 1,1 ]");
    EXPECT_EQ(check(*opt, PairList{IntPair(3, 3), IntPair(0, 9)}), zeroNine);
    // The smallest-element pass ends on (3,3) here; the element test still refuses (0,9).
    EXPECT_EQ(check(*opt, PairList{IntPair(0, 9), IntPair(3, 3)}), zeroNine);
    EXPECT_EQ(check(*opt, PairList{IntPair(1, 1), IntPair(16, 16)}), "");

    std::unique_ptr<TypedOption<PairList>> hi(ovra::option(&cells)->maxValue(IntPair(10, 10)));
    // Each list has one element over 10 in each component. In both orders the message names the
    // element listed second.
    EXPECT_EQ(check(*hi, PairList{IntPair(12, 1), IntPair(1, 11)}),
              "VectorOpt<value> [ 1,11 ] greater than max value [ 10,10 ]");
    EXPECT_EQ(check(*hi, PairList{IntPair(1, 11), IntPair(12, 1)}),
              "VectorOpt<value> [ 12,1 ] greater than max value [ 10,10 ]");
}

TEST(TypedOptionNames, ListOfNamesTakesEachTextWhole) {
    std::vector<std::string> files;
    std::unique_ptr<TypedOption<std::vector<std::string>>> opt(ovra::option(&files));
    boost::any store;
    // A std::vector of strings takes each text whole: commas and spaces do not split it. A second
    // conversion into the same store appends rather than replaces.
    EXPECT_EQ(convert(*opt, "a,b", store), "");
    EXPECT_EQ(convert(*opt, "c d", store), "");
    opt->notify(store);
    EXPECT_EQ(files, (std::vector<std::string>{"a,b", "c d"}));
    std::ostringstream os;
    ovra::operator<<(os, files);
    // operator<< prints each name followed by a space, the last one included.
    EXPECT_EQ(os.str(), "a,b c d ");
}
