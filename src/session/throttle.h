// Rate limiting for download progress, so a fast transfer does not repaint the window for every
// chunk it receives.
#pragma once

#include <chrono>
#include <functional>

#include "core/progress.h"

namespace ov {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Forwards a report to report at most once per interval. The first report and every report
// with done >= total (the completing one, and all of them when no total was announced) always
// pass; a dropped report is never delivered later. The returned function holds its own mutex
// while report runs, so report may take the session lock but must never be called with it held.
ProgressFunc throttleProgress(std::chrono::milliseconds interval, ProgressFunc report,
                              SteadyNow now = std::chrono::steady_clock::now);

}  // namespace ov
