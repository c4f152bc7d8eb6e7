#include <sys/auxv.h>
#include <unistd.h>

#include "startup/environment.h"

namespace ov {

std::string reportedExecutablePath() {
    // The name the process was executed by, as the kernel recorded it: links are not resolved,
    // and a relative start such as ./orrin-vale-launcher stays relative.
    if (auto fn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); fn != nullptr && *fn) {
        return fn;
    }
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace ov
