#ifndef RAVELO_THREADCOUNT_H
#define RAVELO_THREADCOUNT_H

// How many threads the programs use: the environment variable OMP_NUM_THREADS when it holds a
// positive number (the first of a comma-separated list), otherwise every core the process may
// run on.

// The thread count, at least 1: OMP_NUM_THREADS read as above when set and valid, at most
// availableCores(); else availableCores().
int threadCount();

// The cores the calling thread may run on (its processor affinity, as `taskset` sets it), or
// the number of hardware threads where the system does not tell; at least 1.
int availableCores();

// The count that the text of OMP_NUM_THREADS asks for, or 0 when text is null, empty or does not
// start with a positive decimal number (at most 4096) followed by the end or a comma.
int parseThreadCount(const char* text);

#endif
