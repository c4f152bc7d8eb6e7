// Runs a program as a child process for the end-to-end tests: a chosen environment (nothing
// inherited), a chosen working folder, SIGPIPE at its default whatever this process does with
// it, standard input on /dev/null, and standard output and error into files, so that processes the
// child leaves running (the game) can never hold a pipe open and stall the test.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ov::testing {

struct ProcessSpec {
    std::string program;
    std::vector<std::string> args;  // after the program's own name
    std::map<std::string, std::string> env;
    std::string cwd;
    std::string stdoutPath, stderrPath;
    int stdoutFd = -1;  // when set, standard output is this descriptor instead of stdoutPath
    std::chrono::seconds limit{90};
};

struct ProcessResult {
    int exitCode = -1;  // -1: ended by a signal; -2: killed after the time limit; -3: not started
    std::string out, err;
};

// Starts the process and waits for it (bounded by proc.limit).
ProcessResult runProcess(const ProcessSpec& proc);

// The two halves, for processes a test talks to while they run: the pid (or -1), and the exit
// code as in ProcessResult.
int startProcess(const ProcessSpec& proc);
int waitProcess(int pid, std::chrono::seconds limit);

}  // namespace ov::testing
