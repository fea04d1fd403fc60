/*
 * These tests build a borderless, hidden window and turn it into a desktop-level wallpaper through
 * the native window calls on the main thread, then show it. They check with xdotool, xprop and
 * xwininfo that the X server sees the right type, states and geometry. Clicks must pass through
 * the wallpaper, while an ordinary control window beside it still catches them. A second test
 * checks the level that window_level_for_key gives for the desktop key.
 */
#include "platform/native_window.h"

#include <gtest/gtest.h>

#include "e2e/shell/desktop.h"

using e2e::desktop;

namespace {

// The window a click at (x, y) reaches, as xdotool finds it; 0 when it cannot tell.
unsigned long window_under_pointer(int x, int y) {
    // Moving the pointer first makes getmouselocation report the window at exactly (x, y).
    std::string out =
        e2e::capture("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " getmouselocation --shell");
    auto at = out.find("WINDOW=");
    // 7 is the length of "WINDOW="; stoul reads the decimal id and stops at the line's end.
    return at == std::string::npos ? 0 : std::stoul(out.substr(at + 7));
}

unsigned long id_after(const std::string& text, const std::string& label) {
    auto at = text.find(label);
    // xwininfo prints ids in hex, so "Parent window id: 0x1a00003 (...)" gives 0x1a00003; base 16
    // accepts the 0x prefix, and an absent label gives 0.
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + label.size()), nullptr, 16);
}

// The child of the root window that holds the window `id`: the window manager's frame around it, or the
// window itself; the root window for the root window.
unsigned long top_level(unsigned long id) {
    for (;;) {
        std::string tree = e2e::capture("xwininfo -tree -id " + std::to_string(id));
        unsigned long root = id_after(tree, "Root window id: "), parent = id_after(tree, "Parent window id: ");
        // A parent of 0 means the output could not be read, and returning then keeps the climb
        // from looping forever.
        if (id == root || parent == root || parent == 0) return id;
        id = parent;
    }
}

TEST(NativeWindow, WallpaperCallsGiveADesktopWindowThatClicksPassThrough) {
    auto app = desktop().app();
    shell::WindowSpec wall = desktop().page_window("page-desk", "Desk Window");
    wall.position = std::pair{0.0, 0.0};
    wall.inner_size = {400, 300};
    wall.resizable = false;
    // The window stays hidden until the native settings below are applied; it is shown only at the
    // show call after them.
    wall.visible = false;
    wall.decorations = false;
    wall.focused = false;
    wall.shadow = false;
    ASSERT_TRUE(app.build_window(wall));
    // The native window handle is used only inside the main-thread call.
    ASSERT_TRUE(app.run_on_main_sync([&] {
        auto native = app.native_window("page-desk");
        ASSERT_TRUE(native);
        native->set_level(platform::window_level_for_key(platform::kDesktopWindowLevelKey));
        native->set_collection_behavior(platform::kCanJoinAllSpaces | platform::kStationary | platform::kIgnoresCycle);
        native->set_ignores_mouse_events(true);
        native->set_has_shadow(false);
    }));
    ASSERT_TRUE(app.show("page-desk"));

    shell::WindowSpec control = desktop().page_window("page-control", "Control Window");
    control.position = std::pair{600.0, 100.0};
    control.inner_size = {300, 200};
    control.decorations = false;
    ASSERT_TRUE(app.build_window(control));

    std::string wall_id = e2e::x_window_id("Desk Window");
    std::string control_id = e2e::x_window_id("Control Window");
    ASSERT_FALSE(wall_id.empty());
    std::string geometry;
    EXPECT_TRUE(e2e::eventually([&] {
        geometry = e2e::capture("xdotool getwindowgeometry " + wall_id);
        return geometry.find("Position: 0,0") != std::string::npos &&
               geometry.find("Geometry: 400x300") != std::string::npos;
    })) << "a fixed-size window covers its display rectangle exactly\n"
        << geometry;
    std::string props;
    // The states may appear after the window is shown, so the output is polled until BELOW shows
    // up before the full list is checked.
    EXPECT_TRUE(e2e::eventually([&] {
        props = e2e::capture("xprop -id " + wall_id + " _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_DESKTOP");
        return props.find("_NET_WM_STATE_BELOW") != std::string::npos;
    })) << props;
    for (const char* expected :
         {"_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STATE_BELOW",
          "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_DESKTOP(CARDINAL) = 4294967295"})
        EXPECT_NE(props.find(expected), std::string::npos) << expected << "\n" << props;
    // The property being absent means the window has no client-side shadow frame.
    EXPECT_EQ(e2e::capture("xprop -id " + wall_id + " _GTK_FRAME_EXTENTS").find("_GTK_FRAME_EXTENTS("),
              std::string::npos)
        << "no shadow frame";

    // The pointer finds the ordinary window, but passes through the wallpaper and the window manager's
    // frame around it to what lies beneath.
    unsigned long control_top = top_level(std::stoul(control_id)), wall_top = top_level(std::stoul(wall_id));
    // (750, 200) lies inside the control window, which spans x 600 to 900 and y 100 to 300.
    EXPECT_TRUE(e2e::eventually([&] { return top_level(window_under_pointer(750, 200)) == control_top; }));
    unsigned long under = 0;
    EXPECT_TRUE(e2e::eventually([&] {
        // (200, 150) lies inside the wallpaper, which spans 0 to 400 by 0 to 300. An answer of 0
        // is rejected, so an unreadable pointer location cannot pass.
        under = window_under_pointer(200, 150);
        return under != 0 && top_level(under) != wall_top;
    })) << under
        << " is in " << wall_top << ", the wallpaper " << wall_id << " or the frame around it";
    (void)app.destroy("page-desk");
    (void)app.destroy("page-control");
}

TEST(NativeWindow, WindowLevelKeys) {
    EXPECT_LT(platform::window_level_for_key(platform::kDesktopWindowLevelKey), platform::window_level_for_key(4));
    // Pins the exact level value as well as its order relative to key 4.
    EXPECT_EQ(platform::window_level_for_key(platform::kDesktopWindowLevelKey), -2147483623);
}

}  // namespace
