// A program that kills itself with SIGABRT as soon as it starts, as a launcher built against a
// library this system lacks can look. No core file is written.
#include <sys/resource.h>

#include <cstdlib>

int main() {
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    std::abort();
}
