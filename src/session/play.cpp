// The Play action: one launch at a time, shown on screen, closing the session once the game runs.
#include <thread>

#include "install/locate.h"
#include "launch/start_sequence.h"
#include "session/app.h"

namespace ov {

void App::play() {
    {
        std::lock_guard<std::mutex> lock(playMu);
        if (playing || quit.load()) return;
        playing = true;
    }

    patch([](SessionView& v) {
        v.PlayEnabled = false;
        v.Busy = true;
        v.Progress = -1;
        v.Status = "Launching";
        v.ProgressLabel = "Starting Orrin Vale…";
    });

    if (Error err = startInstalledGame(env, timing.gameWatch)) {
        {
            std::lock_guard<std::mutex> lock(playMu);
            playing = false;
        }
        const bool installed = gameLooksInstalled(env.installDir());
        const std::string text = err.message();
        patch([&](SessionView& v) {
            v.Busy = false;
            v.Error = text;
            v.Status = "Launch failed";
            v.Progress = 0;
            v.ProgressLabel = text;
            v.PlayEnabled = installed;
            v.NewsBody = text + "\n\n" + v.NewsBody;
        });
        return;
    }

    // The game is running: leave the Launching state up a moment, then end the session. The
    // game keeps running on its own.
    std::this_thread::sleep_for(timing.closeDelay);
    RequestClose();
}

}  // namespace ov
