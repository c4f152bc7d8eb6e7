// A 1080 x 720 renderer with a pinned clock, and frames copied out of it for comparison.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "render/image.h"
#include "render/session_view.h"
#include "render/ui.h"

namespace ov::test {

inline int64_t gClockMillis = 0;
inline int64_t pinnedClock() { return gClockMillis; }

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui = newUI(1080, 720);
        ui->clockMillis = pinnedClock;
        gClockMillis = 0;
    }
    // A copy of the frame painted for v, so later paints cannot change it.
    Image paint(const SessionView& v) { return ui->Paint(v).clone(); }

    std::unique_ptr<UI> ui;
};

inline SessionView readyView() {
    SessionView v;
    v.NewsTitle = "Release v1.0.61";
    v.NewsBody = "Fixes\n\u2022 One\n\u2022 Two";
    v.Status = "Ready";
    v.LocalVersion = v.RemoteVersion = "v1.0.61";
    v.Progress = 1;
    v.ProgressLabel = "Game is up to date";
    v.PlayEnabled = true;
    v.PlayLabel = "PLAY";
    v.LauncherVer = "1.0.61";
    return v;
}

}  // namespace ov::test
