/*
 * Derives a language tag from the locale environment variables.
 */
#include "platform/languages.h"

#include <cstdlib>

namespace platform {

std::string language_tag(std::string_view locale) {
    // Cut at the first '.' or '@', if any.
    std::string tag(locale.substr(0, locale.find_first_of(".@")));
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

std::string preferred_language() {
    for (std::string_view name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name.data());
        if (!value) continue;
        std::string_view text = value;
        // Only LANGUAGE's first entry counts: "LANGUAGE=:fr" gives an empty entry and falls
        // through to LC_ALL.
        if (name == "LANGUAGE") text = text.substr(0, text.find(':'));
        if (!text.empty()) return language_tag(text);
    }
    return {};
}

}  // namespace platform
