#include "core/signal_text.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>

namespace ov {
namespace {

// The launcher's own table must read as glibc's descriptions have read in its messages: first
// letter lowered, abbreviations such as "CPU" and "I/O" left alone.
TEST(SignalText, MatchesTheCLibraryDescriptions) {
    int described = 0;
    for (int sig = 1; sig < SIGRTMIN; ++sig) {
        const char* d = ::sigdescr_np(sig);
        if (d == nullptr) continue;
        std::string want = d;
        if (want.size() >= 2 && want[0] >= 'A' && want[0] <= 'Z' && want[1] >= 'a' &&
            want[1] <= 'z') {
            want[0] = char(want[0] - 'A' + 'a');
        }
        EXPECT_EQ(signalText(sig), want) << "signal " << sig;
        ++described;
    }
    EXPECT_GE(described, 31);  // every classic signal was compared
}

TEST(SignalText, SignalsWithoutADescriptionGoByNumber) {
    for (int sig : {0, SIGRTMIN, SIGRTMAX, 1000}) {
        EXPECT_EQ(signalText(sig), "signal " + std::to_string(sig));
    }
}

}  // namespace
}  // namespace ov
