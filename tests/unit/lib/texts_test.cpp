/*
 * Covers the language and text helpers: mapping a preferred-language tag to one of three UI
 * languages, reading that tag from the locale environment, the per-language tray texts, page
 * paths, the site origin and the drawn tray icon. ui_lang uses a stored language as is and
 * otherwise derives one from the environment. Texts and page paths accept only the exact lowercase
 * codes "en", "zh-cn" and "zh-tw", and anything else falls back to English.
 */
#include "lib/texts.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.h"
#include "lib/menu.h"
#include "platform/languages.h"

namespace veldrake {
namespace {

// A Hant script or a TW, HK or MO region gives zh-tw, and the region outranks the script, as
// "zh-Hans-HK" shows. Any other zh tag gives zh-cn. Matching ignores case. A region alone, as in
// "fr-TW", does not make a tag Chinese.
TEST(UiLang, FromThePreferredLanguage) {
    struct Case {
        const char* preferred;
        const char* lang;
    } cases[] = {
        {"zh-Hant-TW", "zh-tw"},
        {"zh-Hant-HK", "zh-tw"},
        {"zh-Hans-HK", "zh-tw"},
        {"zh-MO", "zh-tw"},
        {"ZH-TW", "zh-tw"},
        {"zh-Hans-CN", "zh-cn"},
        {"zh-Hans", "zh-cn"},
        {"zh", "zh-cn"},
        {"zh-SG", "zh-cn"},
        {"en-GB", "en"},
        {"ja", "en"},
        {"z", "en"},
        {"", "en"},
        {"fr-TW", "en"},
        {"zh\xff", "en"},  // not UTF-8: no language
    };
    for (const auto& c : cases) EXPECT_EQ(lang_from_preferred(c.preferred), c.lang) << c.preferred;
}

TEST(UiLang, StoredLangIsUsedUnchanged) {
    testing::TempHome home;
    ::setenv("LANG", "zh_TW.UTF-8", 1);
    WallSettings s = default_settings();
    EXPECT_EQ(ui_lang(s), "zh-tw");
    // A stored value is returned verbatim, even "zh-TW" or an empty string, and the environment is
    // consulted only when no language is stored.
    for (const char* stored : {"zh-TW", "fr", "", "en"}) {
        s.lang = stored;
        EXPECT_EQ(ui_lang(s), stored);
    }
}

// Precedence runs from the first LANGUAGE entry to LC_ALL, then LC_MESSAGES, then LANG, and an
// empty LANGUAGE is skipped. The codeset after '.' and the modifier after '@' are dropped, and '_'
// becomes '-', so "sr_RS@latin" gives "sr-RS". "C" passes through, and no variables give "".
TEST(UiLang, PreferredLanguageFromTheLocaleEnvironment) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        const char* tag;
    } cases[] = {
        {{}, ""},
        {{{"LANG", "zh_TW.UTF-8"}}, "zh-TW"},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "zh_HK"}}, "zh-HK"},
        {{{"LC_MESSAGES", "zh_HK"}, {"LC_ALL", "ja_JP.eucJP"}}, "ja-JP"},
        {{{"LC_ALL", "ja_JP"}, {"LANGUAGE", "zh_CN:en_US"}}, "zh-CN"},
        {{{"LANGUAGE", ""}, {"LANG", "sr_RS@latin"}}, "sr-RS"},
        {{{"LANG", "C"}}, "C"},
    };
    for (const auto& c : cases) {
        testing::TempHome home;  // clears the locale variables
        for (auto [name, value] : c.env) ::setenv(name, value, 1);
        EXPECT_EQ(platform::preferred_language(), c.tag);
    }
}

// The order of the fields here fixes the order of the expected lists below.
std::vector<std::string> listed(const UiTexts& t) {
    return {t.choose, t.pause, t.resume, t.login, t.site, t.quit, t.title};
}

TEST(UiTexts, PerLanguage) {
    // The link text is built from the configured host, so the expected strings are built from it
    // too.
    std::string host = site_host_name();
    std::vector<std::string> english = {"Choose pro and map…",    "Pause wallpaper", "Resume wallpaper",
                                        "Start at login",         "Open " + host,    "Quit VELDRAKE",
                                        "VELDRAKE Live Wallpaper"};
    struct Case {
        const char* lang;
        std::vector<std::string> texts;
    } cases[] = {
        {"en", english},
        {"zh-cn",
         {"选择选手与地图…", "暂停壁纸", "继续播放", "开机时自动启动", "打开 " + host, "退出 VELDRAKE",
          "VELDRAKE 动态壁纸"}},
        {"zh-tw",
         {"選擇選手與地圖…", "暫停桌布", "繼續播放", "開機時自動啟動", "開啟 " + host, "結束 VELDRAKE",
          "VELDRAKE 動態桌布"}},
        {"zh-TW", english},
        {"fr", english},
        {"zh", english},
        {"", english},
    };
    for (const auto& c : cases) EXPECT_EQ(listed(ui_texts(c.lang)), c.texts) << c.lang;
    EXPECT_TRUE(english[0].ends_with("\xE2\x80\xA6"));  // one U+2026
}

TEST(UiTexts, PageFolderAndSite) {
    EXPECT_EQ(page_path("en"), "en/wall.html");
    EXPECT_EQ(page_path("zh-cn"), "zh-cn/wall.html");
    EXPECT_EQ(page_path("zh-tw"), "zh-tw/wall.html");
    // Unknown codes, including a path-like "../x", give the English page instead of a path built
    // from the code.
    for (const char* none : {"zh-TW", "fr", "", "../x"}) EXPECT_EQ(page_path(none), "en/wall.html") << none;
    EXPECT_EQ(site_origin(), std::string("https://") + VELDRAKE_SITE_HOST);
    // The host name carries no port.
    EXPECT_EQ(site_host_name().find(':'), std::string::npos);
}

// The icon is 44x44 RGBA and every pixel's colour is black, so the crosshair exists only in the
// alpha channel.
TEST(TrayIcon, CrosshairOnTransparentGround) {
    shell::Image icon = tray_icon();
    ASSERT_EQ(icon.width, 44u);
    ASSERT_EQ(icon.height, 44u);
    ASSERT_EQ(icon.rgba.size(), 44u * 44 * 4);
    // Alpha is the fourth byte of each pixel in row-major order: for (21,21) the index is
    // (21*44+21)*4+3 = 3783.
    auto alpha = [&](int x, int y) { return icon.rgba[(std::size_t(y) * 44 + x) * 4 + 3]; };
    bool all_black = true;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4)
        all_black &= !icon.rgba[i] && !icon.rgba[i + 1] && !icon.rgba[i + 2];
    EXPECT_TRUE(all_black);
    EXPECT_EQ(alpha(21, 21), 255);  // the dot
    EXPECT_EQ(alpha(0, 0), 0);      // a corner
    EXPECT_EQ(alpha(21, 26), 0);    // the gap between the dot and the lower bar
    // These are points on the four bars, one on each side of the dot.
    for (auto [x, y] : {std::pair{35, 21}, {8, 22}, {21, 35}, {22, 8}}) EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
    EXPECT_EQ(alpha(43, 21), 0);  // beyond the right bar's end at 42.9
    // Anti-aliased edges: partly covered pixels along the bar's long edges.
    EXPECT_GT(alpha(30, 18), 0);
    EXPECT_LT(alpha(30, 18), 255);
    // Fourfold symmetry.
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x) ASSERT_EQ(alpha(x, y), alpha(43 - x, 43 - y)) << x << "," << y;
}

}  // namespace
}  // namespace veldrake
