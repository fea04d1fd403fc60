#pragma once
// The UI language and the native texts of each language.

#include <string>
#include <string_view>

#include "lib/settings.h"

namespace veldrake {

struct UiTexts {
    std::string choose, pause, resume, login, site, quit, title;
};

// The stored lang unchanged; else the system's first preferred language: "zh" with "tw", "hk", "mo"
// or "hant" gives "zh-tw", other "zh" gives "zh-cn", anything else "en".
std::string ui_lang(const WallSettings& settings);
// The same rule for one preferred-language tag (empty: none).
std::string lang_from_preferred(std::string_view preferred);

// "zh-tw" and "zh-cn" select their texts; every other language the English ones.
UiTexts ui_texts(std::string_view lang);

// "<lang>/wall.html"; a language without a page folder of its own loads the English page.
std::string page_path(std::string_view lang);

// The product's web site, "https://<host>", and its host name for the "site" text.
std::string site_origin();
std::string site_host_name();

}  // namespace veldrake
