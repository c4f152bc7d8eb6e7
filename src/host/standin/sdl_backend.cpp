// What SDL gives and what AppKit would have given differ in four places this file bridges:
// positions (SDL: pixels from the top-left; AppKit: points from the bottom-left), key texts
// (SDL: key codes; AppKit: charactersIgnoringModifiers), modifier keys (SDL: its own bits;
// AppKit: modifierFlags) and the window's buttons (SDL: window events after the window manager
// acted; AppKit: events that sendEvent: turns into closing or minimising the window).
#include "host/standin/sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/log.h"
#include "core/strings.h"

namespace ov::standin {
namespace {

bool hasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

std::string functionKey(char32_t cp) {
    std::string s;
    appendUTF8(s, cp);
    return s;
}

// Shifted symbols of a US keyboard, which is what SDL's key codes name.
char shiftedSymbol(char c) {
    static constexpr std::string_view kPlain = "1234567890-=[]\\;',./`";
    static constexpr std::string_view kShifted = "!@#$%^&*()_+{}|:\"<>?~";
    size_t i = kPlain.find(c);
    return i == std::string_view::npos ? c : kShifted[i];
}

// The screen's backing scale factor, ORRIN_VALE_STANDIN_SCALE (2 for a Retina screen): the
// window is that many pixels to the point. X11 has no points, so SDL's window is made in pixels
// and positions are turned back into points. Anything but a number from 1 to 4 counts as 1.
double scaleSetting() {
    const char* v = std::getenv("ORRIN_VALE_STANDIN_SCALE");
    if (v == nullptr || *v == '\0') return 1;
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    if (end == v || *end != '\0' || !(s >= 1 && s <= 4)) {
        logf("ORRIN_VALE_STANDIN_SCALE=%s is not a scale from 1 to 4; using 1", v);
        return 1;
    }
    return s;
}

class SDLBackend : public Backend {
  public:
    Error open(FrameworkName framework) override {
        if (framework != FrameworkName::AppKit) return {};
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
            // Left to itself SDL tries every driver it has and, with no display, quietly ends
            // up with one that draws nowhere; so pick the one the environment points to.
            if (!hasEnv("SDL_VIDEODRIVER")) {
                if (hasEnv("DISPLAY")) {
                    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
                } else if (hasEnv("WAYLAND_DISPLAY")) {
                    SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
                } else {
                    return Error(
                        "no display available (neither DISPLAY nor WAYLAND_DISPLAY is set)");
                }
            }
            // Ctrl-C and SIGTERM keep ending the process instead of becoming SDL_QUIT events.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
            // Frames arrive finished; the X server's shared-memory image takes them as they are,
            // while an accelerated framebuffer would upload and redraw each one through OpenGL
            // (a software one, with its own threads, under Xvfb): three times the CPU here.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
                return errorf("no display available: %s", SDL_GetError());
            }
        }
        // A driver chosen through SDL_VIDEODRIVER may still be one that shows no window.
        const char* driver = SDL_GetCurrentVideoDriver();
        const std::string_view name = driver ? driver : "";
        if (name != "x11" && name != "wayland") {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return errorf(
                "no display available (SDL video driver \"%s\"; a window needs X11 or Wayland: "
                "set DISPLAY or WAYLAND_DISPLAY)",
                driver ? driver : "none");
        }
        return {};
    }

    bool createWindow(int width, int height, unsigned long styleMask) override {
        if (window_ != nullptr) return false;
        constexpr unsigned long kResizable = 1u << 3;
        Uint32 flags = SDL_WINDOW_HIDDEN | ((styleMask & kResizable) ? SDL_WINDOW_RESIZABLE : 0);
        scale_ = scaleSetting();
        window_ = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   int(std::lround(width * scale_)),
                                   int(std::lround(height * scale_)), flags);
        if (window_ == nullptr) {
            logf("SDL_CreateWindow: %s", SDL_GetError());
            return false;
        }
        height_ = height;
        SDL_StopTextInput();  // key presses only; no input-method composition
        return true;
    }

    void destroyWindow() override {
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
    }

    void setTitle(std::string_view title) override {
        if (window_) SDL_SetWindowTitle(window_, std::string(title).c_str());
    }
    void center() override {
        if (window_) SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    void show() override {
        if (window_) SDL_ShowWindow(window_);
    }
    void hide() override {
        if (window_) SDL_HideWindow(window_);
    }
    void activate() override {
        if (window_) SDL_RaiseWindow(window_);
    }
    double screenScale() const override { return scaleSetting(); }
    // The menus' Minimize and Hide. With no Dock to bring a hidden application back, hiding
    // minimises too, and restoring the window unhides.
    void request(std::string_view what) override {
        if (window_ == nullptr) return;
        if (what == "miniaturize" || what == "hide") SDL_MinimizeWindow(window_);
        if (what == "hide") hiddenByApp_ = true;
        if (what == "unhide all" && hiddenByApp_) SDL_RestoreWindow(window_);
    }

    std::optional<PlatformEvent> poll(double waitSeconds) override {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (auto out = translate(e)) return out;
        }
        // Nothing pending: sleep in the X connection until input comes or the time is up, as
        // the run loop would wait on its ports.
        const int ms = int(std::min(waitSeconds, 10.0) * 1000);
        if (ms > 0 && SDL_WaitEventTimeout(&e, ms)) return translate(e);
        return std::nullopt;
    }

    void present(const uint8_t* bgra, int width, int height, size_t stride,
                 const PresentInfo&) override {
        if (window_ == nullptr) return;
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr) return;
        const int w = std::min(width, surface->w);
        const int h = std::min(height, surface->h);
        if (width != surface->w || height != surface->h) {
            // The layer fills its bounds with whatever image it has, stretched as a Mac would
            // (which is why a frame short of the screen's scale looks soft there).
            presentStretched(surface, bgra, width, height, stride);
            return;
        }
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        const Uint32 target = surface->format->format;
        // X servers usually hand out B, G, R, X surfaces: the frame's own byte order, so the
        // rows are copied as they are (the window is opaque, the fourth byte is not shown).
        if (SDL_PIXELFORMAT_BGRA32 == SDL_PIXELFORMAT_ARGB8888 &&
            (target == SDL_PIXELFORMAT_ARGB8888 || target == SDL_PIXELFORMAT_XRGB8888)) {
            auto* out = static_cast<uint8_t*>(surface->pixels);
            for (int y = 0; y < h; ++y) {
                std::memcpy(out + size_t(y) * size_t(surface->pitch), bgra + size_t(y) * stride,
                            size_t(w) * 4);
            }
        } else {
            SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_BGRA32, bgra, int(stride), target,
                              surface->pixels, surface->pitch);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(window_);
    }

  private:
    void presentStretched(SDL_Surface* surface, const uint8_t* bgra, int width, int height,
                          size_t stride) {
        SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint8_t*>(bgra), width, height, 32, int(stride), SDL_PIXELFORMAT_BGRA32);
        if (image == nullptr) return;
        SDL_SetSurfaceBlendMode(image, SDL_BLENDMODE_NONE);
        SDL_BlitScaled(image, nullptr, surface, nullptr);
        SDL_FreeSurface(image);
        SDL_UpdateWindowSurface(window_);
    }

    // SDL's pixel rows 0 to height - 1 from the top are AppKit's y = height down to 1, in
    // points: pixels divided by the scale.
    PlatformEvent at(int x, int y) const {
        PlatformEvent p;
        p.x = x / scale_;
        p.y = double(height_) - y / scale_;
        p.modifierFlags = modifierFlags(SDL_GetModState());
        return p;
    }

    static unsigned long modifierFlags(Uint16 mod) {
        unsigned long flags = 0;
        if (mod & KMOD_SHIFT) flags |= kShiftKeyMask;
        if (mod & KMOD_CTRL) flags |= kControlKeyMask;
        if (mod & KMOD_ALT) flags |= kOptionKeyMask;
        if (mod & KMOD_GUI) flags |= kCommandKeyMask;  // the Super key stands in for Command
        return flags;
    }

    static PlatformEvent windowManagerEvent(SystemAction action) {
        PlatformEvent p;
        p.type = kAppKitDefined;
        p.inWindow = false;
        p.action = action;
        return p;
    }

    std::optional<PlatformEvent> translate(const SDL_Event& e) {
        switch (e.type) {
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                const bool down = e.type == SDL_MOUSEBUTTONDOWN;
                PlatformEvent p = at(e.button.x, e.button.y);
                if (e.button.button == SDL_BUTTON_LEFT) {
                    p.type = down ? kLeftMouseDown : kLeftMouseUp;
                } else if (e.button.button == SDL_BUTTON_RIGHT) {
                    p.type = down ? kRightMouseDown : kRightMouseUp;
                } else {
                    p.type = down ? kOtherMouseDown : kOtherMouseUp;
                }
                return p;
            }
            case SDL_MOUSEMOTION: {
                PlatformEvent p = at(e.motion.x, e.motion.y);
                p.type = (e.motion.state & SDL_BUTTON_LMASK)   ? kLeftMouseDragged
                         : (e.motion.state & SDL_BUTTON_RMASK) ? kRightMouseDragged
                                                               : kMouseMoved;
                return p;
            }
            case SDL_MOUSEWHEEL: {
                int mx = 0, my = 0;
                SDL_GetMouseState(&mx, &my);
                PlatformEvent p = at(mx, my);
                p.type = kScrollWheel;
                // Both report a turn away from the user as positive, unless the system flips it.
                // X11 reports wheel clicks, not the precise deltas of a trackpad.
                p.scrollingDeltaY = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY
                                                                                : e.wheel.preciseY;
                return p;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                int mx = 0, my = 0;
                SDL_GetMouseState(&mx, &my);
                PlatformEvent p = at(mx, my);
                const bool shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
                p.modifierFlags = modifierFlags(e.key.keysym.mod);
                if (auto text = sdlKeyCharacters(e.key.keysym.sym, shift)) {
                    p.type = e.type == SDL_KEYDOWN ? kKeyDown : kKeyUp;
                    p.characters = std::move(*text);
                } else {
                    p.type = kFlagsChanged;
                }
                return p;
            }
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                    return windowManagerEvent(SystemAction::CloseWindow);
                if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
                    if (hiddenByApp_) return std::nullopt;
                    return windowManagerEvent(SystemAction::MiniaturizeWindow);
                }
                if (e.window.event == SDL_WINDOWEVENT_RESTORED) {
                    if (hiddenByApp_) {
                        hiddenByApp_ = false;
                        return windowManagerEvent(SystemAction::UnhideApp);
                    }
                    return windowManagerEvent(SystemAction::DeminiaturizeWindow);
                }
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED && window_)
                    SDL_UpdateWindowSurface(window_);
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    SDL_Window* window_ = nullptr;
    int height_ = 0;            // content height in points
    double scale_ = 1;          // window pixels per point
    bool hiddenByApp_ = false;  // minimised for the Hide item, until restored
};

}  // namespace

std::shared_ptr<Backend> makeSDLBackend() { return std::make_shared<SDLBackend>(); }

std::optional<std::string> sdlKeyCharacters(int32_t keycode, bool shift) {
    switch (keycode) {
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
        case SDLK_LCTRL:
        case SDLK_RCTRL:
        case SDLK_LALT:
        case SDLK_RALT:
        case SDLK_LGUI:
        case SDLK_RGUI:
        case SDLK_CAPSLOCK:
        case SDLK_MODE:
            return std::nullopt;
        case SDLK_RETURN:
            return std::string("\r");
        case SDLK_KP_ENTER:
            return std::string("\x03");
        case SDLK_ESCAPE:
            return std::string("\x1b");
        case SDLK_TAB:
            return std::string(shift ? "\x19" : "\t");
        case SDLK_BACKSPACE:
            return std::string("\x7f");
        case SDLK_UP:
            return std::string(kUpArrowText);
        case SDLK_DOWN:
            return std::string(kDownArrowText);
        case SDLK_LEFT:
            return std::string(kLeftArrowText);
        case SDLK_RIGHT:
            return std::string(kRightArrowText);
        case SDLK_INSERT:
            return functionKey(0xF727);
        case SDLK_DELETE:
            return functionKey(0xF728);
        case SDLK_HOME:
            return functionKey(0xF729);
        case SDLK_END:
            return functionKey(0xF72B);
        case SDLK_PAGEUP:
            return functionKey(0xF72C);
        case SDLK_PAGEDOWN:
            return functionKey(0xF72D);
        case SDLK_KP_DIVIDE:
            return std::string("/");
        case SDLK_KP_MULTIPLY:
            return std::string("*");
        case SDLK_KP_MINUS:
            return std::string("-");
        case SDLK_KP_PLUS:
            return std::string("+");
        case SDLK_KP_PERIOD:
            return std::string(".");
        default:
            break;
    }
    if (keycode >= SDLK_F1 && keycode <= SDLK_F12)
        return functionKey(0xF704 + char32_t(keycode - SDLK_F1));
    if (keycode >= SDLK_KP_1 && keycode <= SDLK_KP_9)
        return std::string(1, char('1' + (keycode - SDLK_KP_1)));
    if (keycode == SDLK_KP_0) return std::string("0");
    // Printable ASCII: SDL names the unshifted character, and Shift still counts here.
    if (keycode >= 0x20 && keycode < 0x7f) {
        char c = char(keycode);
        if (shift)
            c = std::isalpha(static_cast<unsigned char>(c)) ? char(std::toupper(c))
                                                            : shiftedSymbol(c);
        return std::string(1, c);
    }
    return std::string();
}

}  // namespace ov::standin
