#ifndef RAVELO_ORDEREDWORK_H
#define RAVELO_ORDEREDWORK_H

// Jobs run on worker threads and on the caller's thread while it waits for a result, each
// thread with a context of its own (a descriptor pipeline and its scorer hold the state of the
// image level they work on); the caller takes the results in the order it submitted the jobs,
// so that whatever it writes is the same for any thread count.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ovra/threadstart.h"

template <class Context>
class OrderedWork {
public:
    // A job: runs on some worker with that worker's context; an exception it throws is
    // rethrown to the caller when its turn to be taken comes.
    using Job = std::function<void(Context&)>;
    // Runs in the caller's thread, in submission order, after its job has finished.
    using Take = std::function<void()>;

    // contexts: one per thread (at least one): the first is the caller's, each other one a
    // worker's. With one context every job runs at submission in the caller's thread; with
    // more, the caller runs waiting jobs whenever it waits for the oldest result (so that n
    // contexts keep n threads busy, not n + 1). At most `ahead` jobs (at least the thread
    // count) run or wait ahead of the oldest job not yet taken.
    // A worker that cannot be started (the system refuses another thread) is left out: the
    // jobs then run on the threads there are (on the caller alone when none could be started),
    // as threads() tells.
    OrderedWork(std::vector<std::unique_ptr<Context>> contexts, std::size_t ahead)
        : contexts(std::move(contexts)), ahead(std::max(ahead, this->contexts.size())) {
        workers.reserve(this->contexts.size());
        for (std::size_t t = 1; t < this->contexts.size(); ++t)
            if (!ovra::startThread(workers, [this, t]() { work(*this->contexts[t]); })) break;
    }

    // Makes a worker's context, on that worker's thread.
    using Make = std::function<std::unique_ptr<Context>()>;

    // As above with first as the caller's context and `workers` workers, each of which makes
    // its own context with make when it starts: the contexts are made at once, on their own
    // threads, while the caller goes on. An exception from make is rethrown to the caller by
    // the next submit or drain (the jobs still run, on the caller and the other workers).
    OrderedWork(std::unique_ptr<Context> first, std::size_t workers, Make make, std::size_t ahead)
        : make(std::move(make)), ahead(std::max(ahead, workers + 1)) {
        contexts.resize(workers + 1);
        contexts[0] = std::move(first);
        this->workers.reserve(workers);
        for (std::size_t t = 1; t < contexts.size(); ++t) {
            const bool started = ovra::startThread(this->workers, [this, t]() {
                try {
                    contexts[t] = this->make();
                } catch (...) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!failed) failed = std::current_exception();
                }
                if (contexts[t]) work(*contexts[t]);
            });
            if (!started) break;
        }
    }

    // Stops the workers after the jobs already started (results not taken are dropped).
    ~OrderedWork() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            queue.clear();
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // The threads the jobs run on: the caller and the workers that were started.
    std::size_t threads() const { return workers.size() + 1; }

    // Submits a job (may be empty: only take runs) whose take runs once every earlier take has
    // run; first takes the oldest results while too many jobs are ahead. Rethrows the first
    // failed job's exception in turn (its take does not run).
    void submit(Job job, Take take) {
        rethrowFailedMake();
        auto item = std::make_shared<Item>();
        item->take = std::move(take);
        if (!job) {
            item->done = true;
        } else if (workers.empty()) {
            try {
                job(*contexts[0]);
            } catch (...) {
                item->error = std::current_exception();
            }
            item->done = true;
        } else {
            item->job = std::move(job);
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(item);
        }
        pending.push_back(item);
        wake.notify_one();
        while (pending.size() > ahead) takeOldest();
    }

    // Runs part(0) .. part(parts - 1) at once on this thread and every worker that is free or
    // becomes free before they are all started (ahead of the jobs waiting), and returns when all
    // have run: for short work that the jobs submitted next depend on. Rethrows the first
    // exception a part threw (the other parts still run). Nothing is taken.
    void spread(int parts, const std::function<void(int)>& part) {
        if (parts <= 0) return;
        auto state = std::make_shared<Spread>();
        state->parts = parts;
        state->part = &part;
        if (!workers.empty()) {
            const int helpers = std::min<int>(parts - 1, static_cast<int>(workers.size()));
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (int k = 0; k < helpers; ++k) {
                    auto item = std::make_shared<Item>();
                    // A helper that starts after every part was started runs none and never
                    // touches part (which may then be gone).
                    item->job = [state](Context&) { state->run(); };
                    queue.push_front(item);
                }
            }
            wake.notify_all();
        }
        state->run();
        std::unique_lock<std::mutex> lock(state->mutex);
        state->allDone.wait(lock, [&]() { return state->done == state->parts; });
        if (state->error) std::rethrow_exception(state->error);
    }

    // Takes every result still pending, in order.
    void drain() {
        rethrowFailedMake();
        while (!pending.empty()) takeOldest();
    }

private:
    // The parts of one spread: each participant starts the next part not yet started.
    struct Spread {
        int parts = 0;
        const std::function<void(int)>* part = nullptr;
        std::atomic<int> next{0};
        std::mutex mutex;
        std::condition_variable allDone;
        int done = 0;  // parts finished, under mutex
        std::exception_ptr error;

        void run() {
            for (int k = next++; k < parts; k = next++) {
                std::exception_ptr failed;
                try {
                    (*part)(k);
                } catch (...) {
                    failed = std::current_exception();
                }
                std::lock_guard<std::mutex> lock(mutex);
                if (failed && !error) error = failed;
                if (++done == parts) allDone.notify_all();
            }
        }
    };

    struct Item {
        Job job;
        Take take;
        bool done = false;
        std::exception_ptr error;
    };

    // Rethrows the first exception of make, once.
    void rethrowFailedMake() {
        std::exception_ptr error;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failed || failureReported) return;
            failureReported = true;
            error = failed;
        }
        std::rethrow_exception(error);
    }

    void work(Context& context) {
        for (;;) {
            std::shared_ptr<Item> item;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this]() { return stopping || !queue.empty(); });
                if (stopping) return;
                item = queue.front();
                queue.pop_front();
            }
            run(*item, context);
        }
    }

    // Runs a job taken from the queue and marks it done.
    void run(Item& item, Context& context) {
        std::exception_ptr error;
        try {
            item.job(context);
        } catch (...) {
            error = std::current_exception();
        }
        // The job and whatever it holds are released on this thread.
        item.job = Job();
        {
            std::lock_guard<std::mutex> lock(mutex);
            item.error = error;
            item.done = true;
        }
        finished.notify_all();
    }

    // Waits for the oldest job, running waiting jobs on the caller's context meanwhile, and
    // takes it.
    void takeOldest() {
        std::shared_ptr<Item> item = pending.front();
        pending.pop_front();
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!item->done) {
                if (!workers.empty() && !queue.empty()) {
                    std::shared_ptr<Item> next = queue.front();
                    queue.pop_front();
                    lock.unlock();
                    run(*next, *contexts[0]);
                    lock.lock();
                } else {
                    finished.wait(lock);
                }
            }
        }
        if (item->error) std::rethrow_exception(item->error);
        if (item->take) item->take();
    }

    // contexts[t] is written only by worker t (before its first job) when the workers make
    // their own.
    std::vector<std::unique_ptr<Context>> contexts;
    Make make;
    std::size_t ahead;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<std::shared_ptr<Item>> queue;    // submitted, not yet started
    std::deque<std::shared_ptr<Item>> pending;  // submitted, not yet taken (caller only)
    bool stopping = false;
    std::exception_ptr failed;     // the first exception of make
    bool failureReported = false;  // whether it was rethrown
};

#endif
