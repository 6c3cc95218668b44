// The code of threadcount.h: how many threads the programs use.

#include "threadcount.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

int parseThreadCount(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    long v = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 4096) return 0;
    }
    if (p == text) return 0;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0' && *p != ',') return 0;
    return static_cast<int>(v);
}

int availableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
}

int threadCount() {
    const int cores = availableCores();
    const int asked = parseThreadCount(std::getenv("OMP_NUM_THREADS"));
    // More threads than cores would only hold more image levels in memory.
    return asked > 0 ? std::min(asked, cores) : cores;
}
