#ifndef OVRA_RESULTHOLDER_H
#define OVRA_RESULTHOLDER_H

// The records of one image that a result processor accepts.

#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "ovra/detectinfo.h"
#include "ovra/histprocessor.h"

namespace ovra {

// Collects the records of one image that it accepts; the base accepts every record.
class ProcessResult {
public:
    ProcessResult() = default;
    virtual ~ProcessResult();
    ProcessResult(const ProcessResult&) = delete;
    ProcessResult& operator=(const ProcessResult&) = delete;

    // Final step after the last record of an image (the base does nothing).
    virtual void doit();
    // Empties the list and resets the accepted count; the offered count is kept.
    virtual void clear();
    // Appends a copy of d and counts it; true.
    virtual bool operator()(const DetectInfo& d);
    // "Process Result".
    virtual std::string toString();
    // End of the run: completes any output that the processor keeps for the whole run. Throws
    // ovra::Exception when that output cannot be completed. The base does nothing.
    virtual void finish();

    const std::list<DetectInfo>& list() const { return results; }
    int accepted() const { return acceptedCount; }
    // Records offered to a threshold test over the whole run (never reset; stays at the
    // largest int once it gets there).
    int offered() const { return offeredCount; }

protected:
    void append(const DetectInfo& d) {
        results.push_back(d);
        ++acceptedCount;
    }

    std::list<DetectInfo> results;
    int acceptedCount = 0;
    int offeredCount = 0;
};

// Accepts records whose score lies strictly above (flag != 0) or strictly below (flag == 0)
// the threshold; equality is rejected either way.
class Th_ProcessResult : public ProcessResult {
public:
    Th_ProcessResult(float threshold, int flag) : threshold(threshold), flag(flag) {}

    // Counts the offer, applies the test, appends d when accepted; true when accepted.
    bool operator()(const DetectInfo& d) override;
    // "Threshold Process Result".
    std::string toString() override;

    float getThreshold() const { return threshold; }
    int getFlag() const { return flag; }

protected:
    bool test(const DetectInfo& d);

    float threshold;
    int flag;
};

// A threshold processor that first counts every offered score in a score histogram.
class Hist_ProcessResult : public Th_ProcessResult, public HistProcessor {
public:
    // histFile: count file (empty: no histogram); threshold, flag: as Th_ProcessResult;
    // lo, range, width: the histogram bins. Throws as HistProcessor.
    Hist_ProcessResult(const std::string& histFile, float threshold, int flag, float lo,
                       float range, float width);
    ~Hist_ProcessResult() override;

    using HistProcessor::operator();
    // Counts d.score in the histogram, then applies the threshold test.
    bool operator()(const DetectInfo& d) override;
    // "Histogram Process Result".
    std::string toString() override;
    // Writes the count file (see HistProcessor::saveCounts).
    void finish() override;
};

// Writes results of one processor for one image.
class PostProcessResult {
public:
    PostProcessResult() = default;
    virtual ~PostProcessResult();
    PostProcessResult(const PostProcessResult&) = delete;
    PostProcessResult& operator=(const PostProcessResult&) = delete;

    // Handles the records [first, last) of the image named `image` (the range may be empty).
    virtual void write(std::list<DetectInfo>::const_iterator first,
                       std::list<DetectInfo>::const_iterator last, std::string image) = 0;
    // "Post Process Result".
    virtual std::string toString();
    // End of the run: completes any output kept open for the run; throws ovra::Exception when
    // it cannot be completed. The base does nothing.
    virtual void finish();
};

// The chain of processors, each with its post-processors, that every scored window of an image
// passes through. Owns them all.
class ResultHolder {
public:
    ResultHolder() = default;
    // Deletes, for each processor in order, its post-processors and then the processor.
    // Completes nothing: call finish() first.
    ~ResultHolder();
    ResultHolder(const ResultHolder&) = delete;
    ResultHolder& operator=(const ResultHolder&) = delete;

    // Appends p (taking ownership) with an empty post-processor list.
    void push_back(ProcessResult* p);
    // Attaches q (taking ownership) to the processor pushed last. Without any processor q is
    // deleted and ovra::Exception is thrown at "ResultHolder::push2last()".
    void push2last(PostProcessResult* q);
    // Offers d to every processor in order; true.
    bool operator()(const DetectInfo& d);
    // Clears every processor.
    void clear();
    // For each processor in order: its doit(), then each of its post-processors' write() with
    // the processor's whole list. Exceptions propagate at once.
    void write(std::string image);
    // The chain listing: "Operations on results :: ", then per processor "Processor " + its
    // text and per post-processor "  PostProcessor: " + its text, each line flushed.
    void print(std::ostream& os) const;
    // End of the run, before destruction: finish() of every post-processor and processor, in
    // deletion order. Every output is attempted even when one fails; the first failure is then
    // rethrown.
    void finish();

    const std::list<std::unique_ptr<ProcessResult>>& processors() const { return procs; }

private:
    std::list<std::unique_ptr<ProcessResult>> procs;
    std::list<std::list<std::unique_ptr<PostProcessResult>>> posts;
};

}  // namespace ovra

#endif
