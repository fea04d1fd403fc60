#pragma once
// A text as a JSON string, escaped as nlohmann::json's dump() escapes without ensure_ascii: quote,
// backslash and the control characters; everything else, UTF-8 included, as it is.

#include <string>
#include <string_view>

namespace veldrake::data {

// Appends the quoted, escaped text to `out`.
void write_json_string(std::string_view text, std::string& out);

// Appends the escaped text without the quotes.
void append_json_escaped(std::string_view text, std::string& out);

}  // namespace veldrake::data
