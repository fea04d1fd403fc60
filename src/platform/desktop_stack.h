#pragma once
// The desktop's window stack as the window system reports it, and the two decisions drawn from it:
// whether a window is hidden entirely by the windows above it, and whether a full-screen program
// runs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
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
    // an opacity below opaque. Hides only `declared_opaque` then.
    bool translucent = false;
    // The part the client declares fully opaque in spite of its alpha visual, in root-window pixels (a
    // toolkit's window opaque but for its shadow and rounded corners). None when it declares nothing or
    // its opacity is below opaque (then all of it is seen through).
    std::optional<std::vector<Rect>> declared_opaque;
    // The bounding region in root-window pixels when it is not the whole of `rect`; hides only that.
    std::optional<std::vector<Rect>> shape;
};

struct DesktopStack {
    std::vector<StackWindow> windows;  // bottom to top
    std::uint32_t active = 0;          // the active client, 0 for none
};

// The most work one answer of rect_covered or fully_covered may take, in rectangle steps: one for each
// pair an opaque region is worked out from, and one for each uncovered piece tested against a covering
// rectangle. A desktop of a few dozen windows, shaped clocks and rounded corners included, needs a few
// thousand; this is a hundred times that and still about a millisecond, so a client's windows cannot hold
// up the main thread. Past it the answer is "not covered": the wallpaper draws where it need not.
constexpr std::size_t kMaxCoverWork = std::size_t{1} << 18;

// Whether every pixel of `target` lies inside one of `cover`. Gives false (drawing goes on) when the
// uncovered remainder would need more pieces than a sane desktop produces, or more than kMaxCoverWork.
bool rect_covered(const Rect& target, const std::vector<Rect>& cover);

// The most rectangles of a declared opaque region that are read. A real window declares a handful (its
// body less its rounded corners); a client could declare millions to slow every check of the stack.
constexpr std::size_t kMaxDeclaredRects = 1024;

// A client's declared opaque region (x, y, width, height quadruples in its own pixels, from its inside
// corner) in root-window pixels, within `client` (the client's inside area in root-window pixels). Only
// the first kMaxDeclaredRects rectangles count: each declared rectangle is opaque on its own, so leaving
// some out only hides less and the wallpaper draws where it need not. None when a quadruple is cut
// short: the list is not what the client meant, so it declares nothing.
std::optional<std::vector<Rect>> declared_region(std::span<const std::uint32_t> values, const Rect& client);

// The most rectangle pairs (declared opaque or whole window, times shape rectangles) one window's opaque
// region is worked out from. A real window has a handful to a few hundred (rounded corners, a shaped
// clock); a client could pair a thousand declared rectangles with a shape of thousands to make every check
// of the stack slow and huge. Past it the window hides nothing, found before any pair is worked out.
constexpr std::size_t kMaxRegionPairs = 4096;

// What a window hides of the windows below it: when it is translucent only what its client declares
// opaque, else its rectangle; either within its shape when it has one. Nothing when it would be worked
// out from more than kMaxRegionPairs pairs; so never more than that many rectangles.
std::vector<Rect> opaque_region(const StackWindow& window);

// Whether the window holding `client` is hidden entirely by the opaque regions of viewable windows
// stacked above it. Windows whose client is in `ignored` (the program's own) and override-redirect
// windows never hide it; a window that is not viewable or not in the stack is not covered, nor is one
// whose answer would take more than kMaxCoverWork over the whole stack.
bool fully_covered(const DesktopStack& stack, std::uint32_t client, const std::set<std::uint32_t>& ignored);

// Whether a full-screen program runs: the active window is viewable and in the full-screen state. A
// maximized window or one the size of a display is not one (a display without a panel is matched
// exactly by a maximized window); covered displays stop drawing by occlusion instead.
// Desktop-type windows (wallpapers, desktop icons) and override-redirect ones never count.
bool fullscreen_present(const DesktopStack& stack);

}  // namespace platform
