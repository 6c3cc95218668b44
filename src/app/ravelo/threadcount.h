#ifndef RAVELO_THREADCOUNT_H
#define RAVELO_THREADCOUNT_H

// How many threads the programs use: the environment variable OMP_NUM_THREADS when it holds a
// positive number (the first of a comma-separated list), otherwise every core of the machine.

// The thread count, at least 1: OMP_NUM_THREADS read as above when set and valid, at most the
// number of hardware threads; else the number of hardware threads (1 when unknown).
int threadCount();

// The count that the text of OMP_NUM_THREADS asks for, or 0 when text is null, empty or does not
// start with a positive decimal number (at most 4096) followed by the end or a comma.
int parseThreadCount(const char* text);

#endif
