// Tests of ovra/resultholder.h: the records of one image that a result processor accepts.

#include "ovra/resultholder.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "ovra/exception.h"
#include "testutil.h"

using ovra::DetectInfo;
using ovra::ResultHolder;

namespace {

using Log = std::vector<std::string>;

// Records what it is given and when it is finished and deleted.
class Recorder : public ovra::PostProcessResult {
public:
    Recorder(std::string name, Log& log, bool failOnFinish = false)
        : name(std::move(name)), log(log), failOnFinish(failOnFinish) {}
    // Deletion is logged as well, so tests can see that the holder destroys what it was given, and
    // in which order.
    ~Recorder() override { log.push_back("delete " + name); }
    // Logs the name, the image and a colon followed by each record's score, so an empty range
    // still leaves a line ending in the colon. That is how the tests see that empty lists reach
    // post-processors.
    void write(std::list<DetectInfo>::const_iterator first,
               std::list<DetectInfo>::const_iterator last, std::string image) override {
        std::ostringstream os;
        os << name << " " << image << ":";
        for (; first != last; ++first) os << " " << first->score;
        log.push_back(os.str());
    }
    std::string toString() override { return "Recorder " + name; }
    // The call is logged before throwing, so a failing recorder still shows up among the finish
    // lines.
    void finish() override {
        log.push_back("finish " + name);
        if (failOnFinish) throw ovra::Exception("Recorder::finish()", name + " failed");
    }

private:
    std::string name;
    // Held by reference, so the log must outlive the recorder; the tests therefore declare it
    // before the holder.
    Log& log;
    bool failOnFinish;
};

// A threshold processor with flag 1 that logs doit, finish and deletion, so tests can place
// processor calls among the post-processor lines.
class LoggedProcessor : public ovra::Th_ProcessResult {
public:
    LoggedProcessor(std::string name, Log& log, float th)
        : Th_ProcessResult(th, 1), name(std::move(name)), log(log) {}
    ~LoggedProcessor() override { log.push_back("delete " + name); }
    void doit() override { log.push_back("doit " + name); }
    void finish() override { log.push_back("finish " + name); }

private:
    std::string name;
    Log& log;
};

// Only the score varies; the other fields stay fixed because no test reads them.
DetectInfo scored(float s) {
    return DetectInfo(s, 1.0f, 0, 0, 64, 128);
}

}  // namespace

// With flag 1 a score above the threshold is accepted, and with flag 0 a score below it. A score
// equal to the threshold is rejected either way.
TEST(ThresholdProcessor, TestIsStrictInBothSenses) {
    struct Case {
        int flag;
        float score;
        bool accepted;
    } cases[] = {{1, 0.5f, true},  {1, 0.0f, false}, {1, -0.5f, false},
                 {0, -0.5f, true}, {0, 0.0f, false}, {0, 0.5f, false}};
    for (const Case& c : cases) {
        ovra::Th_ProcessResult p(0.0f, c.flag);
        EXPECT_EQ(p(scored(c.score)), c.accepted) << c.flag << " " << c.score;
        EXPECT_EQ(p.accepted(), c.accepted ? 1 : 0);
        EXPECT_EQ(p.offered(), 1);
    }
    // NaN compares false with any number, so under flag 1 it is rejected.
    ovra::Th_ProcessResult nanTest(0.0f, 1);
    EXPECT_FALSE(nanTest(scored(std::nanf(""))));
}

// Four calls across two images give an offered count of 4, while the accepted count and the list
// restart after clear.
TEST(ThresholdProcessor, OfferedCountSpansImagesAcceptedCountRestartsOnClear) {
    ovra::Th_ProcessResult p(0.0f, 1);
    p(scored(1));
    p(scored(-1));
    p(scored(2));
    EXPECT_EQ(p.accepted(), 2);
    ASSERT_EQ(p.list().size(), 2u);
    EXPECT_EQ(p.list().back().score, 2.0f);
    p.clear();
    EXPECT_EQ(p.accepted(), 0);
    EXPECT_TRUE(p.list().empty());
    p(scored(3));
    EXPECT_EQ(p.accepted(), 1);
    EXPECT_EQ(p.offered(), 4);
}

TEST(ThresholdProcessor, OfferedCountStopsAtTheLargestIntInsteadOfOverflowing) {
    // A long run offers more windows than an int counts: the count stays at its largest value.
    struct NearlyFull : ovra::Th_ProcessResult {
        NearlyFull() : Th_ProcessResult(0.0f, 1) {
            // offeredCount is reachable from a subclass, so the test starts it one short of the
            // int maximum.
            offeredCount = std::numeric_limits<int>::max() - 1;
        }
    } p;
    // This call brings the offered count to the maximum. The two further offers leave it there,
    // while the accepted count still grows to 2.
    p(scored(1));
    EXPECT_EQ(p.offered(), std::numeric_limits<int>::max());
    p(scored(-1));
    p(scored(2));
    EXPECT_EQ(p.offered(), std::numeric_limits<int>::max());
    EXPECT_EQ(p.accepted(), 2);
}

// For one.png, p1 (threshold 0) keeps 7 and 3 for a, and p2 (threshold 5) keeps only 7 for b and
// c. For two.png both lists are empty, yet each post-processor is still written with the image
// name.
TEST(ResultHolder, EveryProcessorSeesEveryRecordAndEmptyListsStillReachPostProcessors) {
    Log log;
    ResultHolder h;
    h.push_back(new LoggedProcessor("p1", log, 0.0f));
    h.push2last(new Recorder("a", log));
    h.push_back(new LoggedProcessor("p2", log, 5.0f));
    h.push2last(new Recorder("b", log));
    h.push2last(new Recorder("c", log));

    h.clear();
    // The holder's call returns true here even though both processors reject -1.
    EXPECT_TRUE(h(scored(-1)));
    h(scored(7));
    h(scored(3));
    h.write("one.png");
    h.clear();
    h(scored(-2));
    h.write("two.png");
    EXPECT_EQ(log, (Log{"doit p1", "a one.png: 7 3", "doit p2", "b one.png: 7", "c one.png: 7",
                        "doit p1", "a two.png:", "doit p2", "b two.png:", "c two.png:"}));
    // Both processors count all four records, the rejected ones included.
    EXPECT_EQ(h.processors().front()->offered(), 4);
    EXPECT_EQ(h.processors().back()->offered(), 4);
}

// Each processor's post-processors are finished before the processor itself, then the next
// processor's group follows. Deletion keeps the same order when the holder leaves scope.
TEST(ResultHolder, FinishesAndDeletesPostProcessorsBeforeTheirProcessor) {
    Log log;
    {
        ResultHolder h;
        h.push_back(new LoggedProcessor("p1", log, 0));
        h.push2last(new Recorder("a", log));
        h.push2last(new Recorder("b", log));
        h.push_back(new LoggedProcessor("p2", log, 0));
        h.push2last(new Recorder("c", log));
        h.finish();
    }
    EXPECT_EQ(log, (Log{"finish a", "finish b", "finish p1", "finish c", "finish p2", "delete a",
                        "delete b", "delete p1", "delete c", "delete p2"}));
}

// Both a and c throw, yet every finish still runs; only a's exception, the first one, reaches the
// caller.
TEST(ResultHolder, FinishCompletesEveryOutputThenReportsTheFirstFailure) {
    Log log;
    ResultHolder h;
    h.push_back(new LoggedProcessor("p1", log, 0));
    h.push2last(new Recorder("a", log, true));
    h.push2last(new Recorder("b", log));
    h.push_back(new LoggedProcessor("p2", log, 0));
    h.push2last(new Recorder("c", log, true));
    try {
        h.finish();
        FAIL() << "finish did not report the failure";
    } catch (const ovra::Exception& e) {
        // what() reads "Exception: ", then the message, a tab and the location in brackets.
        EXPECT_STREQ(e.what(), "Exception: a failed\t[ in Recorder::finish() ]");
    }
    EXPECT_EQ(log, (Log{"finish a", "finish b", "finish p1", "finish c", "finish p2"}));
}

// print names each processor by its toString and indents its post-processors beneath it.
TEST(ResultHolder, PrintListsTheChain) {
    Log log;
    ResultHolder h;
    h.push_back(new ovra::Th_ProcessResult(0, 1));
    h.push2last(new Recorder("a", log));
    h.push_back(new ovra::ProcessResult);
    h.push_back(new ovra::Hist_ProcessResult("", 0, 1, -20, 40, 0.01f));
    std::ostringstream os;
    h.print(os);
    EXPECT_EQ(os.str(),
              "Operations on results :: \n"
              "Processor Threshold Process Result\n"
              "  PostProcessor: Recorder a\n"
              "Processor Process Result\n"
              "Processor Histogram Process Result\n");
}

TEST(ResultHolder, AttachingWithoutAProcessorIsAnError) {
    Log log;
    ResultHolder h;
    // push2last needs a processor to attach to; when that check fails it deletes the
    // post-processor it was handed.
    EXPECT_THROW(h.push2last(new Recorder("orphan", log)), ovra::Exception);
    EXPECT_EQ(log, (Log{"delete orphan"}));  // not leaked
}

TEST(HistProcessResult, HistogramsEveryOfferedScoreAcceptedOrNot) {
    testutil::TempDir dir;
    ResultHolder h;
    auto* p = new ovra::Hist_ProcessResult(dir.file("hist"), 0.0f, 1, 0, 4, 1);
    h.push_back(p);
    EXPECT_EQ(static_cast<ovra::HistProcessor*>(p)->toString(), "Histogram Process Result");
    h(scored(0.5f));
    h(scored(-3.0f));  // rejected, still counted (bin 0)
    h(scored(0.0f));   // equal: rejected, counted
    h(scored(3.5f));
    EXPECT_EQ(p->accepted(), 2);
    h.finish();
    // Four bins span 0 to 4. The scores 0.5, 0.0 and the out-of-range -3 fall in the first bin and
    // 3.5 in the last, and finish writes one count per line.
    EXPECT_EQ(testutil::readFile(dir.file("hist")), "3\n0\n0\n1\n");
}
