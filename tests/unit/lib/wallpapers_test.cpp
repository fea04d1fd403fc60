/*
 * Builds the desktop wallpaper windows in a headless app and checks their placement, creation
 * flags, native desktop settings, start script and page, plus the screen list stored in app state.
 * wallpapers_of keeps only the windows whose labels begin with "wall-", and build_on_main runs
 * build_wallpapers on the main thread, the way every test here triggers a build. Each wallpaper is
 * labelled by its display's index, so "wall-N" belongs to the Nth monitor even when another
 * display's window is missing.
 */
#include "lib/wallpapers.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/init_script.h"
#include "platform/native_window.h"

namespace veldrake {
namespace {

using testing::CoreApp;
using testing::CoreAppOptions;
using Window = shell::HeadlessBackend::Window;

// The returned map is a copy of the backend's table, so later builds do not change it.
std::map<std::string, Window> wallpapers_of(const CoreApp& core) {
    auto windows = core.backend().windows();
    std::erase_if(windows, [](const auto& entry) { return !entry.first.starts_with("wall-"); });
    return windows;
}

void build_on_main(const CoreApp& core) {
    // run_on_main_sync returns false if the build could not be run on the main thread, which fails
    // the test.
    ASSERT_TRUE(core.app().run_on_main_sync([&] { build_wallpapers(core.app()); }));
}

// Position and size are the physical values divided by the display's scale. For example, 2880x1800
// at x=2880 and scale 2 gives 1440x900 at x=1440, and 3000x2000 at x=-3000 and scale 1.5 gives
// 2000x1333.33 at x=-2000.
TEST(Wallpapers, OneWindowPerDisplayInLogicalUnits) {
    struct Case {
        const char* name;
        std::vector<shell::Monitor> monitors;
        std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> geometry;  // position, size
    } cases[] = {
        {"scale 2 right of the main display",
         {{0, 0, 1920, 1080, 1.0}, {2880, 0, 2880, 1800, 2.0}},
         {{{0, 0}, {1920, 1080}}, {{1440, 0}, {1440, 900}}}},
        {"left of and above the main display",
         {{0, 0, 2560, 1440, 1.0}, {-1920, -1080, 1920, 1080, 1.0}, {-3000, 0, 3000, 2000, 1.5}},
         {{{0, 0}, {2560, 1440}}, {{-1920, -1080}, {1920, 1080}}, {{-2000, 0}, {2000, 2000.0 / 1.5}}}},
        {"no display", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        CoreAppOptions options;
        options.monitors = c.monitors;
        options.settings.sid = "s1mple";
        CoreApp core(options);
        build_on_main(core);
        auto walls = wallpapers_of(core);
        ASSERT_EQ(walls.size(), c.geometry.size());
        std::string script = init_script(options.settings, false, false, false, false);
        for (std::size_t n = 0; n < c.geometry.size(); ++n) {
            const Window& w = walls.at("wall-" + std::to_string(n));
            EXPECT_EQ(w.spec.position, c.geometry[n].first) << n;
            EXPECT_EQ(w.spec.inner_size, c.geometry[n].second) << n;
            EXPECT_EQ(w.spec.url, "en/wall.html");
            EXPECT_EQ(w.spec.title, "VELDRAKE wallpaper");
            // The window is created hidden, unfocused, undecorated, shadowless and fixed in size,
            // and the native desktop settings are applied before it is shown.
            EXPECT_FALSE(w.spec.resizable || w.spec.visible || w.spec.decorations || w.spec.focused || w.spec.shadow);
            EXPECT_EQ(w.spec.init_scripts, std::vector<std::string>{script});
            EXPECT_TRUE(w.visible);  // shown once configured
            EXPECT_EQ(w.focus_count, 0);
            std::int64_t level = platform::window_level_for_key(platform::kDesktopWindowLevelKey);
            // The native calls must come in this order: level, behavior, ignores, shadow.
            EXPECT_EQ(w.native->calls, (std::vector<std::string>{"level=" + std::to_string(level), "behavior=81",
                                                                 "ignores=1", "shadow=0"}));
        }
        // The stored screens keep physical units and monitor order, with no scaling, and stay
        // empty when there is no display.
        std::vector<ScreenRect> stored;
        for (const auto& m : c.monitors) stored.push_back({m.x, m.y, m.width, m.height});
        EXPECT_EQ(core.state()->screens, stored);
    }
}

// Each build replaces every wallpaper with a new window, which gets a higher serial, while a
// window with any other label keeps its serial.
TEST(Wallpapers, RebuildReplacesWallpapersAndLeavesOtherWindows) {
    testing::TempHome home;
    CoreAppOptions options;
    options.monitors = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 1.0}};
    CoreApp core(options);
    ASSERT_TRUE(core.app().build_window({.label = "settings"}));
    build_on_main(core);
    auto first = core.backend().windows();
    build_on_main(core);
    auto second = core.backend().windows();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second.at("settings").serial, first.at("settings").serial);
    for (const char* label : {"wall-0", "wall-1"}) EXPECT_GT(second.at(label).serial, first.at(label).serial);

    // Fewer displays: the extra window goes; no readable display list: every wallpaper goes.
    core.backend().set_monitors(std::vector<shell::Monitor>{{0, 0, 800, 600, 1.0}});
    build_on_main(core);
    EXPECT_EQ(wallpapers_of(core).size(), 1u);
    // A failed monitor query removes every wallpaper and clears the stored screens, but leaves the
    // settings window open.
    core.backend().set_monitors(shell::fail("no displays"));
    build_on_main(core);
    EXPECT_TRUE(wallpapers_of(core).empty());
    EXPECT_TRUE(core.state()->screens.empty());
    EXPECT_EQ(core.backend().windows().count("settings"), 1u);
}

// When the build of one display's window fails, the others are still built under their own
// indexes, so wall-2 exists even though wall-1 is missing.
TEST(Wallpapers, FailuresOfOneDisplay) {
    testing::TempHome home;
    CoreAppOptions options;
    options.monitors = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1920, 1080, 1.0}, {3840, 0, 1920, 1080, 1.0}};
    CoreApp core(options);
    core.backend().fail_builds_of("wall-1");
    build_on_main(core);
    auto walls = wallpapers_of(core);
    EXPECT_EQ(walls.size(), 2u);
    EXPECT_EQ(walls.count("wall-1"), 0u);
    EXPECT_EQ(walls.at("wall-2").spec.position, (std::pair{3840.0, 0.0}));
    EXPECT_EQ(core.state()->screens.size(), 3u);  // the failed display still counts

    // No native window: shown as an ordinary borderless window, without the desktop settings.
    core.backend().without_native_window(true);
    build_on_main(core);
    walls = wallpapers_of(core);
    ASSERT_EQ(walls.size(), 2u);
    for (const auto& [label, w] : walls) {
        EXPECT_TRUE(w.visible) << label;
        EXPECT_TRUE(w.native->calls.empty()) << label;
    }
}

// start_paused is true when the setting is paused, or when the battery option is "pause" and the
// machine is on battery. "save" on battery does not pause. Every wallpaper gets the same script
// and page.
TEST(Wallpapers, StartObjectCarriesPauseBatteryAndLanguage) {
    struct Case {
        bool paused;
        const char* battery_option;
        bool on_battery;
        std::optional<std::string> lang;
        bool start_paused;
        const char* page;
    } cases[] = {
        {true, "save", false, std::nullopt, true, "en/wall.html"},
        {false, "pause", true, "zh-tw", true, "zh-tw/wall.html"},
        {false, "save", true, "zh-cn", false, "zh-cn/wall.html"},
        {false, "save", false, "zh-TW", false, "en/wall.html"},  // no such page folder
    };
    for (const auto& c : cases) {
        testing::TempHome home;
        CoreAppOptions options;
        options.settings.paused = c.paused;
        options.settings.battery = c.battery_option;
        options.settings.lang = c.lang;
        options.battery = c.on_battery;
        options.monitors = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1920, 1080, 1.0}};
        CoreApp core(options);
        build_on_main(core);
        std::string script = init_script(options.settings, false, c.start_paused, false, c.on_battery);
        for (const auto& [label, w] : wallpapers_of(core)) {
            EXPECT_EQ(w.spec.init_scripts, std::vector<std::string>{script}) << label;
            EXPECT_EQ(w.spec.url, c.page);
        }
    }
}

}  // namespace
}  // namespace veldrake
