#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "core/fsutil.h"
#include "rootdir/process_probe.h"

namespace ov {

ProcessFacts probeProcess(long pid) {
    ProcessFacts facts;
    if (pid <= 0) return facts;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return facts;
    const std::string dir = "/proc/" + std::to_string(pid);
    // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so
    // the fields are counted from the last ')'. The start time is field 22, in clock ticks
    // since boot.
    Result<std::string> stat = readFile(dir + "/stat");
    if (stat) {
        const size_t close = stat->rfind(')');
        if (close != std::string::npos) {
            std::istringstream fields(stat->substr(close + 1));
            std::string field;
            std::string state;
            for (int n = 3; n <= 22 && fields >> field; ++n) {
                if (n == 3) state = field;
                if (n == 22) facts.started = field;
            }
            // A zombie has ended; only its exit status waits for its parent.
            facts.alive = state != "Z" && state != "X" && state != "x";
        }
    } else {
        facts.alive = true;  // no /proc to ask: kill(2) said it exists
    }
    if (!facts.alive) facts.started.clear();
    char buf[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0 && facts.alive) facts.exe.assign(buf, static_cast<size_t>(n));
    return facts;
}

}  // namespace ov
