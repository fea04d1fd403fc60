#pragma once
// The desktop's window stack as the window system reports it, and the two decisions drawn from it:
// whether a window is hidden entirely by the windows above it, and whether a full-screen program
// runs.

#include <cstdint>
#include <optional>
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
    // Seen through under a compositing manager: the frame or the client has a 32-bit (alpha) visual or
    // an opacity below opaque. Hides nothing.
    bool translucent = false;
    // The bounding region in root-window pixels when it is not the whole of `rect`; hides only that.
    std::optional<std::vector<Rect>> shape;
};

struct DesktopStack {
    std::vector<StackWindow> windows;  // bottom to top
    std::uint32_t active = 0;          // the active client, 0 for none
};

// Whether every pixel of `target` lies inside one of `cover`. Gives false (drawing goes on) when the
// uncovered remainder would need more pieces than a sane desktop produces.
bool rect_covered(const Rect& target, const std::vector<Rect>& cover);

// What a window hides of the windows below it: nothing when it is translucent, its shape (within its
// rectangle) when it has one, else its rectangle.
std::vector<Rect> opaque_region(const StackWindow& window);

// Whether the window holding `client` is hidden entirely by the opaque regions of viewable windows
// stacked above it. Windows whose client is in `ignored` (the program's own) and override-redirect
// windows never hide it; a window that is not viewable or not in the stack is not covered.
bool fully_covered(const DesktopStack& stack, std::uint32_t client, const std::set<std::uint32_t>& ignored);

// Whether a full-screen program runs: the active window is viewable and in the full-screen state. A
// maximized window or one the size of a display is not one (a display without a panel is matched
// exactly by a maximized window); covered displays stop drawing by occlusion instead.
// Desktop-type windows (wallpapers, desktop icons) and override-redirect ones never count.
bool fullscreen_present(const DesktopStack& stack);

}  // namespace platform
