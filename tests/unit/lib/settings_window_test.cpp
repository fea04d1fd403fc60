/*
 * Checks that opening the settings window builds one window labelled "settings" from the stored
 * language, battery state and settings, and that a second call reuses that window. CoreApp
 * supplies a headless backend whose window table is read back after each call. Each case gets its
 * own TempHome and CoreApp, so no window or config carries over between cases.
 */
#include "lib/settings_window.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/init_script.h"

namespace veldrake {
namespace {

using testing::CoreApp;
using testing::CoreAppOptions;

// A language with no page folder, such as "fr", or no stored language at all, gives the English
// page and title.
TEST(SettingsWindow, BuiltOnceThenBroughtToTheFront) {
    struct Case {
        std::optional<std::string> lang;
        bool on_battery;
        const char* page;
        const char* title;
    } cases[] = {
        {std::nullopt, false, "en/wall.html", "VELDRAKE Live Wallpaper"},
        {"zh-tw", true, "zh-tw/wall.html", "VELDRAKE 動態桌布"},
        {"zh-cn", false, "zh-cn/wall.html", "VELDRAKE 动态壁纸"},
        {"fr", false, "en/wall.html", "VELDRAKE Live Wallpaper"},
    };
    for (const auto& c : cases) {
        testing::TempHome home;
        CoreAppOptions options;
        options.settings.lang = c.lang;
        options.settings.paused = true;  // never carried into the picker
        options.battery = c.on_battery;
        CoreApp core(options);
        open_settings(core.app());
        auto windows = core.backend().windows();
        ASSERT_EQ(windows.size(), 1u);
        // The window table is keyed by label, so at() fails the test if the window was built under
        // any other label.
        const auto& spec = windows.at("settings").spec;
        EXPECT_EQ(spec.url, c.page);
        EXPECT_EQ(spec.title, c.title);
        EXPECT_EQ(spec.inner_size, (std::pair{1280.0, 800.0}));
        EXPECT_EQ(spec.min_inner_size, (std::pair{900.0, 600.0}));
        EXPECT_TRUE(spec.center && spec.resizable && spec.visible && spec.decorations && spec.focused);
        // The expected script is built from the very settings handed to CoreApp, so any change
        // open_settings makes to the flags or the paused setting shows up as a mismatch.
        EXPECT_EQ(spec.init_scripts,
                  std::vector<std::string>{init_script(options.settings, true, false, false, c.on_battery)});

        // Minimizing and calling again checks the reuse path: the serial stays the same, so
        // nothing was rebuilt, the window is restored, and focus is requested exactly once more.
        core.backend().minimize("settings");
        open_settings(core.app());
        auto again = core.backend().windows();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again.at("settings").serial, windows.at("settings").serial);
        EXPECT_FALSE(again.at("settings").minimized);
        EXPECT_EQ(again.at("settings").focus_count, windows.at("settings").focus_count + 1);
    }
}

}  // namespace
}  // namespace veldrake
