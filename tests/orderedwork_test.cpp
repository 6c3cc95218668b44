// Tests of src/app/ravelo/orderedwork.h: jobs on worker threads taken in submission order, and
// short work spread over the caller and the free workers.

#include "orderedwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

// A worker's context: which worker it is.
struct Worker {
    int index = 0;
};

std::vector<std::unique_ptr<Worker>> workers(int n) {
    std::vector<std::unique_ptr<Worker>> contexts;
    for (int k = 0; k < n; ++k) {
        contexts.emplace_back(new Worker);
        contexts.back()->index = k;
    }
    return contexts;
}

}  // namespace

TEST(OrderedWork, TakesRunInSubmissionOrderForAnyThreadCount) {
    for (int threads : {1, 2, 5}) {
        std::vector<int> taken;
        {
            OrderedWork<Worker> work(workers(threads), 4);
            for (int k = 0; k < 40; ++k) {
                auto value = std::make_shared<int>(-1);
                work.submit(
                    [value, k](Worker&) {
                        // Later jobs finish first now and then.
                        if (k % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        *value = k;
                    },
                    [value, &taken]() { taken.push_back(*value); });
            }
            work.drain();
        }
        ASSERT_EQ(taken.size(), 40u) << threads;
        for (int k = 0; k < 40; ++k) EXPECT_EQ(taken[k], k) << threads;
    }
}

TEST(OrderedWork, TheCallerRunsWaitingJobsWhileItWaitsForTheOldest) {
    // With two contexts there is one worker: the first job holds it until the second job runs,
    // which only the caller, waiting for the first job's result, can run (on the first
    // context).
    OrderedWork<Worker> work(workers(2), 8);
    std::atomic<bool> first{false}, second{false};
    std::atomic<int> secondOn{-1};
    std::vector<int> taken;
    work.submit(
        [&first, &second](Worker&) {
            first = true;
            while (!second) std::this_thread::yield();
        },
        [&taken]() { taken.push_back(0); });
    // The worker has the first job before the second is submitted.
    while (!first) std::this_thread::yield();
    work.submit(
        [&second, &secondOn](Worker& w) {
            secondOn = w.index;
            second = true;
        },
        [&taken]() { taken.push_back(1); });
    work.drain();
    EXPECT_EQ(taken, (std::vector<int>{0, 1}));
    EXPECT_EQ(secondOn, 0);
}

TEST(OrderedWork, SpreadRunsEveryPartOnceBeforeItReturns) {
    // With the workers idle, and with every worker busy on a job submitted before (the caller
    // then runs the parts itself, or a worker joins when its job ends); the jobs' takes still
    // come in order afterwards.
    for (int threads : {1, 3, 8}) {
        for (bool busy : {false, true}) {
            OrderedWork<Worker> work(workers(threads), 64);
            std::atomic<bool> release{false};
            std::vector<int> taken;
            if (busy)
                for (int t = 0; t < threads && threads > 1; ++t)
                    work.submit(
                        [&release](Worker&) {
                            while (!release) std::this_thread::yield();
                        },
                        [&taken, t]() { taken.push_back(t); });
            for (int parts : {0, 1, 2, 37}) {
                std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
                for (auto& r : runs) r = 0;
                work.spread(parts, [&runs](int k) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    ++runs[static_cast<std::size_t>(k)];
                });
                for (int k = 0; k < parts; ++k)
                    EXPECT_EQ(runs[static_cast<std::size_t>(k)], 1)
                        << threads << " threads, busy " << busy << ", part " << k;
            }
            release = true;
            work.drain();
            for (std::size_t t = 0; t < taken.size(); ++t) EXPECT_EQ(taken[t], static_cast<int>(t));
        }
    }
}

TEST(OrderedWork, SpreadRethrowsAPartsExceptionAfterEveryPartRan) {
    for (int threads : {1, 4}) {
        OrderedWork<Worker> work(workers(threads), 8);
        std::atomic<int> runs{0};
        try {
            work.spread(20, [&runs](int k) {
                ++runs;
                if (k == 3) throw std::runtime_error("part 3");
            });
            ADD_FAILURE() << "no exception with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "part 3");
        }
        EXPECT_EQ(runs, 20) << threads;
        // The work goes on afterwards.
        std::atomic<int> again{0};
        work.spread(5, [&again](int) { ++again; });
        EXPECT_EQ(again, 5);
    }
}

namespace {

// A context that records the thread it was made on.
struct Made {
    std::thread::id madeOn = std::this_thread::get_id();
};

}  // namespace

TEST(OrderedWork, WorkersMakeTheirOwnContextsOnTheirOwnThreads) {
    // Every job runs with a context made on the thread it runs on (the caller's was made here),
    // and the takes still come in order.
    for (std::size_t workerCount : {0u, 1u, 4u}) {
        std::atomic<int> made{0};
        std::vector<int> taken;
        std::atomic<int> mismatched{0};
        {
            OrderedWork<Made> work(std::unique_ptr<Made>(new Made), workerCount,
                                   [&made]() {
                                       ++made;
                                       return std::unique_ptr<Made>(new Made);
                                   },
                                   4);
            EXPECT_EQ(work.threads(), workerCount + 1);
            for (int k = 0; k < 30; ++k)
                work.submit(
                    [&mismatched](Made& m) {
                        if (m.madeOn != std::this_thread::get_id()) ++mismatched;
                        std::this_thread::sleep_for(std::chrono::microseconds(300));
                    },
                    [&taken, k]() { taken.push_back(k); });
            work.drain();
        }
        EXPECT_EQ(made, static_cast<int>(workerCount));
        EXPECT_EQ(mismatched, 0) << workerCount;
        ASSERT_EQ(taken.size(), 30u);
        for (int k = 0; k < 30; ++k) EXPECT_EQ(taken[static_cast<std::size_t>(k)], k);
    }
}

TEST(OrderedWork, AContextThatCannotBeMadeIsReportedAndTheJobsStillRun) {
    // Every worker fails to make its context: a later submit rethrows the first failure, once;
    // the jobs then run on the caller alone.
    std::atomic<int> attempts{0};
    OrderedWork<Made> work(std::unique_ptr<Made>(new Made), 3,
                           [&attempts]() -> std::unique_ptr<Made> {
                               ++attempts;
                               throw std::runtime_error("no context");
                           },
                           4);
    while (attempts < 3) std::this_thread::yield();
    // (The failure is recorded just after the attempt: submit until it shows.)
    std::string error;
    for (int k = 0; k < 1000000 && error.empty(); ++k) {
        try {
            work.submit([](Made&) {}, nullptr);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(error, "no context");
    std::vector<int> taken;
    for (int k = 0; k < 10; ++k) work.submit([](Made&) {}, [&taken, k]() { taken.push_back(k); });
    work.drain();
    EXPECT_EQ(taken.size(), 10u);
}

TEST(OrderedWork, RunsEveryJobOnTheCallerWhenNoWorkerThreadCanBeStarted) {
    // Both ways of making the contexts: the work goes on with the threads there are (here only
    // the caller), every job runs and the takes come in order; nothing hangs or aborts.
    for (bool ownContexts : {false, true}) {
        std::vector<int> taken;
        std::atomic<int> elsewhere{0};
        const std::thread::id caller = std::this_thread::get_id();
        {
            testutil::ThreadsRefused refused;
            ASSERT_TRUE(refused.refusing());
            std::unique_ptr<OrderedWork<Made>> work;
            if (ownContexts) {
                std::vector<std::unique_ptr<Made>> contexts;
                for (int k = 0; k < 4; ++k) contexts.emplace_back(new Made);
                work.reset(new OrderedWork<Made>(std::move(contexts), 4));
            } else {
                work.reset(new OrderedWork<Made>(
                    std::unique_ptr<Made>(new Made), 3,
                    []() { return std::unique_ptr<Made>(new Made); }, 4));
            }
            EXPECT_EQ(work->threads(), 1u) << ownContexts;
            for (int k = 0; k < 20; ++k)
                work->submit(
                    [&elsewhere, caller](Made&) {
                        if (std::this_thread::get_id() != caller) ++elsewhere;
                    },
                    [&taken, k]() { taken.push_back(k); });
            std::atomic<int> parts{0};
            work->spread(5, [&parts](int) { ++parts; });
            EXPECT_EQ(parts, 5);
            work->drain();
        }
        EXPECT_EQ(elsewhere, 0) << ownContexts;
        ASSERT_EQ(taken.size(), 20u) << ownContexts;
        for (int k = 0; k < 20; ++k) EXPECT_EQ(taken[static_cast<std::size_t>(k)], k);
    }
}
