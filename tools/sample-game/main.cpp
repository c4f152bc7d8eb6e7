// A stand-in game for trying the launcher: prints one line and stays running for a while, so
// the launcher's start-up watch sees a game that started.
//
//   OrrinVale [seconds]
//
// The launcher starts the game without arguments, so the time can also come from the
// environment: ORRIN_VALE_SAMPLE_SECONDS (default 30). ORRIN_VALE_SAMPLE_EXIT sets the exit
// code, which together with 0 seconds gives a game that fails at once.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

long numberFrom(const char* text, long fallback) {
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    return (end != text && *end == '\0' && v >= 0) ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = numberFrom(std::getenv("ORRIN_VALE_SAMPLE_SECONDS"), 30);
    if (argc > 1) seconds = numberFrom(argv[1], seconds);
    long exitCode = numberFrom(std::getenv("ORRIN_VALE_SAMPLE_EXIT"), 0);

    char cwd[4096];
    std::printf("Orrin Vale: the tower awaits\n");
    if (::getcwd(cwd, sizeof cwd) != nullptr) std::printf("Orrin Vale: running in %s\n", cwd);
    std::fflush(stdout);

    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return int(exitCode & 0xff);
}
