/*
 * Runs jobs on several threads while the calling thread follows them. Workers draw job numbers
 * from one shared counter, and each change bumps a count under the run's mutex and wakes the
 * follower. The call returns only after every thread is joined.
 */
#include "transfer/connection_pool.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace ov {

void TransferRun::stop() {
    stop_ = true;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Bumped under the lock so that the follower cannot miss it between testing the count and
        // going to sleep.
        ++changes_;
    }
    moved_.notify_all();
}

void TransferRun::add(int64_t n) {
    bytes_ += n;
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++changes_;
    }
    moved_.notify_all();
}

Error runOnConnections(size_t count, size_t connections, TransferRun& run,
                       const std::function<Error(size_t job)>& work,
                       const std::function<Error(bool finished)>& follow) {
    std::atomic<size_t> next{0};
    Error first;  // under run.mu_
    // Three jobs on eight connections start three threads. No jobs still start one, which ends at
    // once and lets the follower have its finished call.
    size_t running = std::clamp<size_t>(connections, 1, std::max<size_t>(count, 1));
    auto worker = [&] {
        for (size_t job = next++; job < count && !run.stopped(); job = next++) {
            Error e = work(job);
            if (!e) continue;
            {
                std::lock_guard<std::mutex> lock(run.mu_);
                if (!first) first = std::move(e);
            }
            run.stop();
            break;
        }
        {
            std::lock_guard<std::mutex> lock(run.mu_);
            --running;
            ++run.changes_;
        }
        run.moved_.notify_all();
    };
    std::vector<std::thread> threads;
    for (size_t i = running; i > 0; --i) threads.emplace_back(worker);

    Error followed;
    for (uint64_t seen = 0;;) {
        bool finished;
        {
            std::unique_lock<std::mutex> lock(run.mu_);
            run.moved_.wait_for(lock, std::chrono::milliseconds(100),
                                [&] { return run.changes_ != seen; });
            seen = run.changes_;
            // Read under the lock that guards the workers' countdown, so the finished call comes
            // after the last job's work.
            finished = running == 0;
        }
        // A failed follower is not called again, but the loop goes on until the workers have
        // ended.
        if (follow && !followed) {
            followed = follow(finished);
            if (followed) run.stop();
        }
        if (finished) break;
    }
    for (std::thread& t : threads) t.join();
    if (followed) return followed;
    return first;
}

}  // namespace ov
