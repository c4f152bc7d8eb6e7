// Everything one launcher frame shows that is not fixed artwork. The session writes it and the
// renderer paints every frame from a copy of it; a copy shares nothing.
#pragma once

#include <string>

namespace ov {

struct SessionView {
    std::string NewsTitle;      // patch-notes title, under the panel's fixed heading
    std::string NewsBody;       // patch-notes text, lines separated by "\n"
    std::string Status;         // one-line status along the bottom of the window
    std::string LocalVersion;   // installed game's tag; empty when none is recorded
    std::string RemoteVersion;  // latest release's tag; empty until known
    double Progress = 0;        // bar fill 0..1; any negative value animates the bar
    std::string ProgressLabel;  // line under the progress bar
    bool PlayEnabled = false;   // Play button and keys act
    std::string PlayLabel;      // caption of the Play button
    bool Busy = false;          // a step is under way; keeps the window animating
    std::string Error;          // error text shown with the patch notes; empty when none
    std::string LogLine;        // detail line that goes with the status; not painted
    std::string LauncherVer;    // the launcher's own version
};

}  // namespace ov
