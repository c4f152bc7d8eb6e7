// Paints representative launcher screens from view values and writes one PNG per screen, so a
// person can review the renderer's output without running the window:
//   render-frames [--scale S] <output folder>
// --scale paints S pixels to the point, as on a screen of that backing scale (2: Retina).
// The busy bar's clock is pinned, so every run writes the same pictures.
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/image.h"
#include "render/layout.h"
#include "render/pixel_scale.h"
#include "render/session_view.h"
#include "render/ui.h"
#include "session/demo.h"

namespace {

using ov::SessionView;

// Shared by each view built on releaseView(), and appended to the error text in the launch-failure
// screen. The adjacent literals join into one string, so only the \n marks break lines.
constexpr const char* kLongNotes =
    "Raid balance\n"
    "\u2022 The Ashen Warden's second phase now telegraphs its sweep half a second earlier, "
    "giving parties a fair chance to scatter before the floor ignites.\n"
    "\u2022 Healing received inside the burning stairwell is reduced by 10 %.\n"
    "\n"
    "Classes\n"
    "\u2022 Lamplighter: Kindle no longer consumes a charge when it is interrupted.\n"
    "\u2022 Warden: Bulwark absorbs 15 % more damage and lasts one second longer.\n"
    "\u2022 Cartographer: maps drawn during a raid are kept when the party wipes.\n"
    "\u2022 Ember Monk: the third strike of Flurry now knocks small foes back.\n"
    "\n"
    "Fixes\n"
    "\u2022 Fixed a crash when a party member left during the tower's collapse.\n"
    "\u2022 Fixed companions standing still after a checkpoint was loaded.\n"
    "\u2022 Fixed the fog of the upper floors rendering black on some graphics cards.\n"
    "\u2022 Fixed an overlong pause before the final boss's second form.\n"
    "\u2022 Text in the journal wraps correctly in every language.\n"
    "\n"
    "Known issues\n"
    "\u2022 Controller rumble may continue for a moment after pausing.";

// The base that the other filled-in views copy and then override. Busy is true and Progress is -1
// here, so a view of a finished or failed state has to reset both.
SessionView initialView() {
    SessionView v;
    v.NewsTitle = "ORRIN VALE";
    v.NewsBody = "Checking the latest raid build\u2026";
    v.Status = "Connecting to GitHub";
    v.Progress = -1;
    v.PlayLabel = "PLAY";
    v.Busy = true;
    v.LauncherVer = "1.0.61";
    return v;
}

// Keeps Busy and Progress from initialView(). The local version is one behind the remote one, as
// before an update; screens without a pending update set the two equal.
SessionView releaseView() {
    SessionView v = initialView();
    v.NewsTitle = "Release v1.0.61 \u2014 The Ashen Stair";
    v.NewsBody = kLongNotes;
    v.RemoteVersion = "v1.0.61";
    v.LocalVersion = "v1.0.60";
    v.Status = "Latest v1.0.61";
    return v;
}

// screens() fills this by position, so reordering the fields would silently change what its braces
// mean.
struct Screen {
    std::string name;
    SessionView view;
    int mouseX = 0, mouseY = 0;
    bool mouseDown = false;
    int scroll = 0;  // patch-notes scroll steps applied after a first paint
};

// Builds the list in painting order. Each name becomes a file name, so it must be unique or a
// later picture overwrites an earlier one. push_back stores a copy of v, which lets a block go on
// editing v for its next screen.
std::vector<Screen> screens() {
    std::vector<Screen> out;
    out.push_back({"01-zero-view", SessionView{}});
    out.push_back({"02-initial", initialView()});
    {
        SessionView v = releaseView();
        v.Status = "Updating";
        // Matches the label: 215.0 / 512.0 is about 0.42.
        v.Progress = 0.42;
        v.ProgressLabel = "Downloading  215.0 MB / 512.0 MB";
        out.push_back({"03-downloading-42", v});
    }
    {
        SessionView v = releaseView();
        v.Status = "Updating";
        // A negative progress stands for an unknown total, which is why the label gives only the
        // amount so far.
        v.Progress = -1;
        v.ProgressLabel = "Downloading  37.4 MB";
        out.push_back({"04-downloading-unknown-size", v});
    }
    {
        SessionView v = releaseView();
        v.Busy = false;
        v.Progress = 1;
        v.LocalVersion = v.RemoteVersion = "v1.0.61";
        v.PlayEnabled = true;
        v.Status = "Ready";
        v.ProgressLabel = "Game is up to date";
        out.push_back({"05-ready", v});
    }
    const std::string hint =
        "Could not reach GitHub: Get \"https://api.github.com/repos/orrin/vale/"
        "releases/latest\": dial tcp: lookup api.github.com: no such host";
    {
        SessionView v = initialView();
        v.Busy = false;
        v.Progress = 0;
        v.Error = hint;
        v.NewsTitle = "Offline";
        v.NewsBody = hint;
        v.LocalVersion = "v1.0.60";
        v.Status = "Offline \u2014 local install";
        v.PlayEnabled = true;
        v.ProgressLabel = "Could not reach GitHub";
        out.push_back({"06-offline-with-game", v});
        // Only the fields that differ without an installed game change; the error and news text
        // carry over from the screen above.
        v.LocalVersion.clear();
        v.Status = "Cannot update";
        v.PlayEnabled = false;
        v.ProgressLabel = "No game installed";
        out.push_back({"07-offline-no-game", v});
    }
    {
        SessionView v = releaseView();
        v.Busy = false;
        // The bar stays where the update stopped. PLAY is enabled because v1.0.60 is still the
        // local version.
        v.Progress = 0.63;
        v.Error =
            "update game: not enough disk space for v1.0.61: needs 4.2 GB, 1.1 GB free on "
            "/home/player/Games/Orrin Vale";
        v.Status = "Update failed";
        v.ProgressLabel = v.Error;
        v.PlayEnabled = true;
        out.push_back({"08-update-failed", v});
    }
    {
        SessionView v = releaseView();
        // The line break inside this text also reaches ProgressLabel, so the screen shows a label
        // of more than one line.
        const std::string err =
            "game closed immediately (exit 1): exit status 1\nCheck launcher.log next to this exe "
            "\u2014 the game's own log may say more about a missing runtime or a damaged install";
        v.Busy = false;
        v.Progress = 0;
        v.LocalVersion = v.RemoteVersion = "v1.0.61";
        v.Error = err;
        v.NewsBody = err + "\n\n" + kLongNotes;
        v.Status = "Launch failed";
        v.ProgressLabel = err;
        v.PlayEnabled = true;
        out.push_back({"09-launch-failed-scrolled", v, 0, 0, false, 2});
    }
    {
        SessionView v = initialView();
        v.NewsTitle = "Patch notes \u2014 demo";
        v.NewsBody = ov::demoNews();
        v.RemoteVersion = v.LocalVersion = "v1.0.5";
        v.Progress = 1;
        v.ProgressLabel = "Ready";
        v.Status = "Game is up to date";
        v.PlayEnabled = true;
        v.Busy = false;
        v.LogLine = "Demo mode \u2014 PLAY launches the installed client if present";
        out.push_back({"10-demo-final", v});
        // Same point as the pressed screen below, so the two pictures differ only by the mouse
        // button. These coordinates are fixed numbers and have to follow the button if the layout
        // moves it.
        out.push_back({"11-play-hovered", v, 920, 656, false});
        out.push_back({"12-play-pressed", v, 920, 656, true});
        out.push_back({"13-quit-pressed", v, 717, 656, true});
    }
    return out;
}

// Converts the image from colour premultiplied by alpha to the straight alpha PNG stores, in a
// tightly packed buffer, then writes it. Returns false after printing the reason.
bool writePNG(const std::string& path, const ov::Image& img) {
    const ov::Rect b = img.bounds();
    std::vector<uint8_t> rgba(size_t(b.dx()) * size_t(b.dy()) * 4);
    for (int y = b.Min.Y; y < b.Max.Y; ++y) {
        const uint8_t* p = img.row(y);
        // Rows are addressed by the image's own y, which need not start at 0, while the buffer
        // does; hence the subtraction of Min.Y.
        uint8_t* o = &rgba[size_t(y - b.Min.Y) * size_t(b.dx()) * 4];
        for (int x = 0; x < b.dx(); ++x, p += 4, o += 4) {
            const unsigned a = p[3];
            // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 =
            // 128. Alpha 0 is written as 0 to avoid dividing by zero. A colour must not exceed its
            // alpha, or the result passes 255 and wraps.
            for (int c = 0; c < 3; ++c) o[c] = a ? uint8_t((p[c] * 255u + a / 2) / a) : 0;
            o[3] = uint8_t(a);
        }
    }
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = uint32_t(b.dx());
    out.height = uint32_t(b.dy());
    out.format = PNG_FORMAT_RGBA;
    // The row stride of 0 tells libpng that rows follow each other without padding, as the buffer
    // above is laid out.
    if (!png_image_write_to_file(&out, path.c_str(), 0, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "render-frames: %s: %s\n", path.c_str(), out.message);
        return false;
    }
    return true;
}

// Any constant would do, but changing it can change the pictures that show the busy bar.
int64_t pinnedClock() { return 1'700'000'000'000; }

}  // namespace

int main(int argc, char** argv) {
    double scale = 1;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A trailing --scale without a value fails this test, then the next one because of its
        // dash, and ends in the usage message.
        if (arg == "--scale" && i + 1 < argc) {
            char* end = nullptr;
            scale = std::strtod(argv[++i], &end);
            // Written as a negated range so that NaN is refused too. "2x" fails on the leftover x,
            // and an empty value parses as 0, which is below 1.
            if (*end != '\0' || !(scale >= 1 && scale <= ov::kMaxPixelScale)) {
                std::fprintf(stderr, "render-frames: --scale takes a number from 1 to 4\n");
                return 2;
            }
        } else if (dir.empty() && !arg.starts_with("-")) {
            dir = arg;
        } else {
            // An unknown option or a second folder lands here. Clearing dir triggers the usage
            // message, and the break keeps a later argument from filling it again.
            dir.clear();
            break;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: render-frames [--scale S] <output folder>\n");
        return 2;
    }
    // The result is ignored because the folder may already exist. Only the last path level is
    // created; if the folder can't be used, the PNG writes report it.
    mkdir(dir.c_str(), 0755);
    int failed = 0;
    for (const Screen& s : screens()) {
        // A fresh renderer per screen, as a new window would start.
        auto ui = ov::newUI(ov::layout::kWindowWidth, ov::layout::kWindowHeight, scale);
        ui->clockMillis = pinnedClock;
        ui->SetMouse(s.mouseX, s.mouseY, s.mouseDown);
        // This first picture is discarded; the one written comes from the second Paint, after any
        // scrolling.
        ui->Paint(s.view);
        for (int i = 0; i < s.scroll; ++i) ui->ScrollNews(28);
        const std::string path = dir + "/" + s.name + ".png";
        // A failed write is counted and the loop goes on, so the other screens still get their
        // pictures. Written paths go to standard output, errors to standard error.
        if (!writePNG(path, ui->Paint(s.view)))
            ++failed;
        else
            std::printf("%s\n", path.c_str());
    }
    // 1 means at least one picture failed; 2 is kept for bad arguments.
    return failed ? 1 : 0;
}
