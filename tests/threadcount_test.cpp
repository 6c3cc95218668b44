#include "threadcount.h"

#include <gtest/gtest.h>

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
    setenv("OMP_NUM_THREADS", "3", 1);
    EXPECT_EQ(threadCount(), 3);
    setenv("OMP_NUM_THREADS", "none", 1);
    const unsigned hw = std::thread::hardware_concurrency();
    EXPECT_EQ(threadCount(), hw > 0 ? static_cast<int>(hw) : 1);
    if (saved)
        setenv("OMP_NUM_THREADS", keep.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
}
