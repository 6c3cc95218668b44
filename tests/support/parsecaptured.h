#ifndef OVRA_TESTS_PARSECAPTURED_H
#define OVRA_TESTS_PARSECAPTURED_H

// Running Cmdline::parse in a test with its standard output and standard error captured.

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ovra/cmdline.h"

namespace testutil {

struct Parsed {
    int status;
    std::string out, err;
};

// Runs cmdline.parse on args (args[0] is the invocation name) while capturing standard output
// and standard error; both streams are restored when parse throws, and the error passes on.
inline Parsed parseCaptured(ovra::Cmdline& cmdline, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
    int status = -1;
    try {
        status = cmdline.parse(static_cast<int>(argv.size()), argv.data());
    } catch (...) {
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
        throw;
    }
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {status, out.str(), err.str()};
}

}  // namespace testutil

#endif
