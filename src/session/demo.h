// The patch notes the scripted demo shows.
#pragma once

#include <string>

namespace ov {

// Four paragraphs: a greeting, a line of flavour, three "• " feature lines, a call to press PLAY.
std::string demoNews();

}  // namespace ov
