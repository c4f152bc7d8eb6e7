// Descriptions of the signals that can end a game, for "signal: ..." messages.
#pragma once

#include <string>

namespace ov {

// The signal's description in lower case ("killed", "terminated", "segmentation fault"),
// the same text on every system; abbreviations keep their case ("CPU time limit exceeded").
// A signal without a description is "signal N".
std::string signalText(int sig);

}  // namespace ov
