// The one pool of connections: every download that uses several connections at once (the slices
// of one large file, the runs of a streamed install) hands its jobs to runOnConnections. The pool
// owns the threads, the one stop flag and the one count of bytes received; whoever follows the
// transfer (progress, a saved record, digests in order) does so on the calling thread, so none of
// that needs to be safe across threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/error.h"

namespace ov {

// What the jobs of one run share.
class TransferRun {
  public:
    // The flag every job's requests watch (RangeAsk::stop): set once a job fails or the follower
    // does, and the remaining jobs end without starting anything new.
    const std::atomic<bool>& stopFlag() const { return stop_; }
    bool stopped() const { return stop_.load(); }
    void stop();

    // Counts n more bytes received (negative: bytes taken back because they come again) and
    // wakes the follower.
    void add(int64_t n);
    int64_t bytes() const { return bytes_.load(); }

  private:
    friend Error runOnConnections(size_t, size_t, TransferRun&, const std::function<Error(size_t)>&,
                                  const std::function<Error(bool)>&);
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> bytes_{0};
    std::mutex mu_;
    std::condition_variable moved_;
    uint64_t changes_ = 0;  // under mu_: bumped by add and by a job's end
};

// Runs jobs 0..count-1 over up to connections threads (at least one), each thread taking the
// next job not yet started. The first job to fail stops the run; its error is returned, and
// jobs not started by then are left. follow (when given) runs on the calling thread whenever the
// count moves (and at least every tenth of a second), and once more with finished set after the
// last job ended; its error stops the run too and comes before any job's.
Error runOnConnections(size_t count, size_t connections, TransferRun& run,
                       const std::function<Error(size_t job)>& work,
                       const std::function<Error(bool finished)>& follow = {});

}  // namespace ov
