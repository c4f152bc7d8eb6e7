// The renderer's state for the launcher window: layout, pointer, patch-notes scroll, the frame
// every Paint fills and the backdrop it starts from. Used on one thread only (the window thread).
//
// Everything the UI lays out, hit-tests and scrolls is in points (the window's 1080 x 720); the
// frame and the backdrop are painted in pixels, `scale` of them to the point, with faces
// rasterised and artwork resampled at that size, so a Retina screen gets a sharp frame rather than
// a doubled one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/image.h"
#include "render/session_view.h"

namespace ov {

class Face;  // render/font.h; a null Face* is an absent face, which draws nothing

struct UI {
    UI() = default;
    UI(const UI&) = delete;
    UI& operator=(const UI&) = delete;

    int w = 0;  // window size in points
    int h = 0;
    double scale = 1;  // pixels per point of frame and backdrop
    // (0, 0) to (round(w x scale), round(h x scale)) pixels; the same image is returned by every
    // Paint until the scale changes.
    Image frame;
    Image backdrop;  // the static background, painted by newUI and again when the scale changes
    int mouseX = 0;  // pointer in points
    int mouseY = 0;
    bool mouseDown = false;
    int newsScroll = 0;     // patch-notes scroll offset in pixels, 0 at the top
    int newsMaxScroll = 0;  // recomputed by every paint of the patch-notes panel
    Rect playRect;
    Rect quitRect;
    Rect newsRect;
    Face* titleFace = nullptr;
    Face* uiFace = nullptr;
    Face* smallFace = nullptr;
    Face* buttonFace = nullptr;
    Face* headingFace = nullptr;
    std::vector<std::string> newsLines;  // wrapped patch notes
    std::string newsSrc;                 // the text newsLines was wrapped from
    // Wall clock in milliseconds since the Unix epoch, which places the busy bar's moving block;
    // null reads the system clock. Tests and the frame renderer pin it.
    int64_t (*clockMillis)() = nullptr;

    // What lies under a point: the Play button, else the Quit button, else nothing. Ignores
    // whether Play is enabled.
    static constexpr int kHitNone = 0;
    static constexpr int kHitPlay = 1;
    static constexpr int kHitQuit = 2;
    int Hit(int x, int y) const;
    // Moves the patch-notes offset by delta within 0..newsMaxScroll; true when it changed.
    bool ScrollNews(int delta);
    // Stores the pointer state; true when any of the three values changed.
    bool SetMouse(int x, int y, bool down);
    // Paints the whole screen for the view into frame and returns frame. The result stays
    // valid until the next Paint.
    const Image& Paint(const SessionView& view);
    // Paints from now on at this many pixels per point (paintScale of it): new faces, frame and
    // backdrop. Pointer, scroll offset and the notes' text stay. True when the scale changed.
    bool setScale(double pixelsPerPoint);

  private:
    friend std::unique_ptr<UI> newUI(int w, int h, double scale);

    // The parts Paint is made of, each painting its own region over dst.
    void paintNews(Image& dst, const SessionView& view);
    void paintProgress(Image& dst, const SessionView& view) const;
    void paintButtons(Image& dst, const SessionView& view) const;
    // The static background for a w x h window at scale (newUI keeps it in backdrop).
    Image makeBackdrop() const;

    double newsWrapScale_ = 0;  // the scale newsLines were wrapped at
};

// Loads the shared faces (once per process and scale) and paints the backdrop for a w x h
// window (points) at `scale` pixels per point.
std::unique_ptr<UI> newUI(int w, int h, double scale = 1);

// "dev" for an empty or "dev" version, else the version with a leading "v" (kept when present).
std::string displayVer(std::string_view v);

}  // namespace ov
