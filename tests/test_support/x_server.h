// A private X server for tests that show real windows: Xvfb on a display number it picks
// itself, stopped when the test ends, plus small helpers that run X tools (xdotool,
// ImageMagick's import) against it. Tests skip when the programs are not installed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace ov {

inline bool onPath(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// "DISPLAY=:n " for a named display, so one command can target it; empty keeps the
// environment's.
inline std::string displayPrefix(const std::string& display) {
    return display.empty() ? "" : "DISPLAY=" + display + " ";
}

// The screen's colour at (x, y) as "r,g,b", or "?" when it cannot be read.
inline std::string screenPixel(int x, int y, const std::string& display = "") {
    std::string txt =
        commandOutput(displayPrefix(display) + "import -window root -crop 1x1+" +
                      std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    size_t open = txt.find('(', txt.find('\n'));
    size_t close = txt.find(')', open);
    if (open == std::string::npos || close == std::string::npos) return "?";
    std::string compact;
    for (char c : txt.substr(open + 1, close - open - 1)) {
        if (c != ' ') compact += c;
    }
    return compact;
}

class XServer {
  public:
    // Xvfb chooses a free display number and writes it to a pipe once it accepts clients, so
    // tests running side by side never share or race for a display.
    XServer(int width, int height) : width_(width), height_(height) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // Without -noreset the server starts over each time its last client leaves, and a
        // client that connects meanwhile (the launcher, while xdotool polls for its window on a
        // loaded machine) is turned away: "x11 not available".
        std::vector<const char*> argv = {"Xvfb",     "-displayfd",   fd.c_str(),  "-screen",
                                         "0",        screen.c_str(), "-nolisten", "tcp",
                                         "-noreset", nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        const bool spawned =
            posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char**>(argv.data()), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (spawned) pid_ = pid;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Bounded: a server that has not started within 20 s is treated as missing.
        while (spawned && ::poll(&p, 1, 20000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Runs a shell command against this server and returns its standard output.
    std::string run(const std::string& command) const {
        return commandOutput(displayPrefix(display_) + command);
    }
    std::string pixel(int x, int y) const { return screenPixel(x, y, display_); }

  private:
    int width_, height_;
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace ov
