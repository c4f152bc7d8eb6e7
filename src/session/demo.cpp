// The scripted demo: the screens of a start-up with an update, driven by a timer instead of
// the network. It touches no file and writes no log line, so it is safe to run anywhere.
#include "session/demo.h"

#include <thread>

#include "core/format.h"
#include "core/strings.h"
#include "session/app.h"

namespace ov {
namespace {

constexpr const char* kDemoNews = R"(
Welcome back to the tower, climber.

The first floor wakes before you do: embers drift up the stairwell, and the Warden of the Ash Gate waits where the old bridge fell.

• Patch notes, download progress and Play, all in one window
• Four-player raids with matchmaking for any mix of the six classes
• Solo climbs with AI companions that learn your party's role

Gather your party and press PLAY when you are ready.
)";

}  // namespace

std::string demoNews() { return trimSpace(kDemoNews); }

void App::bootDemo() {
    patch([](SessionView& v) {
        v.NewsTitle = "Patch notes — demo";
        v.NewsBody = demoNews();
        v.Status = "Fetching latest build";
        v.RemoteVersion = "v1.0.5";
        v.LocalVersion = "v1.0.4";
        v.Progress = 0;
        v.ProgressLabel = "Preparing…";
        v.Busy = true;
    });
    std::this_thread::sleep_for(timing.demoIntro);

    for (int p = 0; p <= 100; p += 4) {
        if (quit.load()) return;
        patch([p](SessionView& v) {
            v.Progress = static_cast<double>(p) / 100.0;
            v.ProgressLabel = strformat("Updating game  %d%%", p);
            v.Status = "Downloading";
        });
        std::this_thread::sleep_for(timing.demoStep);
    }

    patch([](SessionView& v) {
        v.Progress = 1;
        v.ProgressLabel = "Ready";
        v.Status = "Game is up to date";
        v.LocalVersion = "v1.0.5";
        v.PlayEnabled = true;
        v.PlayLabel = "PLAY";
        v.Busy = false;
        v.LogLine = "Demo mode — PLAY launches the installed client if present";
    });
}

}  // namespace ov
