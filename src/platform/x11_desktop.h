#pragma once
// The X11 desktop's window stack, read over a connection of its own (so any one thread may use it
// without touching the toolkit's), and a watch on the main loop that reports when windows become
// fully covered or visible again.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop_stack.h"

typedef struct xcb_connection_t xcb_connection_t;
typedef struct _GtkWidget GtkWidget;

namespace platform {

// The X11 id of a realized window of the X11 desktop; 0 for none.
std::uint32_t x11_window_id(GtkWidget* window);

class X11Desktop {
public:
    // Null when no X display can be reached.
    static std::unique_ptr<X11Desktop> connect();
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // The stack now; none once the connection has failed.
    std::optional<DesktopStack> read();

    // Structure changes of the top-level windows (mapped, unmapped, moved, resized, restacked,
    // destroyed) become readable on fd().
    void watch_structure();
    // Opacity, declared opaque region and shape changes of the stack's shown windows (frames and
    // clients) become readable on fd() too; true when a window is watched for the first time (read it
    // again to see its present state).
    bool watch_windows(const DesktopStack& stack);
    int fd() const;
    // Drops the events received so far; true when one of them may have changed the stack.
    bool take_changes();
    bool failed() const;

private:
    X11Desktop(xcb_connection_t* connection, std::uint32_t root);
    std::uint32_t atom(const char* name);

    xcb_connection_t* connection_;
    std::uint32_t root_;
    std::map<std::string, std::uint32_t> atoms_;
    std::uint32_t opacity_ = 0;        // _NET_WM_WINDOW_OPACITY
    std::uint32_t declared_ = 0;       // _NET_WM_OPAQUE_REGION
    std::uint8_t shape_event_ = 0;     // the shape extension's notify event; 0 without the extension
    std::set<std::uint32_t> watched_;  // windows whose opacity, declared region and shape changes are reported
};

// Watches the stack on the calling thread's main loop (GLib) and tells `changed` which of the
// windows that `watched` lists are now fully covered (true) or visible again (false). The program's
// own windows never cover one another. Every window starts as visible; only changes are told.
class CoverWatch {
public:
    using Watched = std::function<std::vector<std::uint32_t>()>;
    using Changed = std::function<void(std::uint32_t window, bool covered)>;
    // Null when the toolkit does not run on X11 or no X display can be reached.
    static std::unique_ptr<CoverWatch> start(Watched watched, Changed changed);
    ~CoverWatch();
    CoverWatch(const CoverWatch&) = delete;
    CoverWatch& operator=(const CoverWatch&) = delete;

    // Whether the window was fully covered when last seen.
    bool covered(std::uint32_t window) const;
    // Reads the stack again soon, as after a change (a new window of the program's own).
    void recheck();

private:
    friend struct CoverWatchGlue;
    CoverWatch(std::unique_ptr<X11Desktop> desktop, Watched watched, Changed changed);
    void evaluate();

    std::unique_ptr<X11Desktop> desktop_;
    Watched watched_;
    Changed changed_;
    std::map<std::uint32_t, bool> covered_;
    unsigned fd_source_ = 0;
    unsigned check_source_ = 0;    // the next check, coming at the redraw's priority
    unsigned overdue_source_ = 0;  // the same check, at the default priority once it is overdue
    static constexpr std::int64_t kCheckSpacingUs = 100'000;
    static constexpr unsigned kCheckOverdueMs = 1000;
    std::int64_t last_check_us_ = 0;  // when the last check ended (monotonic clock); 0 before the first
};

}  // namespace platform
