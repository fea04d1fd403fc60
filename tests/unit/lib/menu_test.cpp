/*
 * Runs the full program setup with the desktop plugins in a headless backend and drives its tray
 * menu: the entry layout and texts in each language, the pause and autostart items, the site
 * opener, the settings window and quit. Each test makes its own TempHome before the application,
 * so the settings file and the login item live in that home.
 */
#include "lib/menu.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/settings.h"
#include "lib/setup.h"
#include "lib/texts.h"

namespace veldrake {
namespace {

using testing::TempHome;

// Unlike CoreApp, this runs the real setup_hook, so the tray, windows and settings file are the
// program's own.
testing_support::HeadlessApp::Options program() {
    testing_support::HeadlessApp::Options options;
    options.context = testing_support::test_context();
    options.setup = setup_hook;
    options.plugins = testing::desktop_plugins();
    return options;
}

// Returns the menu item with the given id, skipping separators, or nullptr when none matches.
std::shared_ptr<shell::MenuItem> item_of(const shell::TraySpec& tray, const std::string& id) {
    for (const auto& entry : tray.menu.entries)
        if (auto item = std::get_if<std::shared_ptr<shell::MenuItem>>(&entry); item && (*item)->id() == id)
            return *item;
    return nullptr;
}

// Each language gets its own fresh home and written config; paused also picks whether the second
// entry reads pause or resume.
TEST(Menu, EntriesAndStatusIconPerLanguage) {
    struct Case {
        const char* lang;
        bool paused;
        UiTexts texts;
    } cases[] = {
        {"en", false, ui_texts("en")}, {"zh-cn", true, ui_texts("zh-cn")}, {"zh-tw", false, ui_texts("zh-tw")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        TempHome home;
        WallSettings s = default_settings();
        s.lang = c.lang;
        s.paused = c.paused;
        home.write_config(settings_text(s));
        testing_support::HeadlessApp runner(program());
        auto tray = runner.backend().tray();
        ASSERT_TRUE(tray);
        EXPECT_EQ(tray->id, "main");
        EXPECT_EQ(tray->tooltip, "VELDRAKE");
        EXPECT_TRUE(tray->icon_as_template);
        EXPECT_TRUE(tray->menu_on_left_click);
        EXPECT_EQ(tray->icon.width, 44u);
        std::vector<std::string> layout;
        // Each entry is encoded as its id, "[ ]" when checkable, "=" and its text, with "---" for
        // a separator; the login entry, for example, becomes "autostart[ ]=" followed by the
        // localized text.
        for (const auto& entry : tray->menu.entries) {
            if (auto item = std::get_if<std::shared_ptr<shell::MenuItem>>(&entry))
                layout.push_back((*item)->id() + ((*item)->checkable() ? "[ ]" : "") + "=" + (*item)->text());
            else
                layout.push_back("---");
        }
        EXPECT_EQ(layout, (std::vector<std::string>{
                              "pick=" + c.texts.choose, "pause=" + (c.paused ? c.texts.resume : c.texts.pause), "---",
                              "autostart[ ]=" + c.texts.login, "site=" + c.texts.site, "---", "quit=" + c.texts.quit}));
        // A fresh home has no login item, so the mark starts unchecked.
        EXPECT_FALSE(item_of(*tray, "autostart")->is_checked());
    }
}

TEST(Menu, PauseTwiceWritesTwiceAndFlipsTheText) {
    TempHome home;
    testing_support::HeadlessApp runner(program());
    auto item = item_of(*runner.backend().tray(), "pause");
    // Nothing is written until the first click.
    EXPECT_FALSE(std::filesystem::exists(home.config_file()));

    runner.backend().click_menu("pause");
    WallSettings paused = default_settings();
    paused.paused = true;
    EXPECT_EQ(home.read_config(), settings_text(paused));
    EXPECT_EQ(item->text(), "Resume wallpaper");

    // Deleting the file shows that the second click writes again instead of relying on the first
    // write.
    std::filesystem::remove(home.config_file());
    runner.backend().click_menu("pause");
    EXPECT_EQ(home.read_config(), settings_text(default_settings()));
    EXPECT_EQ(item->text(), "Pause wallpaper");

    std::vector<std::string> pauses;
    for (const auto& e : runner.backend().events())
        if (e.name == "wall:pause") pauses.push_back(e.payload);
    // Each click sends the new pause state once, in click order.
    EXPECT_EQ(pauses, (std::vector<std::string>{"true", "false"}));
}

TEST(Menu, AutostartMarkIsReadBack) {
    TempHome home;
    testing_support::HeadlessApp runner(program());
    auto item = item_of(*runner.backend().tray(), "autostart");
    runner.backend().click_menu("autostart");
    // The mark follows what autostart_enabled reads back after each click.
    EXPECT_TRUE(autostart_enabled(runner.app()));
    EXPECT_TRUE(item->is_checked());
    runner.backend().click_menu("autostart");
    EXPECT_FALSE(autostart_enabled(runner.app()));
    EXPECT_FALSE(item->is_checked());
}

TEST(Menu, AutostartRefusedLeavesTheMarkUnchecked) {
    TempHome home;
    // With files in the autostart folder's places, the click cannot create the login item, so the
    // mark must stay unchecked.
    testing::block_autostart_folder(home);
    testing_support::HeadlessApp runner(program());
    auto item = item_of(*runner.backend().tray(), "autostart");
    runner.backend().click_menu("autostart");
    EXPECT_FALSE(item->is_checked());
}

TEST(Menu, StartsCheckedWhenTheLoginItemExists) {
    TempHome home;
    {
        // The first application runs in its own scope, so it is gone before the second starts;
        // only the login item it created in the home carries over.
        testing_support::HeadlessApp first(program());
        set_autostart(first.app(), true);
    }
    testing_support::HeadlessApp runner(program());
    EXPECT_TRUE(item_of(*runner.backend().tray(), "autostart")->is_checked());
    // The settings window's first init script also reports the login item as on.
    EXPECT_NE(runner.backend().windows().at("settings").spec.init_scripts.at(0).find(R"("auto":true)"),
              std::string::npos);
}

TEST(Menu, SiteOpensTheOriginThroughTheOpener) {
    TempHome home;
    // Made before the application, so the fake xdg-open is already first on PATH.
    testing::RecordingOpener opener(home.path());
    testing_support::HeadlessApp runner(program());
    runner.backend().click_menu("site");
    // The log holds exactly one line, so the site origin was the only argument passed.
    EXPECT_EQ(opener.wait_log(), site_origin() + "\n");
}

TEST(Menu, PickOpensOrFocusesTheSettingsWindow) {
    TempHome home;
    // A config with sid and map set means no settings window opens at start, unlike the missing
    // config in QuitEndsWithCodeZero.
    home.write_config(R"({"sid":"a","map":"b"})");
    testing_support::HeadlessApp runner(program());
    EXPECT_EQ(runner.backend().windows().count("settings"), 0u);
    runner.backend().click_menu("pick");
    ASSERT_EQ(runner.backend().windows().count("settings"), 1u);
    int serial = runner.backend().windows().at("settings").serial;
    runner.backend().click_menu("pick");
    // The same serial means the second click focused the existing window instead of building a new
    // one.
    EXPECT_EQ(runner.backend().windows().at("settings").serial, serial);
    // An unknown id carries no expectation; the test only requires that handling it does not fail.
    runner.backend().click_menu("unknown");
}

TEST(Menu, QuitEndsWithCodeZero) {
    TempHome home;
    testing_support::HeadlessApp runner(program());
    // Without a config file the settings window is open at start.
    ASSERT_EQ(runner.backend().windows().count("settings"), 1u);
    runner.backend().click_menu("quit");
    EXPECT_EQ(runner.wait_exit(), 0);
}

}  // namespace
}  // namespace veldrake
