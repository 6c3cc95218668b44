// The converter's additions to the option framework: replacing the usage-issue text and the
// list-of-names option value that takes one whole name per occurrence.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ovra/cmdline.h"
#include "ovra/typedoption.h"
#include "parsecaptured.h"

namespace {

using Names = std::vector<std::string>;

// Parses args (program name added) with standard error captured; returns parse's status.
int parseArgs(ovra::Cmdline& cmdline, const std::vector<std::string>& args, std::string* err) {
    // The program name goes first because parse treats the first word as the invocation name.
    std::vector<std::string> all{"prog"};
    all.insert(all.end(), args.begin(), args.end());
    const testutil::Parsed p = testutil::parseCaptured(cmdline, all);
    // err may be null when the caller does not need the captured text.
    if (err) *err = p.err;
    return p.status;
}

TEST(UsageIssues, ReplaceDropsEarlierTextAndAppendFollowsIt) {
    ovra::Cmdline cmdline(false, "", false);
    cmdline.appendUsageIssues("old text\n");
    const std::string text = "  'posfile'        first line.\n";
    // Any earlier usage-issue text is dropped, and the stored text is returned by reference.
    std::string& stored = cmdline.usageIssues(text);
    EXPECT_EQ(stored, text);  // short lines come back unchanged
    cmdline.appendUsageIssues("second");
    std::ostringstream help;
    cmdline.printUsage(help);
    EXPECT_EQ(help.str().find("old text"), std::string::npos);
    // Appended text follows the stored text directly, with no separator added.
    EXPECT_NE(help.str().find("Usage Issues:\n  'posfile'        first line.\nsecond"),
              std::string::npos);
}

TEST(UsageIssues, PassingTheStoredTextKeepsIt) {
    ovra::Cmdline cmdline(false, "", false);
    // The stored text is passed back to the same call, so it is its own source; it must survive
    // unchanged.
    std::string& stored = cmdline.usageIssues("keep me");
    EXPECT_EQ(cmdline.usageIssues(stored), "keep me");
}

TEST(NameListOption, EveryOccurrenceAppendsOneWholeName) {
    Names files;
    ovra::Cmdline cmdline(false, "", false);
    cmdline.commonOptions.add_options()("posfile,p", ovra::option(&files), "positive file");
    ASSERT_EQ(
        parseArgs(cmdline, {"-p", "x", "--posfile", "y", "-p", "x", "-p", "a,b:c^d"}, nullptr), 0);
    EXPECT_EQ(files, (Names{"x", "y", "x", "a,b:c^d"}));
}

TEST(NameListOption, NextWordIsTheNameWhateverItLooksLike) {
    // Names that are written like options: the short forms of registered options included.
    Names files, negatives;
    ovra::Cmdline cmdline(false, "", false);
    cmdline.commonOptions.add_options()("posfile,p", ovra::option(&files), "positive file")(
        "negfile,n", ovra::option(&negatives), "negative file");
    // Each option takes the next word whatever it is: -p gets "-n", --posfile gets "-p", then
    // "-h", "--help" and "-x"; -n gets "-".
    ASSERT_EQ(parseArgs(cmdline,
                        {"-p", "-n", "--posfile", "-p", "-p", "-h", "-p", "--help", "-p", "-x",
                         "-n", "-"},
                        nullptr),
              0);
    EXPECT_EQ(files, (Names{"-n", "-p", "-h", "--help", "-x"}));
    EXPECT_EQ(negatives, (Names{"-"}));
}

TEST(NameListOption, NotGivenLeavesTheListEmptyAndHelpShowsNoParameterText) {
    Names files;
    ovra::Cmdline cmdline(false, "", false);
    cmdline.commonOptions.add_options()("negfile,n", ovra::option(&files), "negative file");
    ASSERT_EQ(parseArgs(cmdline, {}, nullptr), 0);
    EXPECT_TRUE(files.empty());
    // An option with no default has an empty name(), so help shows no parameter text for it.
    std::unique_ptr<ovra::TypedOption<Names>> plain(ovra::option(&files));
    EXPECT_EQ(plain->name(), "");
}

TEST(NameListOption, BoundsCompareListsLexicographically) {
    struct Case {
        Names given;
        int status;
        const char* message;
    };
    // The double blank in each message comes from the list's output, which writes each name
    // followed by a blank.
    const Case cases[] = {
        {{"a"}, 2, "value a  less than min value b "},
        {{"b"}, 0, nullptr},
        {{"b", "a"}, 0, nullptr},  // the bound is a proper prefix of the list
        {{"c"}, 0, nullptr},
        {{"d"}, 2, "value d  greater than max value c "},
    };
    for (const Case& c : cases) {
        Names files;
        ovra::Cmdline cmdline(false, "", false);
        cmdline.commonOptions.add_options()(
            "file", ovra::option(&files)->minValue(Names{"b"})->maxValue(Names{"c"}), "file");
        std::vector<std::string> args;
        for (const std::string& g : c.given) {
            args.push_back("--file");
            args.push_back(g);
        }
        std::string err;
        // Every case has at least one name, so front() is safe to use as the failure label.
        EXPECT_EQ(parseArgs(cmdline, args, &err), c.status) << c.given.front();
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
    }
}

TEST(NameListOption, OutputWritesEachNameWithATrailingBlank) {
    std::ostringstream os;
    ovra::operator<<(os, Names{"a", "b"});
    // An empty list writes nothing.
    ovra::operator<<(os, Names{});
    EXPECT_EQ(os.str(), "a b ");
}

}  // namespace
