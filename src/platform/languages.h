#pragma once
// The user's first preferred language, from the locale environment.

#include <string>
#include <string_view>

namespace platform {

// The first entry of LANGUAGE, else LC_ALL, LC_MESSAGES or LANG (the first one set and not empty),
// as a tag: "zh_TW.UTF-8" gives "zh-TW", "sr_RS@latin" gives "sr-RS". Empty when none is set.
// The bytes are passed on as they are, valid UTF-8 or not.
std::string preferred_language();

// The tag form of one locale name.
std::string language_tag(std::string_view locale);

}  // namespace platform
