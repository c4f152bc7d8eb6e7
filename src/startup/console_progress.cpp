/*
 * Draws a download's progress as one terminal line, rewritten in place. The closure from callback
 * stamps each report with the current time; report averages the speed since the download began and
 * has line format the text. That closure holds a bare this, so the object must outlive it.
 */
#include "startup/console_progress.h"

#include <unistd.h>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"

namespace ov {

namespace {

// Back to column one, then erase to the end of the line, so a shorter text leaves no tail of a
// longer one.
constexpr const char* kEraseLine = "\r\x1b[K";

// A terminal that went away is no reason to stop a download.
void draw(int fd, const std::string& s) { (void)writeAll(fd, s.data(), s.size(), "terminal"); }

std::string clockText(int64_t seconds) {
    if (seconds >= 3600) {
        return strformat("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                         static_cast<long long>(seconds / 60 % 60),
                         static_cast<long long>(seconds % 60));
    }
    return strformat("%lld:%02lld", static_cast<long long>(seconds / 60),
                     static_cast<long long>(seconds % 60));
}

}  // namespace

ConsoleProgress::ConsoleProgress(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

ConsoleProgress::~ConsoleProgress() { clear(); }

ProgressFunc ConsoleProgress::callback() {
    if (!terminal_) return nullptr;
    return [this](int64_t done, int64_t total) { report(done, total, Clock::now()); };
}

std::string ConsoleProgress::line(int64_t done, int64_t total, double bytesPerSecond) {
    std::string speed = humanBytes(static_cast<int64_t>(bytesPerSecond)) + "/s";
    if (total <= 0) return strformat("  %s  %s", humanBytes(done).c_str(), speed.c_str());
    int percent = static_cast<int>(done * 100 / total);
    std::string left = "--:--";
    // Below 1 byte/s the estimate stays at dashes, which also rules out dividing by zero. With
    // 3000 bytes left at 40 bytes/s it is 75 seconds, shown as 1:15.
    if (bytesPerSecond >= 1 && done <= total) {
        left = clockText(static_cast<int64_t>(static_cast<double>(total - done) / bytesPerSecond));
    }
    return strformat("  %3d%%  %s / %s  %s  %s left", percent, humanBytes(done).c_str(),
                     humanBytes(total).c_str(), speed.c_str(), left.c_str());
}

void ConsoleProgress::report(int64_t done, int64_t total, Clock::time_point now) {
    if (!terminal_) return;
    std::lock_guard<std::mutex> lock(mu_);
    // A count that goes back is a new download (or one that started over): measure afresh.
    if (!started_ || done < lastDone_) {
        started_ = true;
        startDone_ = done;
        start_ = now;
        // The default time point stands for "not drawn yet", so the first report skips the redraw
        // interval.
        lastDraw_ = Clock::time_point();
    }
    lastDone_ = done;
    if (total > 0 && done >= total) {
        // A finished download erases its line; resetting started_ makes the next report begin a
        // new measurement even if its count is no lower.
        clearLocked();
        started_ = false;
        return;
    }
    if (lastDraw_ != Clock::time_point() && now - lastDraw_ < kRedrawEvery) return;
    lastDraw_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double speed = seconds > 0 ? static_cast<double>(done - startDone_) / seconds : 0;
    draw(fd_, kEraseLine + line(done, total, speed));
    shown_ = true;
}

void ConsoleProgress::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    clearLocked();
    started_ = false;
}

// The caller holds mu_, which must not be locked again here.
void ConsoleProgress::clearLocked() {
    if (!shown_) return;
    draw(fd_, kEraseLine);
    shown_ = false;
}

}  // namespace ov
