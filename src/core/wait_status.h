// How a child process ended, in the words the launcher logs.
#pragma once

#include "core/error.h"

namespace ov {

// For a status from waitpid: none for exit code 0, "exit status 3", or "signal: aborted" with
// " (core dumped)" when a core was written.
Error waitStatusError(int status);

}  // namespace ov
