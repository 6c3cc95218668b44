#include "threadcount.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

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

int threadCount() {
    const unsigned hw = std::thread::hardware_concurrency();
    const int cores = hw > 0 ? static_cast<int>(hw) : 1;
    const int asked = parseThreadCount(std::getenv("OMP_NUM_THREADS"));
    // More threads than cores would only hold more image levels in memory.
    return asked > 0 ? std::min(asked, cores) : cores;
}
