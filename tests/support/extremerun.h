#ifndef OVRA_TESTS_EXTREMERUN_H
#define OVRA_TESTS_EXTREMERUN_H

// One case of the tables of extreme option values that the tests of the three programs hold:
// its command line and the check of its run.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testutil.h"

namespace testutil {

// The option framework's texts of a bound and of an empty list. The framework starts each with
// "Option --name: "; a case refused with one of them names the option as its first argument.
inline const char* const kBelowMin = "less than min value";
inline const char* const kAboveMax = "greater than max value";
inline const char* const kEmptyList = "VectorOpt[] has zero elements";

// A case: the options given, and the text of the refusal they meet (nullptr: a normal run).
struct ExtremeCase {
    std::vector<std::string> args;
    const char* refusal;
};

// The command line of a case: the option pairs of `base` whose option the case does not give
// itself, then the case's arguments, each leading "@" replaced by the scratch folder `dir`.
inline std::vector<std::string> extremeArgs(const std::vector<std::string>& base,
                                            const std::vector<std::string>& caseArgs,
                                            const TempDir& dir) {
    std::vector<std::string> args;
    for (std::size_t k = 0; k + 1 < base.size(); k += 2)
        if (std::find(caseArgs.begin(), caseArgs.end(), base[k]) == caseArgs.end())
            args.insert(args.end(), {base[k], base[k + 1]});
    for (const std::string& a : caseArgs)
        args.push_back(!a.empty() && a[0] == '@' ? dir.file(a.substr(1)) : a);
    return args;
}

// Runs the built program `name` with args, its memory bounded to 1 GiB and its processor time
// to 20 s, and checks the outcome of the case caseArgs: never a sanitizer report; a normal run
// (status 0) when refusal is null; otherwise status 1 or 2 with refusal in standard error, the
// framework's texts preceded by the name of the case's first option.
inline void expectExtremeRun(const std::string& name, const std::vector<std::string>& args,
                             const std::vector<std::string>& caseArgs, const char* refusal) {
    std::string what;
    for (const std::string& a : caseArgs) what += a + " ";
    const RunResult r = runLimited(programPath(name), args, 1024, 20);
    what += "-> " + std::to_string(r.status) + ": " + r.err.substr(0, r.err.find('\n'));
    EXPECT_FALSE(sanitizerReport(r.err)) << what << r.err;
    if (!refusal) {
        EXPECT_EQ(r.status, 0) << what;
        return;
    }
    EXPECT_TRUE(r.status == 1 || r.status == 2) << what;
    std::string text = refusal;
    if (text == kBelowMin || text == kAboveMax || text == kEmptyList) {
        ASSERT_FALSE(caseArgs.empty());
        text = "Option " + caseArgs[0] + ": ";
        EXPECT_NE(r.err.find(refusal), std::string::npos) << what;
    }
    EXPECT_NE(r.err.find(text), std::string::npos) << what;
}

}  // namespace testutil

#endif
