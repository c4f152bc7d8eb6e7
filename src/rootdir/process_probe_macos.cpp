/*
 * Tells whether a process lives, when it started and what it runs, by asking kill(2) first and
 * libproc for the rest.
 */
#include <libproc.h>
#include <signal.h>
#include <sys/proc.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <cerrno>

#include "rootdir/process_probe.h"

namespace ov {

ProcessFacts probeProcess(long pid) {
    ProcessFacts facts;
    if (pid <= 0) return facts;
    // Signal 0 delivers nothing; EPERM still proves that the process exists, under another user.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return facts;
    facts.alive = true;
    struct proc_bsdinfo info {};
    // The call returns the bytes filled in; on any other count the process stays alive with no
    // start time.
    if (::proc_pidinfo(static_cast<int>(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info) ==
        static_cast<int>(sizeof info)) {
        // A zombie has ended; only its exit status waits for its parent.
        if (info.pbi_status == SZOMB) {
            facts.alive = false;
            return facts;
        }
        // The microseconds are not zero-padded, so compare this text only for equality.
        facts.started =
            std::to_string(info.pbi_start_tvsec) + "." + std::to_string(info.pbi_start_tvusec);
    }
    char buf[PROC_PIDPATHINFO_MAXSIZE];
    const int n = ::proc_pidpath(static_cast<int>(pid), buf, sizeof buf);
    if (n > 0) facts.exe.assign(buf, static_cast<size_t>(n));
    return facts;
}

}  // namespace ov
