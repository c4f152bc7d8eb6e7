// The process-wide log: standard output, plus "launcher.log" in the root folder once setupLog
// has opened it. Lines carry no time stamp, level or prefix. Safe to call from any thread:
// each line is formatted whole and handed to each destination in one write.
#pragma once

#include <string>
#include <string_view>

namespace ov {

// Opens (creating, 0644, appending) "launcher.log" in root. A failure leaves the log on
// standard output alone and is not reported, except when launcher.log is a symbolic link (never
// followed) or not a plain file: then one line on standard output says why and what to do.
void setupLog(const std::string& root);

// Formats one line, adds a line feed, and writes it.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes text as it is (the caller supplies any line feed) to every destination of the log.
void logWrite(std::string_view text);
// Whether the log file is open, i.e. the sink is more than standard output.
bool logFileOpen();

// Ends the process now with the given code: streams are flushed, but no static destructor
// or atexit handler runs, so background threads are simply abandoned.
[[noreturn]] void exitProcess(int code);

// For tests: redirect the standard-output side of the log to another descriptor and forget
// the log file. Not used by the launcher itself.
void resetLogForTesting(int stdoutFd);

}  // namespace ov
