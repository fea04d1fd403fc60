/*
 * Runs the real setup hook inside a headless app and checks what start-up produces: a settings
 * window when there is no config, wallpapers when the config names a player, and an updater
 * started with its own app handle. program() builds the shared runner options, and each test may
 * swap the setup function or the monitor list. TempHome isolates the config file, so each test
 * starts either with no settings file or with the one it writes.
 */
#include "lib/setup.h"

#include <gtest/gtest.h>

#include <future>

#include "fixture.h"
#include "lib/init_script.h"
#include "lib/settings.h"
#include "lib/state.h"

namespace veldrake {
namespace {

using testing::TempHome;

// The monitors are captured by value because prepare runs later, on the backend, before setup.
// Monitor fields are x, y, width, height, scale, and the default is one 1920x1080 display at scale
// 1.
testing_support::HeadlessApp::Options program(std::vector<shell::Monitor> monitors = {{0, 0, 1920, 1080, 1.0}}) {
    testing_support::HeadlessApp::Options options;
    options.context = testing_support::test_context();
    options.setup = setup_hook;
    options.plugins = testing::desktop_plugins();
    options.prepare = [monitors](shell::HeadlessBackend& backend) { backend.set_monitors(monitors); };
    return options;
}

// With no settings file, start-up falls back to default settings, shows only the picker, switches
// the app to accessory mode and measures no screens.
TEST(Setup, WithoutSettingsFileOpensTheSettingsWindow) {
    TempHome home;
    testing_support::HeadlessApp runner(program());
    auto windows = runner.backend().windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows.at("settings").spec.init_scripts,
              std::vector<std::string>{init_script(default_settings(), true, false, false, false)});
    EXPECT_TRUE(runner.backend().accessory());
    auto state = runner.app().state<AppState>();
    EXPECT_EQ(state->settings_snapshot(), default_settings());
    EXPECT_EQ(state->pause_item->text(), "Pause wallpaper");
    EXPECT_EQ(state->autostart_item->id(), "autostart");
    EXPECT_TRUE(state->screens.empty());
    EXPECT_FALSE(std::filesystem::exists(home.config_file()));  // nothing written at start
}

// A stored player and map skip the picker: one wallpaper is built per display, and the paused
// setting shows as the third init_script flag and as "Resume" in the tray menu.
TEST(Setup, SettingsNamingAProBuildTheWallpapers) {
    TempHome home;
    WallSettings s = default_settings();
    s.sid = "ropz";
    s.map = "de_inferno";
    s.paused = true;
    home.write_config(settings_text(s));
    std::vector<shell::Monitor> monitors = {{0, 0, 1920, 1080, 1.0}, {-1280, 0, 1280, 1024, 1.0}};
    testing_support::HeadlessApp runner(program(monitors));
    auto windows = runner.backend().windows();
    EXPECT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows.count("settings"), 0u);
    // wall-1 belongs to the second monitor, so it sits at that monitor's origin, left of the main
    // display.
    EXPECT_EQ(windows.at("wall-1").spec.position, (std::pair{-1280.0, 0.0}));
    EXPECT_EQ(windows.at("wall-0").spec.init_scripts,
              std::vector<std::string>{init_script(s, false, true, false, false)});
    auto state = runner.app().state<AppState>();
    EXPECT_EQ(state->pause_item->text(), "Resume wallpaper");
    // screens is guarded by screens_mu, so the lock is held while it is compared.
    std::lock_guard lock(state->screens_mu);
    EXPECT_EQ(state->screens, (std::vector<ScreenRect>{{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}}));
}

TEST(Setup, StartsTheUpdaterWithItsOwnHandle) {
    TempHome home;
    // The promise is held through a shared_ptr because copies of the callback may run on the
    // updater's thread after this scope has handed it over.
    auto started = std::make_shared<std::promise<bool>>();
    auto options = program();
    options.setup = [started](const shell::App& app) {
        // bool(own) records whether the handle passed to the updater is a usable app.
        return setup_hook_with_updater(app, [started](shell::App own) { started->set_value(bool(own)); });
    };
    testing_support::HeadlessApp runner(options);
    auto future = started->get_future();
    // A five-second limit keeps the test from hanging if the updater never starts.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

TEST(Setup, DetachedThreadRuns) {
    std::promise<void> ran;
    // start_detached reports with its return value whether the thread was launched, and the
    // promise shows that the body actually ran.
    ASSERT_TRUE(start_detached([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace veldrake
