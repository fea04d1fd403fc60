/*
 * Picks the UI language and its texts, and builds the page path and the site address from the host
 * fixed at build time.
 */
#include "lib/texts.h"

#include <algorithm>

#include "lib/utf8.h"
#include "platform/languages.h"

#ifndef VELDRAKE_SITE_HOST
#error "VELDRAKE_SITE_HOST names the product's web origin"
#endif

namespace veldrake {

std::string lang_from_preferred(std::string_view preferred) {
    // Invalid UTF-8 is treated as empty and gives "en".
    std::string tag = valid_utf8(preferred) ? std::string(preferred) : std::string();
    // Only ASCII letters are lowercased. For example, "zh-Hant-HK" becomes "zh-hant-hk", which
    // contains "hant" and gives "zh-tw".
    std::transform(tag.begin(), tag.end(), tag.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    if (tag.size() < 2 || !tag.starts_with("zh")) return "en";
    for (std::string_view mark : {"tw", "hk", "mo", "hant"})
        if (tag.find(mark) != std::string::npos) return "zh-tw";
    return "zh-cn";
}

std::string ui_lang(const WallSettings& settings) {
    // A stored lang is returned as is, even one without texts; ui_texts and page_path then fall
    // back to English.
    if (settings.lang) return *settings.lang;
    return lang_from_preferred(platform::preferred_language());
}

UiTexts ui_texts(std::string_view lang) {
    std::string host = site_host_name();
    if (lang == "zh-tw")
        return {"選擇選手與地圖…", "暫停桌布",      "繼續播放",         "開機時自動啟動",
                "開啟 " + host,    "結束 VELDRAKE", "VELDRAKE 動態桌布"};
    if (lang == "zh-cn")
        return {"选择选手与地图…", "暂停壁纸",      "继续播放",         "开机时自动启动",
                "打开 " + host,    "退出 VELDRAKE", "VELDRAKE 动态壁纸"};
    return {"Choose pro and map…", "Pause wallpaper", "Resume wallpaper",       "Start at login",
            "Open " + host,        "Quit VELDRAKE",   "VELDRAKE Live Wallpaper"};
}

std::string page_path(std::string_view lang) {
    bool has_folder = lang == "en" || lang == "zh-cn" || lang == "zh-tw";
    return std::string(has_folder ? lang : "en") + "/wall.html";
}

std::string site_origin() { return std::string("https://") + VELDRAKE_SITE_HOST; }

std::string site_host_name() {
    std::string host = VELDRAKE_SITE_HOST;
    // Drops any ":port"; with no colon, find gives npos and the whole host is kept.
    return host.substr(0, host.find(':'));
}

}  // namespace veldrake
