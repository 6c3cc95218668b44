#ifndef OVRA_TESTS_FUZZ_SUPPORT_H
#define OVRA_TESTS_FUZZ_SUPPORT_H

// Helpers shared by the fuzzing harnesses: the fuzzed bytes as a file for readers that take a
// file name, and the turning of the model code's fatal exits into an orderly end of one input.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Thrown in place of ending the process when the model code calls svm_exit (the library of the
// fuzzing build routes it to ovra_fuzz_exit). An orderly error exit is not a finding.
struct OrderlyExit {
    int status;
};

// Writes the bytes to a file of this process's scratch directory (created at the first call
// under /dev/shm when it can be written, else under $TMPDIR or /tmp,
// removed at exit) named "input" + suffix, replacing the previous input; returns its path.
// Aborts when the file cannot be written.
std::string writeInput(const uint8_t* data, size_t size, const std::string& suffix = "");

// Writes a file of the scratch directory (for files an input refers to); returns its path.
std::string writeScratch(const std::string& name, const std::string& bytes);

// The scratch directory of this process.
const std::string& scratchDir();

// Runs f with the model code's exits turned into OrderlyExit; returns false when f ended that
// way. The readers own what they allocate until they return it, so such an end leaks nothing.
template <class F>
bool runModelCode(F f);

namespace detail {
void beginModelCode();
void endModelCode();
}  // namespace detail

template <class F>
bool runModelCode(F f) {
    detail::beginModelCode();
    try {
        f();
    } catch (const OrderlyExit&) {
        detail::endModelCode();
        return false;
    }
    detail::endModelCode();
    return true;
}

}  // namespace fuzz

#endif
