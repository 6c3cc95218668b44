#ifndef RAVELO_STANDARDSTREAMS_H
#define RAVELO_STANDARDSTREAMS_H

#include <exception>
#include <iostream>

#include "ovra/exception.h"

// A program started with standard input, output or error closed would give that number to the
// first file it opens: its messages would then be written into its output file.

// Opens /dev/null on each of standard input, output and error that is closed, so that no file
// the program opens takes their numbers; those that are open are left as they are. Does
// nothing more when /dev/null cannot be opened; throws nothing. Call first in main.
void openStandardStreams();

// Sends what the program printed on standard output on its way (std::cout and the C stream);
// false when some of it could not be written (standard output on a full disk, a pipe closed
// by its reader while SIGPIPE is ignored). A run that ends so has lost messages, so it must
// not report success. Standard output that was closed at the start writes to /dev/null, which
// takes everything.
bool flushStandardOutput();

// Runs body() under the programs' top-level handler: a standard exception prints "Caught " and
// its text on standard error, any other "Caught unknown exception"; both give 1. A body that
// returns 0 but whose standard output could not be written in full (flushStandardOutput) gives
// 1 too, with "Caught Exception: Unable to write standard output\t[ in main() ]". Otherwise the
// result of body().
template <class Body>
int runGuarded(Body body) {
    try {
        const int status = body();
        if (status == 0 && !flushStandardOutput())
            throw ovra::Exception("main()", "Unable to write standard output");
        return status;
    } catch (const std::exception& e) {
        std::cerr << "Caught " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Caught unknown exception" << std::endl;
    }
    return 1;
}

#endif
