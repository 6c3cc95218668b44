#include "threadcount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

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
    const std::string keep = saved ? saved : "";
    const unsigned hw = std::thread::hardware_concurrency();
    const int cores = hw > 0 ? static_cast<int>(hw) : 1;
    setenv("OMP_NUM_THREADS", "2", 1);
    EXPECT_EQ(threadCount(), std::min(2, cores));
    setenv("OMP_NUM_THREADS", "4000", 1);
    EXPECT_EQ(threadCount(), cores);
    setenv("OMP_NUM_THREADS", "none", 1);
    EXPECT_EQ(threadCount(), cores);
    if (saved)
        setenv("OMP_NUM_THREADS", keep.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
}
