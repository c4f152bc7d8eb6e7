/*
 * Tests the status with the wait macros in turn, normal exit first, then death by signal, and
 * reports any other status as raw hex.
 */
#include "core/wait_status.h"

#include <sys/wait.h>

#include <string>

#include "core/format.h"
#include "core/signal_text.h"

namespace ov {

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
    // A stopped child ends up here: stop signal 17 gives 0x117f.
    return errorf("wait status %#x", static_cast<unsigned>(status));
}

}  // namespace ov
