// Tests of src/app/ravelo/threadcount.h: how many threads the programs use.

#include "threadcount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

// Each row pairs a text with the count it must give: blanks around the number and anything after a
// comma are allowed ("3,2" gives 3), while null, empty, zero, negative, trailing letters, a
// leading comma or a value as large as 99999 all give 0.
TEST(ThreadCount, ParsesThePositiveLeadingNumber) {
    const struct {
        const char* text;
        int count;
    } cases[] = {{"4", 4}, {" 8 ", 8}, {"3,2", 3}, {"1", 1},   {nullptr, 0}, {"", 0},
                 {"0", 0}, {"-2", 0},  {"2x", 0},  {"abc", 0}, {"99999", 0}, {",4", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(parseThreadCount(c.text), c.count) << (c.text ? c.text : "(null)");
}

TEST(ThreadCount, EnvironmentOrEveryCore) {
    const char* saved = std::getenv("OMP_NUM_THREADS");
    // The value is copied because a later setenv may overwrite the text getenv pointed to; it is
    // restored at the end so other tests see the environment unchanged.
    const std::string keep = saved ? saved : "";
    const int cores = availableCores();
    ASSERT_GE(cores, 1);
    setenv("OMP_NUM_THREADS", "2", 1);
    // A request is capped by the cores, so on a one-core machine this gives 1.
    EXPECT_EQ(threadCount(), std::min(2, cores));
    setenv("OMP_NUM_THREADS", "4000", 1);
    // Both a request above the cores and text that does not parse fall back to every core.
    EXPECT_EQ(threadCount(), cores);
    setenv("OMP_NUM_THREADS", "none", 1);
    EXPECT_EQ(threadCount(), cores);
    if (saved)
        setenv("OMP_NUM_THREADS", keep.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
}

#if defined(__linux__)
TEST(ThreadCount, TheDefaultIsTheCoresTheProcessMayRunOn) {
    // Pinned to one core (as `taskset -c N` does), the default is one thread, and asking for
    // more gives no more.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const char* env = std::getenv("OMP_NUM_THREADS");
    const std::string keep = env ? env : "";
    unsetenv("OMP_NUM_THREADS");
    const int alone = threadCount();
    setenv("OMP_NUM_THREADS", "4", 1);
    const int asked = threadCount();
    if (env)
        setenv("OMP_NUM_THREADS", keep.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
    // Affinity is restored before the checks, and the count of the saved mask shows that
    // availableCores counts the allowed CPUs rather than those of the machine.
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(availableCores(), CPU_COUNT(&saved));
    EXPECT_EQ(alone, 1);
    EXPECT_EQ(asked, 1);
}
#endif
