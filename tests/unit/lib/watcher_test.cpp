/*
 * Checks one pass of the wallpaper watcher against a faked backend: display changes that rebuild
 * the wallpaper windows, battery changes that send wall:power and wall:pause, full-screen changes
 * that sync the pause, and the order of steps in the loop that repeats the pass. Each case makes a
 * CoreApp in a throwaway home from CoreAppOptions and runs watch_cycle, with lambdas in place of
 * the battery and full-screen probes. It then reads the backend's window builds and sent events,
 * the stored state and the pause menu item's text.
 */
#include "lib/watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.h"
#include "lib/wallpapers.h"

namespace veldrake {
namespace {

using testing::CoreApp;
using testing::CoreAppOptions;

// Two displays side by side, given as x, y, width, height and scale; the second begins at x 1920,
// where the first ends.
const std::vector<shell::Monitor> kTwo = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 1.0}};

// Adding, removing, moving, resizing or reordering displays each asks for a rebuild, a change of
// scale alone does not, and with no wallpaper window nothing is rebuilt even when a display goes
// away.
TEST(Watcher, DisplayDecisions) {
    struct Case {
        const char* name;
        bool with_wallpapers;
        shell::Result<std::vector<shell::Monitor>> now;
        bool rebuild;
    } cases[] = {
        {"same layout", true, kTwo, false},
        {"display added", true, std::vector<shell::Monitor>{kTwo[0], kTwo[1], {3200, 0, 800, 600, 1.0}}, true},
        {"display removed", true, std::vector<shell::Monitor>{kTwo[0]}, true},
        {"display moved", true, std::vector<shell::Monitor>{kTwo[0], {1920, 100, 1280, 1024, 1.0}}, true},
        {"resolution changed", true, std::vector<shell::Monitor>{kTwo[0], {1920, 0, 1024, 768, 1.0}}, true},
        {"same displays reordered", true, std::vector<shell::Monitor>{kTwo[1], kTwo[0]}, true},
        {"scale alone changed", true, std::vector<shell::Monitor>{kTwo[0], {1920, 0, 1280, 1024, 2.0}}, false},
        {"displays unreadable", true, shell::fail("gone"), true},
        {"no wallpaper window", false, std::vector<shell::Monitor>{kTwo[0]}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        CoreAppOptions options;
        options.monitors = kTwo;
        options.settings.sid = "a";
        CoreApp core(options);
        if (c.with_wallpapers) {
            // The wallpaper windows are built on the main thread and the call waits for them, so
            // they exist before the baseline count is taken.
            ASSERT_TRUE(core.app().run_on_main_sync([&] { build_wallpapers(core.app()); }));
        }
        ASSERT_TRUE(core.app().build_window({.label = "settings"}));
        // The baseline is taken after every setup window, so the comparison below counts only
        // builds the cycle itself caused.
        int builds = core.backend().builds();
        // The next read of the displays returns this list or, in the unreadable case, a failure.
        core.backend().set_monitors(c.now);
        // Both probes return false, so no battery or full-screen change adds events to these
        // cases.
        watch_cycle(
            core.app(), [] { return false; }, [] { return false; });
        core.drain();
        // An unreadable list asks for a rebuild yet builds nothing: for "displays unreadable"
        // rebuild is true but c.now holds an error, so no new build is expected.
        EXPECT_EQ(core.backend().builds() > builds, c.rebuild && c.now.has_value());
        if (c.rebuild) {
            // After a rebuild the state keeps the new screen rectangles, the same ones
            // monitor_rects reads from the app.
            EXPECT_EQ(core.state()->screens, monitor_rects(core.app()));
            watch_cycle(
                core.app(), [] { return false; }, [] { return false; });  // the stored list now matches
            core.drain();
        }
        std::size_t walls = 0;
        for (const auto& label : core.app().window_labels()) walls += is_wallpaper_label(label);
        // One wallpaper window per readable display: "display added" expects 3, "display removed"
        // 1, and "displays unreadable" 0, so a failed read leaves no wallpaper window behind.
        EXPECT_EQ(walls, c.with_wallpapers && c.now ? c.now->size() : 0u);
        // Display changes alone never emit power or pause events.
        EXPECT_TRUE(core.events("wall:power").empty());
        EXPECT_TRUE(core.events("wall:pause").empty());
    }
}

// With the option "pause" a power change sends the new state and then a matching pause, while
// "same" sends pause false; with no change, as in the first and last cases, nothing is sent; a
// user pause turns wall:pause true even under "save", and the item then reads "Resume wallpaper".
TEST(Watcher, PowerChangeSendsPowerThenPause) {
    struct Case {
        const char* battery_option;
        bool user_paused;
        bool stored;
        bool now;
        std::vector<std::pair<std::string, std::string>> events;
        const char* item;
    } cases[] = {
        {"save", false, false, false, {}, "Pause wallpaper"},
        {"pause", false, false, true, {{"wall:power", "true"}, {"wall:pause", "true"}}, "Pause wallpaper"},
        {"pause", false, true, false, {{"wall:power", "false"}, {"wall:pause", "false"}}, "Pause wallpaper"},
        {"same", false, false, true, {{"wall:power", "true"}, {"wall:pause", "false"}}, "Pause wallpaper"},
        {"save", true, false, true, {{"wall:power", "true"}, {"wall:pause", "true"}}, "Resume wallpaper"},
        {"pause", false, true, true, {}, "Pause wallpaper"},
    };
    for (const auto& c : cases) {
        testing::TempHome home;
        CoreAppOptions options;
        options.settings.battery = c.battery_option;
        options.settings.paused = c.user_paused;
        // The battery state stored before the cycle; the power probe below returns the new one.
        options.battery = c.stored;
        CoreApp core(options);
        watch_cycle(
            core.app(), [&] { return c.now; }, [] { return false; });
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& e : core.backend().events()) seen.emplace_back(e.name, e.payload);
        // Vector equality also checks order, so wall:power must come before wall:pause.
        EXPECT_EQ(seen, c.events) << c.battery_option << " " << c.stored << "→" << c.now;
        EXPECT_EQ(core.state()->battery(), c.now);
        // With no events sent the item must keep its default text, whatever c.item says.
        EXPECT_EQ(core.state()->pause_item->text(), c.events.empty() ? "Pause wallpaper" : c.item);
    }
}

// Each pass sleeps first, then reads the full-screen probe, then the power probe; throwing Stop
// from the third sleep is how the test leaves the loop.
TEST(Watcher, LoopSleepsBeforeEachCycle) {
    testing::TempHome home;
    CoreApp core;
    struct Stop {};
    std::vector<std::string> order;
    int sleeps = 0;
    auto sleep = [&] {
        order.push_back("sleep");
        if (++sleeps == 3) throw Stop{};
    };
    auto power = [&] {
        order.push_back("power");
        return false;
    };
    auto fullscreen = [&] {
        order.push_back("fullscreen");
        return false;
    };
    EXPECT_THROW(watch_loop(core.app(), sleep, power, fullscreen), Stop);
    EXPECT_EQ(order,
              (std::vector<std::string>{"sleep", "fullscreen", "power", "sleep", "fullscreen", "power", "sleep"}));
}

// Pause follows full-screen only while the full option is on, but the stored full-screen flag
// follows the probe either way; a user pause holds pause true when full-screen ends, and a battery
// change in the same cycle still yields one wall:pause, after wall:power.
TEST(Watcher, FullscreenChangeSyncsPauseWhileTheOptionIsOn) {
    struct Case {
        const char* name;
        bool full;
        bool user_paused;
        bool before;
        bool now;
        bool power_change;
        std::vector<std::pair<std::string, std::string>> events;
        const char* item;
    } cases[] = {
        {"full-screen starts", true, false, false, true, false, {{"wall:pause", "true"}}, "Pause wallpaper"},
        {"full-screen goes on", true, false, true, true, false, {}, "Pause wallpaper"},
        {"full-screen ends", true, false, true, false, false, {{"wall:pause", "false"}}, "Pause wallpaper"},
        {"option off, full-screen starts", false, false, false, true, false, {}, "Pause wallpaper"},
        {"option off, full-screen ends", false, false, true, false, false, {}, "Pause wallpaper"},
        {"user pause kept", true, true, true, false, false, {{"wall:pause", "true"}}, "Resume wallpaper"},
        {"with a power change: one pause event",
         true,
         false,
         false,
         true,
         true,
         {{"wall:power", "true"}, {"wall:pause", "true"}},
         "Pause wallpaper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        CoreAppOptions options;
        options.settings.full = c.full;
        options.settings.paused = c.user_paused;
        CoreApp core(options);
        // The full-screen state from the previous cycle, which the cycle compares with what the
        // probe reports now.
        core.state()->fullscreen = c.before;
        watch_cycle(
            core.app(), [&] { return c.power_change; }, [&] { return c.now; });
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& e : core.backend().events()) seen.emplace_back(e.name, e.payload);
        EXPECT_EQ(seen, c.events);
        EXPECT_EQ(core.state()->fullscreen, c.now);
        EXPECT_EQ(core.state()->pause_item->text(), c.events.empty() ? "Pause wallpaper" : c.item);
    }
}

// An unreachable DISPLAY makes opening the desktop fail, and that failure must read as no
// full-screen window.
TEST(Watcher, NoDesktopReadsAsNoFullscreen) {
    const char* saved = std::getenv("DISPLAY");
    // The value is copied because setenv may overwrite the string that getenv returned.
    std::string display = saved ? saved : "";
    ::setenv("DISPLAY", "unix:nowhere.0", 1);
    std::unique_ptr<platform::X11Desktop> desktop;
    EXPECT_FALSE(fullscreen_on_desktop(desktop));
    EXPECT_FALSE(desktop) << "tried again next cycle";
    // Restoring or removing DISPLAY keeps later tests in this process from seeing the unreachable
    // one.
    if (saved)
        ::setenv("DISPLAY", display.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace veldrake
