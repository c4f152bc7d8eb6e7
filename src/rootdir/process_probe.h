// What the system tells about another process, for the running-game check: a pid alone may have
// been given to another program since, so the check also looks at what runs under it and when
// it started.
#pragma once

#include <string>

namespace ov {

struct ProcessFacts {
    bool alive = false;  // the process exists and is not a zombie waiting to be reaped
    std::string exe;     // the executable it runs now, links resolved; "" when not told
    // When it started, as an opaque text that stays the same for the process's whole life
    // (exec included) and differs for a later process given the same pid; "" when not told.
    std::string started;
};

ProcessFacts probeProcess(long pid);

}  // namespace ov
