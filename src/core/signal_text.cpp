#include "core/signal_text.h"

#include <signal.h>

namespace ov {
namespace {

// Our own table rather than the C library's, whose texts and functions differ between systems.
struct SignalName {
    int sig;
    const char* text;
};

constexpr SignalName kSignals[] = {
    {SIGHUP, "hangup"},
    {SIGINT, "interrupt"},
    {SIGQUIT, "quit"},
    {SIGILL, "illegal instruction"},
    {SIGTRAP, "trace/breakpoint trap"},
    {SIGABRT, "aborted"},
    {SIGBUS, "bus error"},
    {SIGFPE, "floating point exception"},
    {SIGKILL, "killed"},
    {SIGUSR1, "user defined signal 1"},
    {SIGSEGV, "segmentation fault"},
    {SIGUSR2, "user defined signal 2"},
    {SIGPIPE, "broken pipe"},
    {SIGALRM, "alarm clock"},
    {SIGTERM, "terminated"},
    {SIGCHLD, "child exited"},
    {SIGCONT, "continued"},
    {SIGSTOP, "stopped (signal)"},
    {SIGTSTP, "stopped"},
    {SIGTTIN, "stopped (tty input)"},
    {SIGTTOU, "stopped (tty output)"},
    {SIGURG, "urgent I/O condition"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "file size limit exceeded"},
    {SIGVTALRM, "virtual timer expired"},
    {SIGPROF, "profiling timer expired"},
    {SIGWINCH, "window changed"},
    {SIGIO, "I/O possible"},
    {SIGSYS, "bad system call"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "stack fault"},
#endif
#ifdef SIGPWR
    {SIGPWR, "power failure"},
#endif
#ifdef SIGEMT
    {SIGEMT, "EMT trap"},
#endif
#ifdef SIGINFO
    {SIGINFO, "information request"},
#endif
};

}  // namespace

std::string signalText(int sig) {
    for (const SignalName& s : kSignals) {
        if (s.sig == sig) return s.text;
    }
    return "signal " + std::to_string(sig);
}

}  // namespace ov
