#pragma once
// The desktop's window stack as the window system reports it, and the two decisions drawn from it:
// whether a window is hidden entirely by the windows above it, and whether a full-screen program
// runs.

#include <cstdint>
#include <set>
#include <vector>

namespace platform {

// A rectangle in root-window pixels.
struct Rect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One top-level window: under a reparenting window manager the frame, holding the application's
// window (`client`); an unmanaged window is its own client.
struct StackWindow {
    std::uint32_t id = 0;
    std::uint32_t client = 0;
    Rect rect;                       // outer edges, border included
    bool viewable = false;           // mapped, and so are its ancestors (a minimized window is not)
    bool override_redirect = false;  // menus, tooltips, drag images: short-lived, never counted
    bool desktop = false;            // the client is of the desktop window type
    bool fullscreen = false;         // the client is in the full-screen state
};

struct DesktopStack {
    std::vector<StackWindow> windows;  // bottom to top
    std::uint32_t active = 0;          // the active client, 0 for none
};

// Whether every pixel of `target` lies inside one of `cover`. Gives false (drawing goes on) when the
// uncovered remainder would need more pieces than a sane desktop produces.
bool rect_covered(const Rect& target, const std::vector<Rect>& cover);

// Whether the window holding `client` is hidden entirely by viewable windows stacked above it.
// Windows whose client is in `ignored` (the program's own) and override-redirect windows never hide
// it; a window that is not viewable or not in the stack is not covered.
bool fully_covered(const DesktopStack& stack, std::uint32_t client, const std::set<std::uint32_t>& ignored);

// Whether a full-screen program runs: the active window is in the full-screen state, or a viewable
// window covers a display exactly. Desktop-type windows (wallpapers, desktop icons) and
// override-redirect ones never count.
bool fullscreen_present(const DesktopStack& stack, const std::vector<Rect>& displays);

}  // namespace platform
