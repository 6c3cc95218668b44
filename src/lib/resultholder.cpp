// The code of ovra/resultholder.h: the records of one image that a result processor accepts.

#include "ovra/resultholder.h"

#include <exception>
#include <limits>

#include "ovra/exception.h"

namespace ovra {

ProcessResult::~ProcessResult() = default;

void ProcessResult::doit() {}

// ResultHolder::clear() calls this on every processor, so records and the accepted count start
// from zero for each image.
void ProcessResult::clear() {
    results.clear();
    acceptedCount = 0;
}

// The base processor keeps every record it is offered and always reports acceptance.
bool ProcessResult::operator()(const DetectInfo& d) {
    append(d);
    return true;
}

std::string ProcessResult::toString() {
    return "Process Result";
}

void ProcessResult::finish() {}

bool Th_ProcessResult::test(const DetectInfo& d) {
    // A long run may offer more windows than an int counts: the count then stays at its
    // largest value (an overflow would be undefined).
    if (offeredCount < std::numeric_limits<int>::max()) ++offeredCount;
    // A nonzero flag keeps scores strictly above the threshold; zero keeps scores strictly below
    // it. A score equal to the threshold is never kept. With threshold 1.0 and flag set, 1.5 is
    // kept and 1.0 is dropped.
    const bool accept = flag ? d.score > threshold : d.score < threshold;
    if (accept) append(d);
    return accept;
}

bool Th_ProcessResult::operator()(const DetectInfo& d) {
    return test(d);
}

std::string Th_ProcessResult::toString() {
    return "Threshold Process Result";
}

Hist_ProcessResult::Hist_ProcessResult(const std::string& histFile, float threshold, int flag,
                                       float lo, float range, float width)
    : Th_ProcessResult(threshold, flag), HistProcessor(histFile, lo, range, width) {}

Hist_ProcessResult::~Hist_ProcessResult() = default;

// The histogram counts every offered score, accepted or not, before the threshold test decides on
// the record.
bool Hist_ProcessResult::operator()(const DetectInfo& d) {
    HistProcessor::operator()(d.score);
    return test(d);
}

std::string Hist_ProcessResult::toString() {
    return "Histogram Process Result";
}

// Counts are saved only here, so the histogram file reflects everything offered before finish().
void Hist_ProcessResult::finish() {
    saveCounts();
}

PostProcessResult::~PostProcessResult() = default;

std::string PostProcessResult::toString() {
    return "Post Process Result";
}

void PostProcessResult::finish() {}

// push_back() grows posts and procs together, so q stays in step with p. Each processor's post
// processors are released before the processor itself.
ResultHolder::~ResultHolder() {
    auto q = posts.begin();
    for (auto p = procs.begin(); p != procs.end(); ++p, ++q) {
        for (auto& pp : *q) pp.reset();
        p->reset();
    }
}

void ResultHolder::push_back(ProcessResult* p) {
    // Ownership is taken first, so p is deleted even if emplace_back() throws. The empty post list
    // is added before the processor, so posts is never shorter than procs.
    std::unique_ptr<ProcessResult> owned(p);
    posts.emplace_back();
    procs.push_back(std::move(owned));
}

void ResultHolder::push2last(PostProcessResult* q) {
    std::unique_ptr<PostProcessResult> owned(q);
    // Post processors attach to the most recently pushed processor. When none exists, the throw
    // leaves q to be freed by owned.
    if (posts.empty())
        throw Exception("ResultHolder::push2last()",
                        "No processor to attach the post processor to");
    posts.back().push_back(std::move(owned));
}

bool ResultHolder::operator()(const DetectInfo& d) {
    // Every processor sees each record; their accept results are ignored.
    for (auto& p : procs) (*p)(d);
    return true;
}

void ResultHolder::clear() {
    for (auto& p : procs) p->clear();
}

void ResultHolder::write(std::string image) {
    auto q = posts.begin();
    for (auto p = procs.begin(); p != procs.end(); ++p, ++q) {
        (*p)->doit();
        const std::list<DetectInfo>& l = (*p)->list();
        for (auto& pp : *q) pp->write(l.begin(), l.end(), image);
    }
}

void ResultHolder::print(std::ostream& os) const {
    os << "Operations on results :: " << std::endl;
    auto q = posts.begin();
    for (auto p = procs.begin(); p != procs.end(); ++p, ++q) {
        os << "Processor " << (*p)->toString() << std::endl;
        for (auto& pp : *q) os << "  PostProcessor: " << pp->toString() << std::endl;
    }
}

// Every post processor and processor gets its finish() call even after an earlier one throws, post
// processors before their processor. Only the first exception is rethrown, once all have run.
void ResultHolder::finish() {
    std::exception_ptr first;
    auto attempt = [&first](auto& obj) {
        try {
            obj->finish();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    auto q = posts.begin();
    for (auto p = procs.begin(); p != procs.end(); ++p, ++q) {
        for (auto& pp : *q) attempt(pp);
        attempt(*p);
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace ovra
