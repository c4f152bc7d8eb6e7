// The console's download progress, for people watching a terminal: one line on standard error,
// redrawn in place ("\r" and erase to the end of the line), with percent, bytes done and total,
// speed and time left. Drawn only when the stream is a terminal, at most five times a second,
// and erased when a download reaches its total or the session says it ended. It never goes to
// the log, so the log and standard output read exactly as without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/progress.h"

namespace ov {

class ConsoleProgress {
  public:
    using Clock = std::chrono::steady_clock;
    // Shortest time between two redraws.
    static constexpr std::chrono::milliseconds kRedrawEvery{200};

    // Draws on fd when it is a terminal; otherwise every call does nothing.
    explicit ConsoleProgress(int fd);
    ~ConsoleProgress();
    ConsoleProgress(const ConsoleProgress&) = delete;
    ConsoleProgress& operator=(const ConsoleProgress&) = delete;

    // The callback to hand to a download; empty when nothing would be drawn.
    ProgressFunc callback();
    void report(int64_t done, int64_t total, Clock::time_point now);
    // Erases the line if one is shown.
    void clear();

    // The line's text: "  45%  12.3 MB / 27.1 MB  3.2 MB/s  0:05 left"; without a total, the
    // bytes and the speed only.
    static std::string line(int64_t done, int64_t total, double bytesPerSecond);

  private:
    void clearLocked();

    int fd_;
    bool terminal_;
    std::mutex mu_;
    bool shown_ = false;
    bool started_ = false;  // a download is being measured
    int64_t lastDone_ = 0, startDone_ = 0;
    Clock::time_point start_, lastDraw_;
};

}  // namespace ov
