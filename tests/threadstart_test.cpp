// Tests of include/ovra/threadstart.h: a thread the system refuses leaves the pool as it was.

#include "ovra/threadstart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

TEST(StartThread, AppendsARunningThreadOrLeavesThePoolAsItWasWhenRefused) {
    std::atomic<int> ran(0);
    std::vector<std::thread> pool;
    ASSERT_TRUE(ovra::startThread(pool, [&ran]() { ++ran; }));
    {
        testutil::ThreadsRefused refused;
        ASSERT_TRUE(refused.refusing());
        EXPECT_FALSE(ovra::startThread(pool, [&ran]() { ran += 10; }));
    }
    EXPECT_EQ(pool.size(), 1u);
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(ran.load(), 1);
}

TEST(StartThread, OtherErrorsOfMakingTheBodyPassThrough) {
    // An exception of copying the body is not the system refusing a thread.
    struct ThrowsWhenCopied {
        ThrowsWhenCopied() = default;
        ThrowsWhenCopied(const ThrowsWhenCopied&) { throw std::runtime_error("copy"); }
        void operator()() const {}
    };
    std::vector<std::thread> pool;
    const ThrowsWhenCopied body;
    EXPECT_THROW(ovra::startThread(pool, body), std::runtime_error);
    EXPECT_TRUE(pool.empty());
}

}  // namespace
