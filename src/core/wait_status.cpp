#include "core/wait_status.h"

#include <string.h>
#include <sys/wait.h>

#include <string>

#include "core/format.h"

namespace ov {
namespace {

// Signal descriptions as the system gives them, starting in lower case ("killed",
// "terminated") but leaving abbreviations such as "CPU time limit exceeded" alone.
std::string signalText(int sig) {
    const char* d = ::sigdescr_np(sig);
    if (d == nullptr) return "signal " + std::to_string(sig);
    std::string text = d;
    if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' &&
        !(text[1] >= 'A' && text[1] <= 'Z')) {
        text[0] = char(text[0] - 'A' + 'a');
    }
    return text;
}

}  // namespace

Error waitStatusError(int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        return code == 0 ? Error() : errorf("exit status %d", code);
    }
    if (WIFSIGNALED(status)) {
        std::string text = "signal: " + signalText(WTERMSIG(status));
        if (WCOREDUMP(status)) text += " (core dumped)";
        return Error(text);
    }
    return errorf("wait status %#x", static_cast<unsigned>(status));
}

}  // namespace ov
