#include "platform/native_window.h"

#include <gtest/gtest.h>

#include "e2e/shell/desktop.h"

using e2e::desktop;

namespace {

std::string window_under_pointer(int x, int y) {
    std::string out =
        e2e::capture("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " getmouselocation --shell");
    auto at = out.find("WINDOW=");
    if (at == std::string::npos) return {};
    return out.substr(at + 7, out.find('\n', at) - at - 7);
}

// The window that holds this one (the window manager's frame), as a decimal id.
std::string parent_of(const std::string& id) {
    std::string tree = e2e::capture("xwininfo -tree -id " + id);
    auto at = tree.find("Parent window id: ");
    if (at == std::string::npos) return {};
    return std::to_string(std::stoul(tree.substr(at + 18), nullptr, 16));
}

TEST(NativeWindow, WallpaperCallsGiveADesktopWindowThatClicksPassThrough) {
    auto app = desktop().app();
    shell::WindowSpec wall = desktop().page_window("page-desk", "Desk Window");
    wall.position = std::pair{0.0, 0.0};
    wall.inner_size = {400, 300};
    wall.resizable = false;
    wall.visible = false;
    wall.decorations = false;
    wall.focused = false;
    wall.shadow = false;
    ASSERT_TRUE(app.build_window(wall));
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
    EXPECT_TRUE(e2e::eventually([&] {
        props = e2e::capture("xprop -id " + wall_id + " _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_DESKTOP");
        return props.find("_NET_WM_STATE_BELOW") != std::string::npos;
    })) << props;
    for (const char* expected :
         {"_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STATE_BELOW",
          "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_DESKTOP(CARDINAL) = 4294967295"})
        EXPECT_NE(props.find(expected), std::string::npos) << expected << "\n" << props;
    EXPECT_EQ(e2e::capture("xprop -id " + wall_id + " _GTK_FRAME_EXTENTS").find("_GTK_FRAME_EXTENTS("),
              std::string::npos)
        << "no shadow frame";

    // The pointer finds the ordinary window (in its window manager frame), but passes through the wallpaper.
    std::string control_frame = parent_of(control_id), wall_frame = parent_of(wall_id);
    EXPECT_TRUE(e2e::eventually([&] {
        std::string under = window_under_pointer(750, 200);
        return under == control_id || under == control_frame;
    }));
    std::string under;
    EXPECT_TRUE(e2e::eventually([&] {
        under = window_under_pointer(200, 150);
        return !under.empty() && under != wall_id && under != wall_frame;
    })) << under
        << " is the wallpaper window " << wall_id << " or its frame " << wall_frame;
    (void)app.destroy("page-desk");
    (void)app.destroy("page-control");
}

TEST(NativeWindow, WindowLevelKeys) {
    EXPECT_LT(platform::window_level_for_key(platform::kDesktopWindowLevelKey), platform::window_level_for_key(4));
    EXPECT_EQ(platform::window_level_for_key(platform::kDesktopWindowLevelKey), -2147483623);
}

}  // namespace
