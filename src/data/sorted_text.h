#pragma once
// A data document read and written back as compact JSON text with the members of every object in
// ascending byte order of their keys: the text nlohmann::json's dump() gives for the same document. No
// value tree is built, nesting is followed on a heap stack, never by recursion, and the time taken
// follows the document's size whatever its nesting: each input byte is read once to check the whole and
// note the members' order, and once to write.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace veldrake::data {

// Deeper nesting of arrays and objects is refused as "too deep".
inline constexpr std::size_t kMaxDepth = 1024;

// `text` must be one JSON value with nothing but white space around it. A repeated key keeps its last
// value; integers beyond 64 bits become numbers with a fraction. Otherwise the reader's message, also
// for a leading byte order mark (which nlohmann's own reader would skip) and for a NUL byte or anything
// else after the value (where a C string would have ended).
std::expected<std::string, std::string> sorted_text(std::string_view text);

}  // namespace veldrake::data
