/*
 * Wraps a progress callback in a closure that drops reports arriving too soon after the last one
 * it forwarded.
 */
#include "session/throttle.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ov {
namespace {

struct ThrottleState {
    std::mutex mu;
    std::optional<std::chrono::steady_clock::time_point> last;
};

}  // namespace

ProgressFunc throttleProgress(std::chrono::milliseconds interval, ProgressFunc report,
                              SteadyNow now) {
    // Held by shared_ptr because a mutex cannot be copied: copies of the returned closure share
    // one limit and one lock.
    auto state = std::make_shared<ThrottleState>();
    return [state, interval, report = std::move(report), now = std::move(now)](int64_t done,
                                                                               int64_t total) {
        std::lock_guard<std::mutex> lock(state->mu);
        const auto t = now();
        if (done < total && state->last && t - *state->last < interval) return;
        state->last = t;
        if (report) report(done, total);
    };
}

}  // namespace ov
